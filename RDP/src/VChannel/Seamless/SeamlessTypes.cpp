/*
 * Sorts the server's command numbers into handled, ignored and unknown, and turns message payloads
 * into structures. Each fixed-size reader checks that its whole payload is present before reading,
 * so a short message returns false with the output untouched. Fields are then taken in wire order,
 * so the order of the reads must not change. The start-link reader is the exception: its blocks
 * vary in length and are checked against the bytes left.
 */
#include "VChannel/Seamless/SeamlessTypes.h"

namespace RDP {
namespace VChannel {

SwDispatch::xcode_enum ClassifySwCommand(uint32_t command) {
    switch (command) {
        case SwCmd::Init:
        case SwCmd::StartReply:
        case SwCmd::StartUrl:
        case SwCmd::ShellVersion:
        case SwCmd::SupportActions:
        case SwCmd::MobileKeyboard:
        case SwCmd::DebugLog:
        case SwCmd::MobileAppListSwitch:
        case SwCmd::GetMonitorInfo:
        case SwCmd::SetDefaultPrinterReply:
        case SwCmd::ClientCommandReply:
            return SwDispatch::Handled;
        // Window and tray messages of remote windows drawn locally, which this client does not do.
        case 20:
        case 21:
        case 22:
        case 26:
        case 27:
        case 30:
        case 31:
        case 32:
        case 82:
        case 83:
            return SwDispatch::Ignored;
        default:
            return SwDispatch::Unknown;
    }
}

bool ReadSwInit(RdpReader& in, SW_INIT& out) {
    if (!in.has(SW_INIT::kPayload)) return false;
    out.dwMajorVersion = in.in_uint32_le();
    out.dwMinorVersion = in.in_uint32_le();
    out.dwFlags = in.in_uint32_le();
    return true;
}

bool ReadSwStartReply(RdpReader& in, _SW_STARTREPLY& out) {
    if (!in.has(_SW_STARTREPLY::kPayload)) return false;
    out.dwResult = in.in_uint32_le();
    return true;
}

bool ReadSwShellVersion(RdpReader& in, _SW_SHELLVERSION& out) {
    if (!in.has(_SW_SHELLVERSION::kPayload)) return false;
    out.major = in.in_uint16_le();
    out.minor = in.in_uint16_le();
    return true;
}

bool ReadSwMobileKeyboard(RdpReader& in, _SW_MOBILEKEYB& out) {
    if (!in.has(_SW_MOBILEKEYB::kPayload)) return false;
    out.left = in.in_sint32_le();
    out.top = in.in_sint32_le();
    out.right = in.in_sint32_le();
    out.bottom = in.in_sint32_le();
    out.fieldType = in.in_uint32_le();
    return true;
}

bool ReadSwDebugLog(RdpReader& in, _SW_DEBUGLOG& out) {
    if (!in.has(_SW_DEBUGLOG::kPayload)) return false;
    // The text array needs one byte more than kPayload, as the NUL goes at index kPayload.
    in.in_copy(out.text, _SW_DEBUGLOG::kPayload);
    out.text[_SW_DEBUGLOG::kPayload] = 0;
    return true;
}

bool ReadSwSetDefaultPrinterReply(RdpReader& in, _SW_SETDEFAULTPRINTER_REP& out) {
    if (!in.has(_SW_SETDEFAULTPRINTER_REP::kPayload)) return false;
    out.dwRet = in.in_uint32_le();
    return true;
}

// Reads six lengths, then the blocks they describe. Bytes left over after the blocks are accepted.
bool ReadSwStartUrl(RdpReader payload, SwStartUrlRequest& out) {
    uint32_t lengths[6];
    uint64_t total = 0;
    for (uint32_t& len : lengths) {
        len = payload.in_uint32_le();
        // Summed in 64 bits so that large lengths cannot wrap: 0xFFFFFFFF plus 1 stays 0x100000000
        // and is refused, where 32 bits would give 0.
        total += len;
    }
    if (!payload.ok() || total > payload.remaining()) return false;
    // The first two blocks are stepped over to reach the links in the third and fourth. The last
    // two count in the total but are not read.
    payload.in_skip(lengths[0]);
    payload.in_skip(lengths[1]);
    payload.in_sub(out.firstUrl, lengths[2]);
    payload.in_sub(out.secondUrl, lengths[3]);
    return payload.ok();
}

}  // namespace VChannel
}  // namespace RDP
