#pragma once
// CSeamlessVChannel: the seamless-application protocol over its two channels, "swin" (server to
// client) and "swout" (client to server). It is not registered itself: the connection registers its
// two channels. It runs the start handshake and the client reports, answers the server's requests
// (links, on-screen keyboard, application list, monitor report) and offers the platform its entries
// (start request, logoff, keyboard notifications, work area).
//
// Threads: the handlers on "sw_loop"; the platform entries on Java threads. Every sender builds and
// sends its message under the "swout" send lock, so the two never share the output buffer at once.
// The flags below are written on "sw_loop" only and read there or by the senders (atomics); the window
// manager is linked again before every connection while Java threads may be sending (atomic). The
// platform's keyboard request and its readiness are kept under the "swout" send lock, so a request
// kept until the start and one made after it go out in the order they were made.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Graphics/CRdpRect.h"
#include "Session/CVChannel.h"
#include "Utils/RdpString.h"
#include "VChannel/Seamless/CSeamlessInVChannel.h"
#include "VChannel/Seamless/CSeamlessOutVChannel.h"
#include "VChannel/Seamless/SeamlessTypes.h"

namespace RDP {

class ISeamlessWindow;

namespace VChannel {

class CSeamlessVChannel : public CVChannel {
public:
    // URL types of CheckUrlType and StartUrl.
    struct UrlType {
        enum xcode_enum : unsigned char { None = 0, Url = 1, Mail = 2, Ftp = 3, Www = 4 };
    };
    static const unsigned kStartTextLimit = 1023;  // bytes of a start text, its NUL not counted
    static const unsigned kMaxMonitors = 10;
    // The longest link handed to the platform, in UTF-16 units; a longer one is declined. HTTP asks
    // every party to take links of 8,000 octets, which browsers and intents carry comfortably; one
    // of megabytes fails the intent's Binder transaction.
    static const unsigned kMaxLinkLength = 8192;

    explicit CSeamlessVChannel(CRdpConnecter* connecter);
    ~CSeamlessVChannel() override;

    CSeamlessInVChannel& getInChannel() { return *m_in; }
    CSeamlessOutVChannel& getOutChannel() { return m_out; }
    ISeamlessWindow* getWindowManager() const { return m_window.load(); }
    void setWindowManager(ISeamlessWindow* window) { m_window = window; }
    unsigned getStartFlags() const { return m_startFlags; }
    int isReconnected() const { return m_reconnected; }
    int supportsSystemSettings2() const { return m_sysSettings2; }
    int hasIdentify() const { return m_identify; }
    int supportsActions() const { return m_supportsActions; }
    unsigned short getShellVersion() const { return m_shellVersion; }
    // The server's side answered the start query: reports such as the work area may follow.
    bool isStarted() const { return m_started != 0; }
    // A new connection: nothing started on it yet, and no keyboard request kept.
    void ResetStarted();

    // The platform's keyboard-notification request (command 0 stops them, 1 resumes them). It goes out
    // once the server's seamless side has started and the client's reports to the start went out; a
    // server without that side may end the session on it. Until then the latest request is kept and
    // sent after those reports. 1 sent, kKeyboardControlKept kept, 0 the send failed.
    static const int kKeyboardControlKept = 2;
    int RequestKeyboardControl(unsigned command);

    // The "swout" channel's send.
    int Send(const RdpReader* pdu, unsigned length) override;

    // ---- server messages (on "sw_loop"); 1 handled, 0 ends the connection ----
    int OnInit(SW_INIT& msg);
    int OnStartReply(_SW_STARTREPLY& msg);
    int ProcessStartUrl(RdpReader& payload, unsigned payloadLength);
    int OnShellVersion(_SW_SHELLVERSION& msg);
    int OnSupportActions();
    int OnMobileKeyboard(_SW_MOBILEKEYB& msg);
    int OnDebug(_SW_DEBUGLOG& msg);
    int OnMobileAppListSwitch();
    // Declared by the protocol; no message of this system reaches them.
    int OnAddWnd(_SW_ADDWND&, RdpReader*, unsigned) { return 1; }
    int OnModWnd(_SW_MODWND&, RdpReader*, unsigned) { return 1; }
    int OnDelWnd(_SW_WND&) { return 1; }
    int OnAddTrayIcon(_SW_ADDTRAYICON&, RdpReader*, unsigned) { return 1; }
    int OnModTrayIcon(_SW_MODTRAYICON&, RdpReader*, unsigned) { return 1; }
    int OnAddTrayIconEx(_SW_ADDTRAYICONEX&, RdpReader*, unsigned) { return 1; }
    int OnModTrayIconEx(_SW_MODTRAYICONEX&, RdpReader*, unsigned) { return 1; }
    int OnSetFocusTrayIcon(_SW_TRAYICON&) { return 1; }
    int OnDelTrayIcon(_SW_TRAYICON&) { return 1; }
    int OnFlashWnd(_SW_FLASHWND&) { return 1; }
    int OnSupportLocalSize() { return 1; }

