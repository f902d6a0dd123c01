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

}  // namespace

int CSeamlessInVChannel::OnData(RdpBuffer* pdu, unsigned size) {
    RdpTrace::print(10, "SWIN OnData data size %d bytes\n", size);
    if (!pdu || !pdu->has(size)) return 0;
    RdpTrace::hexdump(11, pdu->p, size);
    RdpBuffer in(pdu->p, size);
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
        case SwCmd::Init: {
            SW_INIT msg;
            static_cast<SW_HEADER&>(msg) = header;
            if (!ReadSwInit(in, msg)) return ShortMessage(header.dwCmd, size);
            return m_owner->OnInit(msg);
        }
        case SwCmd::StartReply: {
            _SW_STARTREPLY msg;
            static_cast<SW_HEADER&>(msg) = header;
            if (!ReadSwStartReply(in, msg)) return ShortMessage(header.dwCmd, size);
            return m_owner->OnStartReply(msg);
        }
        case SwCmd::StartUrl:
            return m_owner->ProcessStartUrl(in, size - kSwHeaderSize);
        case SwCmd::ShellVersion: {
            _SW_SHELLVERSION msg;
            static_cast<SW_HEADER&>(msg) = header;
            if (!ReadSwShellVersion(in, msg)) return ShortMessage(header.dwCmd, size);
            return m_owner->OnShellVersion(msg);
        }
        case SwCmd::SupportActions:
            return m_owner->OnSupportActions();
        case SwCmd::MobileKeyboard: {
            _SW_MOBILEKEYB msg;
            static_cast<SW_HEADER&>(msg) = header;
            if (!ReadSwMobileKeyboard(in, msg)) return ShortMessage(header.dwCmd, size);
            return m_owner->OnMobileKeyboard(msg);
        }
        case SwCmd::DebugLog: {
            _SW_DEBUGLOG msg;
            static_cast<SW_HEADER&>(msg) = header;
            if (!ReadSwDebugLog(in, msg)) return ShortMessage(header.dwCmd, size);
            return m_owner->OnDebug(msg);
        }
        case SwCmd::MobileAppListSwitch:
            return m_owner->OnMobileAppListSwitch();
        case SwCmd::GetMonitorInfo:
            return m_owner->SendMonitorInfo();
        case SwCmd::SetDefaultPrinterReply: {
            _SW_SETDEFAULTPRINTER_REP msg;
            if (!ReadSwSetDefaultPrinterReply(in, msg)) return ShortMessage(header.dwCmd, size);
            RdpTrace::print(6, "SW_CMD_SETDEFAULTPRINTER_REP dwRet = %d (%s)\n", static_cast<int>(msg.dwRet),
                            msg.dwRet == 0 ? "Success" : "Failed");
            return 1;
        }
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
