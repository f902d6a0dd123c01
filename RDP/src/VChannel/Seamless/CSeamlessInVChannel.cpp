#include "VChannel/Seamless/CSeamlessInVChannel.h"

#include "PAL/RdpTrace.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"

namespace RDP {
namespace VChannel {

CSeamlessInVChannel::CSeamlessInVChannel(CRdpConnecter* connecter, CSeamlessVChannel* owner)
    : CVChannel(connecter), m_owner(owner) {
    setChannelDef("swin", kOptions);
}

namespace {

// A message whose payload is shorter than its command's record.
int ShortMessage(uint32_t command, unsigned size) {
    RdpTrace::print(1, "SWIN message %u of %u bytes is shorter than its record\n", command, size);
    return 0;
}

// Reads a command's record after the header and hands it to handle; a short payload ends the message.
template <class Record, class Handler>
int ReadAndHandle(const SW_HEADER& header, RdpReader& in, unsigned size, bool (*read)(RdpReader&, Record&),
                  Handler handle) {
    Record msg;
    static_cast<SW_HEADER&>(msg) = header;
    if (!read(in, msg)) return ShortMessage(header.dwCmd, size);
    return handle(msg);
}

}  // namespace

int CSeamlessInVChannel::OnData(RdpReader* pdu, unsigned size) {
    RdpTrace::print(10, "SWIN OnData data size %d bytes\n", size);
    if (!pdu || !pdu->has(size)) return 0;
    RdpTrace::hexdump(11, pdu->p, size);
    RdpReader in(pdu->p, size);
    if (!in.has(kSwHeaderSize)) {
        RdpTrace::print(1, "SWIN message of %u bytes has no header\n", size);
        return 0;
    }
    SW_HEADER header;
    header.dwLen = in.in_uint32_le();
    RdpTrace::print(10, "SW_HEADER::dwLen = %u\n", header.dwLen);
    if (header.dwLen != size) {
        RdpTrace::print(1, "SWIN dwLen %u differs from the message size %u\n", header.dwLen, size);
        return 0;
    }
    header.dwCmd = in.in_uint32_le();
    RdpTrace::print(10, "SW_HEADER::dwCmd = %u\n", header.dwCmd);

    switch (header.dwCmd) {
        case SwCmd::Init:
            return ReadAndHandle<SW_INIT>(header, in, size, ReadSwInit,
                                     [this](SW_INIT& m) { return m_owner->OnInit(m); });
        case SwCmd::StartReply:
            return ReadAndHandle<_SW_STARTREPLY>(header, in, size, ReadSwStartReply,
                                     [this](_SW_STARTREPLY& m) { return m_owner->OnStartReply(m); });
        case SwCmd::StartUrl:
            return m_owner->ProcessStartUrl(in, size - kSwHeaderSize);
        case SwCmd::ShellVersion:
            return ReadAndHandle<_SW_SHELLVERSION>(header, in, size, ReadSwShellVersion,
                                     [this](_SW_SHELLVERSION& m) { return m_owner->OnShellVersion(m); });
        case SwCmd::SupportActions:
            return m_owner->OnSupportActions();
        case SwCmd::MobileKeyboard:
            return ReadAndHandle<_SW_MOBILEKEYB>(header, in, size, ReadSwMobileKeyboard,
                                     [this](_SW_MOBILEKEYB& m) { return m_owner->OnMobileKeyboard(m); });
        case SwCmd::DebugLog:
            return ReadAndHandle<_SW_DEBUGLOG>(header, in, size, ReadSwDebugLog,
                                     [this](_SW_DEBUGLOG& m) { return m_owner->OnDebug(m); });
        case SwCmd::MobileAppListSwitch:
            return m_owner->OnMobileAppListSwitch();
        case SwCmd::GetMonitorInfo:
            return m_owner->SendMonitorInfo();
        case SwCmd::SetDefaultPrinterReply:
            return ReadAndHandle<_SW_SETDEFAULTPRINTER_REP>(
                header, in, size, ReadSwSetDefaultPrinterReply, [](_SW_SETDEFAULTPRINTER_REP& m) {
                    RdpTrace::print(6, "SW_CMD_SETDEFAULTPRINTER_REP dwRet = %d (%s)\n", static_cast<int>(m.dwRet),
                                    m.dwRet == 0 ? "Success" : "Failed");
                    return 1;
                });
        case SwCmd::ClientCommandReply:
            RdpTrace::print(6, "SW_CMD_CLIENTCOMMAND_REP\n");
            return 1;
        default:
            if (ClassifySwCommand(header.dwCmd) == SwDispatch::Unknown)
                RdpTrace::print(6, "Unknown SWIN packet with id 0x%x\n", header.dwCmd);
            return 1;
    }
}

}  // namespace VChannel
}  // namespace RDP