    static UrlType::xcode_enum CheckUrlType(const RdpString& url);
    // The switch (SwUrlCaps) a link of the type needs to open; 0 for no known kind.
    static uint32_t UrlCapabilityFor(UrlType::xcode_enum type);

    // ---- senders: 1 sent, 0 not ----
    int SendStartQuery(unsigned flags);
    // ok non-zero: opened; else not opened, echoing the request's payload.
    int SendStartUrlReply(int ok, RdpReader& request);
    int SendUrlCapabilities(unsigned bits);
    int SendRestoreWindow(unsigned window);
    int SendMinimizeWindow(unsigned window);
    int SendMaximizeWindow(unsigned window);
    int SendCloseWindow(unsigned window);
    int SendMoveWindow(unsigned a, unsigned b, unsigned c);
    int SendResizeWindow(unsigned a, unsigned b, unsigned c);
    int SendActivateWindow(unsigned window);
    int SendShowSystemMenu(unsigned a, unsigned b, unsigned c);
    int SendLogoff();
    int SendStartAppNew(int reconnected, const RdpString& application, const RdpString& arguments, int newAuth);
    int SendStartDeskApp(int reconnected, const RdpString& application, const RdpString& arguments);
    int Sendq9RdpSettings();
    // Nothing is sent in a desktop-only session (result 1).
    int SendWorkArea(const CRdpRect& workArea, unsigned hasTaskbar, const CRdpRect& taskbar, unsigned position);
    int SendSystemSettings(SwSystemSettings& settings);
    int SendSystemSettings2(SwSystemSettings& settings);
    int SendTrayNotify(unsigned a, unsigned b, unsigned c, unsigned d);
    // Always ten rectangles per list, the second list first; a count above 10 is sent as 10.
    int SendMultiMonitorInfo(const CRdpRect* first, const CRdpRect* second, unsigned short count,
                             unsigned hasTaskbar, const CRdpRect& taskbar, unsigned position);
    int SendLocalSize(unsigned a, tagSWRECT& rect);
    int SendShellVersion(unsigned short a, unsigned short b);
    int SendKeyboardControl(unsigned command);
    int SendDefaultPrinterInfo(const tagRdpDefaultPrinterInfo& info);
    // Asks the window manager; no default printer sends nothing (result 1).
    int SendDefaultPrinterInfo();
    int SendIdentify();
    // 1 when the report was sent (or needs no sending), 0 when the send failed.
    int SendMonitorInfo();
    // Writes the first 28 bytes of a font record.
    static void out_logfont(RdpBuffer* out, const tagLOGFONT& font);

    // The start request: the desktop application when one is configured, else the published one.
    // OnRemoteAppStarted follows a request that went out.
    int StartRemoteApp(int reconnected);
    int StartRemoteApp(const RdpString& application, const RdpString& arguments);

private:
    ISeamlessWindow* window() const { return m_window.load(); }
    // Builds a message of exactly `length` bytes (header included) with `body` under the send lock and
    // sends it. 0 when the buffer could not be had, the body did not fill it exactly or the send failed.
    template <class Body>
    int SendMessage(uint32_t command, unsigned length, Body body);
    int SendOneWord(uint32_t command, uint32_t value);
    int SendThreeWords(uint32_t command, unsigned a, unsigned b, unsigned c);
    int SendStartText(uint32_t command, const RdpString& text);
    int StartRemoteAppWith(int reconnected, const RdpString& application, const RdpString& arguments);
    // Keyboard requests go out at once from now on (ready), or are kept again; the kept one is sent
    // when ready. 0 when its send failed.
    int SetKeyboardReady(bool ready);

    CRdpConnecter* m_connecter;
    CSeamlessOutVChannel m_out;
    std::unique_ptr<CSeamlessInVChannel> m_in;
    std::atomic<ISeamlessWindow*> m_window{nullptr};  // set again before every connection
    std::atomic<uint32_t> m_startFlags{0};
    std::atomic<uint32_t> m_reconnected{0};
    std::atomic<uint32_t> m_sysSettings2{0};
    std::atomic<uint32_t> m_identify{0};
    std::atomic<uint32_t> m_supportsActions{0};
    std::atomic<uint16_t> m_shellVersion{0};
    std::atomic<uint32_t> m_started{0};
    // Under the "swout" send lock.
    bool m_keyboardReady = false;
    bool m_keyboardKept = false;
    unsigned m_keptKeyboardCommand = 0;
};

}  // namespace VChannel
}  // namespace RDP
