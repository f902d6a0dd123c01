// CSeamlessVChannel: the start handshake, the client reports, the start request and the server's
// requests to the device.
#include <initializer_list>

#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"
#include "VChannel/Seamless/ISeamlessWindow.h"

namespace RDP {
namespace VChannel {

// Opens the handshake and may run again on a reconnection. The flags the server announces are kept
// for OnStartReply, which decides by them whether to identify the client and whether to mark the
// start request as reconnected. The result is that of the start query, so a query that could not
// be sent ends the connection.
int CSeamlessVChannel::OnInit(SW_INIT& msg) {
    RdpTrace::print(6, "SW_INIT::dwMajorVersion = 0x%x = %d\n", msg.dwMajorVersion,
                    static_cast<int>(msg.dwMajorVersion));
    RdpTrace::print(6, "SW_INIT::dwMinorVersion = 0x%x = %d\n", msg.dwMinorVersion,
                    static_cast<int>(msg.dwMinorVersion));
    RdpTrace::print(6, "SW_INIT::dwFlags = 0x%x = %d\n", msg.dwFlags, static_cast<int>(msg.dwFlags));
    // A flag once set stays set for the life of the channel, across reconnections.
    if (msg.dwFlags & SW_INIT::Reconnected) {
        RdpTrace::print(6, "  SWF_INIT_RECONNECTED\n");
        m_reconnected = 1;
    }
    if (msg.dwFlags & SW_INIT::SupportSysSettings2) {
        RdpTrace::print(6, "  SWF_INIT_SUPPORT_SYSSETTINGS2\n");
        m_sysSettings2 = 1;
    }
    if (msg.dwFlags & SW_INIT::SupportIdentify) {
        RdpTrace::print(6, "  SWF_INIT_SUPPORT_IDENTIFY\n");
        m_identify = 1;
    }
    // Both resets come before the start query goes out. From here until OnStartReply has sent its
    // reports, isStarted() is false or the reports are still under way, and a keyboard request
    // from a Java thread is kept instead of sent.
    m_started = 0;
    SetKeyboardReady(false);
    // The platform gets the flags of the previous round and its answer replaces them, so on a
    // second SW_INIT it sees what it returned the first time. Without a window manager the stored
    // flags are sent unchanged.
    if (window()) m_startFlags = window()->Initialize(m_startFlags);
    return SendStartQuery(m_startFlags);
}

// Sends the client's reports in a fixed order once the server accepts the start. Any report that
// fails to go out returns 0 and ends the connection. A refusal or an unknown result returns 1
// instead: the session goes on, m_started stays 0 and a kept keyboard request stays kept.
int CSeamlessVChannel::OnStartReply(_SW_STARTREPLY& msg) {
    switch (msg.dwResult) {
        case _SW_STARTREPLY::Ok:
            RdpTrace::print(6, "SW_STARTREPLY::dwResult = 0x%08x = %d = SW_START_RES_OK\n", msg.dwResult, 0);
            m_started = 1;
            break;
        case _SW_STARTREPLY::VersionNotSupported:
            RdpTrace::print(2, "SW_STARTREPLY::dwResult = 0x%08x = %d = SW_START_RES_VERSIONNOTSUPPORTED\n",
                            msg.dwResult, 1);
            return 1;
        case _SW_STARTREPLY::Failed:
            RdpTrace::print(2, "SW_STARTREPLY::dwResult = 0x%08x = %d = SW_START_RES_FAILED\n", msg.dwResult, 2);
            return 1;
        default:
            RdpTrace::print(2, "SW_STARTREPLY::dwResult = 0x%08x = %d -> Invalid value\n", msg.dwResult,
                            static_cast<int>(msg.dwResult));
            return 1;
    }

    CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    // With fewer than two monitors the work area comes from the settings, and is sent only when
    // auto-fit is on. With two or more, SendMonitorInfo asks the window manager for everything,
    // whatever auto-fit says.
    const unsigned monitors = window() ? window()->GetMonitorCount() : 0;
    if (monitors < 2) {
        if (advanced.isAutoFit() && !SendWorkArea(advanced.getWorkAreaRect(), 0, CRdpRect(), kSwTaskbarPositionNone))
            return 0;
    } else if (!SendMonitorInfo()) {
        return 0;
    }
    // Sent only to a server that announced support for it in SW_INIT.
    if (m_identify && !SendIdentify()) return 0;
    if (!SendUrlCapabilities(window() ? window()->GetURLCapabilities() : 0)) return 0;
    if (advanced.getRdpq9Settings().Length() != 0 && !Sendq9RdpSettings()) return 0;
    if (!SendDefaultPrinterInfo()) return 0;
    // The start request comes after the reports, so the server knows the screen, links and printer
    // before the application starts. A desktop-only session has no application to ask for.
    if (!advanced.isDesktopSessionOnly() && !StartRemoteApp(static_cast<int>(m_reconnected.load()))) return 0;
    // The platform's keyboard request kept until now follows the reports.
    return SetKeyboardReady(true) ? 1 : 0;
}

// Picks the message by monitor count: a plain work area for none or one, the multi-monitor lists
// otherwise. Without a window manager the count is 0, so the work-area branch runs with default
// rectangles and no taskbar.
int CSeamlessVChannel::SendMonitorInfo() {
    CRdpRect taskbar;
    SwTaskbarPosition position = kSwTaskbarPositionNone;
    const unsigned hasTaskbar = (window() && window()->GetTaskbarInfo(taskbar, position)) ? 1 : 0;
    const unsigned count = window() ? window()->GetMonitorCount() : 0;
    if (count < 2) {
        CRdpRect workArea;
        if (window()) window()->GetWorkArea(workArea);
        return SendWorkArea(workArea, hasTaskbar, taskbar, position) ? 1 : 0;
    }
    CRdpRect first[kMaxMonitors];
    CRdpRect second[kMaxMonitors];
    // The count is capped to the size of both arrays before the platform fills them: 12 monitors
    // are reported as 10, 3 as 3.
    const unsigned reported = count > kMaxMonitors ? kMaxMonitors : count;
    window()->GetMultiMonitorInfo(first, second, reported);
    return SendMultiMonitorInfo(first, second, static_cast<unsigned short>(reported), hasTaskbar, taskbar, position)
               ? 1
               : 0;
}

int CSeamlessVChannel::SendDefaultPrinterInfo() {
    tagRdpDefaultPrinterInfo info;
    // No printer counts as success, since a 0 here would make OnStartReply end the connection.
    if (!window() || !window()->GetDefaultPrinterInfo(info)) return 1;
    return SendDefaultPrinterInfo(info);
}

int CSeamlessVChannel::StartRemoteAppWith(int reconnected, const RdpString& application, const RdpString& arguments) {
    const RdpString desktopApp(m_connecter->getRdpSettings().getRdpAdvancedSettings().getDesktopApp());
    const int newAuth = m_connecter->getRdpSettings().getRdpAdvancedSettings().hasUsedNewAuth();
    // The configured desktop application only chooses the kind of message; the name sent is the
    // one the caller passed. The new-authentication flag travels only with the
    // published-application message.
    const int sent = desktopApp.Length() != 0 ? SendStartDeskApp(reconnected, application, arguments)
                                              : SendStartAppNew(reconnected, application, arguments, newAuth);
    if (sent && window()) window()->OnRemoteAppStarted();
    return sent;
}

int CSeamlessVChannel::StartRemoteApp(int reconnected) {
    CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    const RdpString desktopApp(advanced.getDesktopApp());
    const RdpString arguments(advanced.getProgramArguments());
    if (desktopApp.Length() != 0) return StartRemoteAppWith(reconnected, desktopApp, arguments);
    return StartRemoteAppWith(reconnected, RdpString(advanced.getProgram()), arguments);
}

int CSeamlessVChannel::StartRemoteApp(const RdpString& application, const RdpString& arguments) {
    return StartRemoteAppWith(0, application, arguments);
}

// Classifies a link by its prefix alone; the rest of the text is not examined. Empty text gives
// None, which makes ProcessStartUrl move on to the second block.
CSeamlessVChannel::UrlType::xcode_enum CSeamlessVChannel::CheckUrlType(const RdpString& url) {
    if (url.Length() == 0) {
        RdpTrace::print(6, "CheckUrlType: url is of length 0, aborting\n");
        return UrlType::None;
    }
    RdpTrace::print(6, "CheckUrlType: url is %s\n", url.ToUtf8());
    if (url.HasUTF8PrefixString("http://") || url.HasUTF8PrefixString("https://")) {
        RdpTrace::print(6, "CheckUrlType: url type is URL\n");
        return UrlType::Url;
    }
    if (url.HasUTF8PrefixString("www.")) {
        RdpTrace::print(6, "CheckUrlType: url type is URL (WWW)\n");
        return UrlType::Www;
    }
    if (url.HasUTF8PrefixString("mailto:")) {
        RdpTrace::print(6, "CheckUrlType: url type is MAIL\n");
        return UrlType::Mail;
    }
    if (url.HasUTF8PrefixString("ftp://")) {
        RdpTrace::print(6, "CheckUrlType: url type is FTP\n");
        return UrlType::Ftp;
    }
    RdpTrace::print(6, "CheckUrlType: url type is NONE\n");
    return UrlType::None;
}

// Web addresses with and without a scheme share one switch. The 0 for other types fails the bit
// test in ProcessStartUrl whatever switches are on.
uint32_t CSeamlessVChannel::UrlCapabilityFor(UrlType::xcode_enum type) {
    switch (type) {
        case UrlType::Url:
        case UrlType::Www: return SwUrlCaps::Web;
        case UrlType::Mail: return SwUrlCaps::Mail;
        case UrlType::Ftp: return SwUrlCaps::Ftp;
        default: return 0;
    }
}

int CSeamlessVChannel::ProcessStartUrl(RdpReader& payload, unsigned payloadLength) {
    RdpTrace::print(6, "Got ProcessStartUrl\n");
    if (!payload.has(payloadLength)) return m_in->Fail("swin: SW_STARTURL: dwLen beyond the message");
    // A reader bounded to this message's payload. ReadSwStartUrl takes it by value, so request
    // still stands at the first byte when SendStartUrlReply echoes it at the end.
    RdpReader request(payload.p, payloadLength);
    SwStartUrlRequest blocks;
    if (!ReadSwStartUrl(request, blocks)) {
        RdpTrace::print(1, "SW_CMD_STARTURL blocks run past the %u-byte payload\n", payloadLength);
        return m_in->Fail("swin: SW_STARTURL: block lengths beyond the payload");
    }
    // The first link, or the second when the first is of no known kind. An over-long one is
    // declined before it is even converted: the other block is not opened in its place.
    RdpString url;
    UrlType::xcode_enum type = UrlType::None;
    size_t overLong = 0;
    for (const RdpReader* block : {&blocks.firstUrl, &blocks.secondUrl}) {
        // Two bytes make one UTF-16 unit: a block of 16384 bytes is 8192 units and passes, one of
        // 16386 bytes is 8193 and is declined.
        if (block->remaining() / 2 > kMaxLinkLength) {
            overLong = block->remaining() / 2;
            break;
        }
        url.setFromUnicode(block, static_cast<unsigned>(block->remaining()));
        type = CheckUrlType(url);
        if (type != UrlType::None) break;
    }
    // The platform gets only the link's text, so the user's switches are applied here, whatever the
    // server was told of them; a link of no known kind could be any, and never opens.
    const unsigned allowed = window() ? window()->GetURLCapabilities() : 0;
    int opened = 0;
    // Tested before the type, because the loop may have stopped at an over-long block with type
    // still None.
    if (overLong) {
        RdpTrace::print(2, "SW_CMD_STARTURL: a link of %zu characters, over %u\n", overLong, kMaxLinkLength);
    } else if (type == UrlType::None) {
        // A link the device cannot open is declined; the session goes on.
        RdpTrace::print(2, "SW_CMD_STARTURL: no link of a known kind\n");
    } else if (!(allowed & UrlCapabilityFor(type))) {
        RdpTrace::print(2, "SW_CMD_STARTURL: links of type %d are switched off (0x%x)\n", static_cast<int>(type),
                        allowed);
    } else {
        if (type == UrlType::Www) {
            RdpString withScheme;
            RdpString::StringWithFormat(withScheme, "http://%s", url.ToUtf8());
            url = withScheme;
            type = UrlType::Url;
        }
        opened = window() ? window()->StartUrl(url, type) : 0;
    }
    // The server gets an answer whether the link was opened or declined. Declining does not end
    // the connection; only a failed send returns 0.
    return SendStartUrlReply(opened, request);
}

int CSeamlessVChannel::OnShellVersion(_SW_SHELLVERSION& msg) {
    m_shellVersion = msg.major;
    // The answer repeats the server's major number with 0 beside it. Its send result is not passed
    // on, so a failure here does not end the connection.
    SendShellVersion(msg.major, 0);
    return 1;
}

int CSeamlessVChannel::OnSupportActions() {
    m_supportsActions = 1;
    return 1;
}

int CSeamlessVChannel::OnMobileKeyboard(_SW_MOBILEKEYB& msg) {
    if (!window()) return 1;
    if (msg.fieldType == _SW_MOBILEKEYB::kHide) {
        window()->HideKeyboard();
        return 1;
    }
    // Widened to 64 bits because the edges are signed and their difference can exceed an int: left
    // -2147483648 and right 2147483647 give 4294967295, which still fits unsigned. An ordinary
    // field from -100 to 300 is 400 wide.
    const int64_t width = int64_t{msg.right} - msg.left;
    const int64_t height = int64_t{msg.bottom} - msg.top;
    window()->ShowKeyboardForField(msg.left, msg.top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                   msg.fieldType);
    return 1;
}

int CSeamlessVChannel::OnDebug(_SW_DEBUGLOG& msg) {
    // The %s relies on the NUL that ReadSwDebugLog puts after the text.
    RdpTrace::print(6, "SWIN OnDebug #%s\n", msg.text);
    return 1;
}

int CSeamlessVChannel::OnMobileAppListSwitch() {
    if (window()) window()->ShowAppList();
    return 1;
}

}  // namespace VChannel
}  // namespace RDP
