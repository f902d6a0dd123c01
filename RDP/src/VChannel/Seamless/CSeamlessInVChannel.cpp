/*
 * Checks each seamless message from the server and dispatches it by command to the owning
 * CSeamlessVChannel. OnData first proves that the bytes are there and that the header's length
 * agrees with the size, then switches on dwCmd. Commands with a fixed record go through
 * ReadAndHandle, which parses the record before the owner's handler sees it; the others call the
 * owner directly or are only logged. A result of 1 keeps the connection, while a refused message
 * goes through Fail with a text that names the record and the reason.
 */
#include "VChannel/Seamless/CSeamlessInVChannel.h"

#include "PAL/RdpTrace.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"

namespace RDP {
namespace VChannel {

// The owner is kept as a plain pointer and called without a null check, so it must outlive this
// channel; its destructor destroys this channel first.
CSeamlessInVChannel::CSeamlessInVChannel(CRdpConnecter* connecter, CSeamlessVChannel* owner)
    : CVChannel(connecter), m_owner(owner) {
    setChannelDef("swin", kOptions);
}

namespace {

// Reads a command's record after the header and hands it to handle. A payload shorter than the
// record refuses the message with `cutShort`; a handler's 0 (its answer not sent) with `unanswered`,
// unless the handler named its own reason first.
template <class Record, class Handler>
int ReadAndHandle(CVChannel& channel, const SW_HEADER& header, RdpReader& in, unsigned size,
                  bool (*read)(RdpReader&, Record&), const char* cutShort, const char* unanswered, Handler handle) {
    Record msg;
    // The header was already consumed by OnData, so it is copied into the record's SW_HEADER base;
    // this requires every Record to derive from SW_HEADER.
    static_cast<SW_HEADER&>(msg) = header;
    if (!read(in, msg)) {
        RdpTrace::print(1, "SWIN message %u of %u bytes is shorter than its record\n", header.dwCmd, size);
        return channel.Fail(cutShort);
    }
    // Any nonzero handler result becomes 1, so a handler's own return codes do not reach the
    // caller.
    return handle(msg) ? 1 : channel.Fail(unanswered);
}

}  // namespace

int CSeamlessInVChannel::OnData(RdpReader* pdu, unsigned size) {
    RdpTrace::print(10, "SWIN OnData data size %d bytes\n", size);
    // This check comes before the dump and the local reader, which both take size bytes from
    // pdu->p on trust.
    if (!pdu || !pdu->has(size)) return Fail("swin: SW_HEADER: dwLen beyond the message");
    RdpTrace::hexdump(11, pdu->p, size);
    // Parsing uses a reader of its own, limited to this message, so the position of the caller's
    // reader does not move.
    RdpReader in(pdu->p, size);
    if (!in.has(kSwHeaderSize)) {
        RdpTrace::print(1, "SWIN message of %u bytes has no header\n", size);
        return Fail("swin: SW_HEADER: dwCmd cut short");
    }
    SW_HEADER header;
    header.dwLen = in.in_uint32_le();
    RdpTrace::print(10, "SW_HEADER::dwLen = %u\n", header.dwLen);
    // dwLen counts the header too: a message with one 4-byte word after the 8-byte header must say
    // 12 and arrive as 12 bytes. Trailing bytes are refused just as missing ones are.
    if (header.dwLen != size) {
        RdpTrace::print(1, "SWIN dwLen %u differs from the message size %u\n", header.dwLen, size);
        return Fail("swin: SW_HEADER: dwLen");
    }
    header.dwCmd = in.in_uint32_le();
    RdpTrace::print(10, "SW_HEADER::dwCmd = %u\n", header.dwCmd);

    switch (header.dwCmd) {
        case SwCmd::Init:
            return ReadAndHandle<SW_INIT>(*this, header, in, size, ReadSwInit, "swin: SW_INIT: dwFlags cut short",
                                          "swin: SW_INIT: the start query not sent",
                                          [this](SW_INIT& m) { return m_owner->OnInit(m); });
        case SwCmd::StartReply:
            return ReadAndHandle<_SW_STARTREPLY>(*this, header, in, size, ReadSwStartReply,
                                                 "swin: SW_STARTREPLY: dwResult cut short",
                                                 "swin: SW_STARTREPLY: the client's reports not sent",
                                                 [this](_SW_STARTREPLY& m) { return m_owner->OnStartReply(m); });
        case SwCmd::StartUrl:
            // The URL has no fixed record, so the owner parses the rest itself. The subtraction
            // cannot wrap, because the header's size was checked above.
            if (m_owner->ProcessStartUrl(in, size - kSwHeaderSize)) return 1;
            return FailToAnswer("swin: SW_STARTURL: the reply not sent");
        case SwCmd::ShellVersion:
            return ReadAndHandle<_SW_SHELLVERSION>(*this, header, in, size, ReadSwShellVersion,
                                                   "swin: SW_SHELLVERSION: minor cut short",
                                                   "swin: SW_SHELLVERSION: not handled",
                                                   [this](_SW_SHELLVERSION& m) {
                                                       return m_owner->OnShellVersion(m);
                                                   });
        case SwCmd::SupportActions:
            // The owner's result is returned unchanged, so a 0 from it counts as a failure here
            // without a reason being given.
            return m_owner->OnSupportActions();
        case SwCmd::MobileKeyboard:
            return ReadAndHandle<_SW_MOBILEKEYB>(*this, header, in, size, ReadSwMobileKeyboard,
                                                 "swin: SW_MOBILEKEYB: fieldType cut short",
                                                 "swin: SW_MOBILEKEYB: not handled",
                                                 [this](_SW_MOBILEKEYB& m) { return m_owner->OnMobileKeyboard(m); });
        case SwCmd::DebugLog:
            return ReadAndHandle<_SW_DEBUGLOG>(*this, header, in, size, ReadSwDebugLog,
                                               "swin: SW_DEBUGLOG: text cut short", "swin: SW_DEBUGLOG: not handled",
                                               [this](_SW_DEBUGLOG& m) { return m_owner->OnDebug(m); });
        case SwCmd::MobileAppListSwitch:
            return m_owner->OnMobileAppListSwitch();
        case SwCmd::GetMonitorInfo:
            return m_owner->SendMonitorInfo() ? 1 : FailToAnswer("swin: SW_GETMONITORINFO: the monitor information not sent");
        case SwCmd::SetDefaultPrinterReply:
            return ReadAndHandle<_SW_SETDEFAULTPRINTER_REP>(
                *this, header, in, size, ReadSwSetDefaultPrinterReply,
                "swin: SW_SETDEFAULTPRINTER_REP: dwRet cut short", "swin: SW_SETDEFAULTPRINTER_REP: not handled",
                [](_SW_SETDEFAULTPRINTER_REP& m) {
                    // The printer result is only logged; a failure reported by the server still
                    // returns 1 and leaves the connection up.
                    RdpTrace::print(6, "SW_CMD_SETDEFAULTPRINTER_REP dwRet = %d (%s)\n", static_cast<int>(m.dwRet),
                                    m.dwRet == 0 ? "Success" : "Failed");
                    return 1;
                });
        case SwCmd::ClientCommandReply:
            RdpTrace::print(6, "SW_CMD_CLIENTCOMMAND_REP\n");
            return 1;
        default:
            // A command without a case is ignored and keeps the connection. Only one that
            // ClassifySwCommand does not know either is logged.
            if (ClassifySwCommand(header.dwCmd) == SwDispatch::Unknown)
                RdpTrace::print(6, "Unknown SWIN packet with id 0x%x\n", header.dwCmd);
            return 1;
    }
}

}  // namespace VChannel
}  // namespace RDP
