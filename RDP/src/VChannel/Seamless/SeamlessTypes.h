#pragma once
// Value records of the seamless-application protocol: what the platform window manager fills for
// the channel's reports, and the server messages as the dispatcher reads them.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct CPrimaryMonitor {
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpi = 0;
};

struct tagRdpDefaultPrinterInfo {
    static const unsigned kNameSize = 1024;
    char name[kNameSize] = {};   // not NUL-terminated
    uint32_t reserved = 0;       // not used
    uint32_t nameLength = 0;     // bytes of name
    uint32_t exactMatch = 0;     // 0: the name is a prefix, sent with a '*' after it
    uint32_t value = 0;          // the third word of the printer message
};

// The user's link switches: the bits of message 37, and what a link of each kind needs to open.
struct SwUrlCaps {
    enum xcode_enum : uint32_t { Web = 0x1, Mail = 0x2, Ftp = 0x4 };
};

typedef uint32_t SwTaskbarPosition;
const SwTaskbarPosition kSwTaskbarPositionNone = 3;

// A rectangle as the protocol carries it: edges, not sizes.
struct tagSWRECT {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct tagLOGFONT {
    int32_t height = 0;
    int32_t width = 0;
    int32_t escapement = 0;
    int32_t orientation = 0;
    int32_t weight = 0;
    uint8_t italic = 0;
    uint8_t underline = 0;
    uint8_t strikeOut = 0;
    uint8_t charSet = 0;
    uint8_t outPrecision = 0;
    uint8_t clipPrecision = 0;
    uint8_t quality = 0;
    uint8_t pitchAndFamily = 0;
    char faceName[32] = {};
};

struct SwSystemSettings {
    static const uint16_t kHasExtension = 0x8000;
    uint16_t flags = 0;
    uint16_t value2 = 0;
    uint32_t base[19] = {};
    uint32_t ext[6] = {};
    tagLOGFONT font1;
    uint32_t afterFont1[2] = {};
    tagLOGFONT font2;
    uint32_t afterFont2[2] = {};
    tagLOGFONT font3;
    tagLOGFONT font4;
    tagLOGFONT font5;
    uint32_t afterFonts = 0;
    uint32_t lastValue = 0;
};

// Never filled by this system; the window slots that take them are not called.
struct SwWindowState {
    enum xcode_enum : uint32_t { Normal = 0, Minimized = 1, Maximized = 2 };
};
struct CSwWindowProps {
    uint32_t style = 0;
    uint32_t exStyle = 0;
};
struct SwPropsCmd {
    enum xcode_enum : uint32_t { None = 0 };
};

namespace VChannel {

// Command ids of the seamless protocol.
struct SwCmd {
    enum xcode_enum : uint32_t {
        Init = 1,
        StartQuery = 10,
        StartReply = 11,
        StartUrl = 35,
        StartUrlReply = 36,
        UrlCaps = 37,
        RestoreWnd = 40,
        MinimizeWnd = 41,
        MaximizeWnd = 42,
        CloseWnd = 43,
        MoveWnd = 44,
        ResizeWnd = 45,
        ActivateWnd = 50,
        ShowSysMenu = 51,
        Logoff = 60,
        StartApp = 63,
        StartDeskApp = 64,
        Q9Settings = 69,
        WorkArea = 70,
        SysSettings = 72,
        SysSettings2 = 73,
        TrayNotify = 80,
        MultiMonitor = 81,
        LocalSize = 84,
        ShellVersion = 85,
        SupportActions = 86,
        MobileKeyboard = 89,
        DebugLog = 90,
        KeyboardControl = 91,
        MobileAppListSwitch = 96,
        GetMonitorInfo = 97,
        SetDefaultPrinter = 98,
        SetDefaultPrinterReply = 99,
        ClientCommandReply = 101,
        Identify = 102,
    };
};

// How the dispatcher treats a command id the server sends.
struct SwDispatch {
    enum xcode_enum { Handled, Ignored, Unknown };
};
SwDispatch::xcode_enum ClassifySwCommand(uint32_t command);

const unsigned kSwHeaderSize = 8;

struct SW_HEADER {
    uint32_t dwLen = 0;
    uint32_t dwCmd = 0;
};

struct SW_INIT : SW_HEADER {
    static const unsigned kPayload = 12;
    enum : uint32_t { Reconnected = 0x1, SupportSysSettings2 = 0x2, SupportIdentify = 0x4 };
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwFlags = 0;
};

struct _SW_STARTREPLY : SW_HEADER {
    static const unsigned kPayload = 4;
    enum : uint32_t { Ok = 0, VersionNotSupported = 1, Failed = 2 };
    uint32_t dwResult = 0;
};

struct _SW_SHELLVERSION : SW_HEADER {
    static const unsigned kPayload = 4;
    uint16_t major = 0;
    uint16_t minor = 0;
};

struct _SW_MOBILEKEYB : SW_HEADER {
    static const unsigned kPayload = 20;
    static const uint32_t kHide = 0xFFFFFFFF;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    uint32_t fieldType = 0;
};

struct _SW_DEBUGLOG : SW_HEADER {
    static const unsigned kPayload = 260;
    char text[kPayload + 1] = {};  // always terminated, whatever the server sent
};

struct _SW_SETDEFAULTPRINTER_REP : SW_HEADER {
    static const unsigned kPayload = 4;
    uint32_t dwRet = 0;
};

// Records of the window and tray messages; no server message of this system reaches them.
struct _SW_WND : SW_HEADER {
    uint32_t hwnd = 0;
};
struct _SW_ADDWND : _SW_WND {};
struct _SW_MODWND : _SW_WND {};
struct _SW_FLASHWND : _SW_WND {};
struct _SW_TRAYICON : SW_HEADER {
    uint32_t id = 0;
};
struct _SW_ADDTRAYICON : _SW_TRAYICON {};
struct _SW_MODTRAYICON : _SW_TRAYICON {};
struct _SW_ADDTRAYICONEX : _SW_TRAYICON {};
struct _SW_MODTRAYICONEX : _SW_TRAYICON {};

// Readers of the server messages: each reads its payload after the header from the cursor, and
// fails (false) when the payload is shorter than its record.
bool ReadSwInit(RdpReader& in, SW_INIT& out);
bool ReadSwStartReply(RdpReader& in, _SW_STARTREPLY& out);
bool ReadSwShellVersion(RdpReader& in, _SW_SHELLVERSION& out);
bool ReadSwMobileKeyboard(RdpReader& in, _SW_MOBILEKEYB& out);
bool ReadSwDebugLog(RdpReader& in, _SW_DEBUGLOG& out);
bool ReadSwSetDefaultPrinterReply(RdpReader& in, _SW_SETDEFAULTPRINTER_REP& out);

// The two links of a link request (message 35): six block lengths, then the blocks; the third and
// fourth are the links as UTF-16LE. False when the lengths do not fit the payload.
struct SwStartUrlRequest {
    RdpReader firstUrl;
    RdpReader secondUrl;
};
bool ReadSwStartUrl(RdpReader payload, SwStartUrlRequest& out);

}  // namespace VChannel
}  // namespace RDP
