#pragma once
// ISeamlessWindow: the platform's side of the seamless-application channel. The channel asks it for
// the facts it reports (monitors, work area, taskbar, primary monitor, printer, link capabilities,
// start flags) and tells it what the server wants on the device (on-screen keyboard, application
// list, links, the start of the remote application). The window and tray slots belong to remote
// windows drawn locally, which no message of this system reaches: they have empty default bodies.
//
// Threads: called on "sw_loop"; OnRemoteAppStarted also on the Java thread that asked for the start.
#include <cstdint>

#include "Graphics/CRdpRect.h"
#include "Utils/RdpString.h"
#include "VChannel/Seamless/SeamlessTypes.h"

namespace RDP {

namespace VChannel {
class CSeamlessVChannel;
}

class ISeamlessWindow {
public:
    ISeamlessWindow() = default;
    virtual ~ISeamlessWindow() = default;
    ISeamlessWindow(const ISeamlessWindow&) = delete;
    ISeamlessWindow& operator=(const ISeamlessWindow&) = delete;

    // The start flags to send in the start query, given the current ones.
    virtual unsigned Initialize(unsigned flags) = 0;
    // Non-zero with the record filled; 0: no default printer.
    virtual int GetDefaultPrinterInfo(tagRdpDefaultPrinterInfo&) { return 0; }
    virtual unsigned GetMonitorCount() = 0;
    virtual void GetWorkArea(CRdpRect& workArea) = 0;
    // Fills up to count (at most 10) entries of each list.
    virtual void GetMultiMonitorInfo(CRdpRect* first, CRdpRect* second, unsigned count) = 0;
    virtual void GetPrimaryMonitorInfo(CPrimaryMonitor& monitor) = 0;
    // Non-zero when there is a taskbar, with its rectangle and position filled.
    virtual int GetTaskbarInfo(CRdpRect& taskbar, SwTaskbarPosition& position) = 0;
    virtual void GetSystemSettings(SwSystemSettings&) {}
    virtual unsigned GetURLCapabilities() { return 0; }
    virtual void CreateSwWindow(void*, unsigned, unsigned, SwWindowState::xcode_enum) {}
    virtual void SetSwWindowClass(void*, unsigned, RdpReader*) {}
    virtual void SetSwWindowTitle(void*, unsigned, RdpReader*) {}
    virtual void SetSmallIcon(void*, unsigned, RdpReader*) {}
    virtual void SetLargeIcon(void*, unsigned, RdpReader*) {}
    virtual void SetSwWindowProps(void*, const CSwWindowProps&, SwPropsCmd::xcode_enum) {}
    virtual void DestroySwWindow(void*) {}
    virtual void ShowSwWindow(void*) {}
    // The on-screen keyboard for the remote field at that rectangle; type is the server's field type.
    virtual void ShowKeyboardForField(int x, int y, unsigned width, unsigned height, unsigned type) = 0;
    virtual void HideKeyboard() {}
    virtual void ShowAppList() = 0;
    virtual void* CreateTrayItem(unsigned, unsigned) { return nullptr; }
    virtual void SetTrayItemIcon(void*, unsigned, RdpReader*) {}
    virtual void SetTrayItemTipText(void*, unsigned, RdpReader*) {}
    virtual void SetTrayItemBallonText(void*, unsigned, RdpReader*) {}
    virtual void SetTrayItemBallonTitle(void*, unsigned, RdpReader*) {}
    virtual void SetTrayItemTimeout(void*, unsigned) {}
    virtual void SetTrayItemInfoFlags(void*, unsigned) {}
    virtual void FocusTrayItem(void*) {}
    virtual void DestroyTrayItem(void*) {}
    virtual void SendMinimizeWindow(unsigned) {}
    virtual void SendMaximizeWindow(unsigned) {}
    virtual void SendRestoreWindow(unsigned) {}
    virtual void SendActivateWindow(unsigned) {}
    virtual void SendMoveResizeWindow(unsigned, int, int, unsigned, unsigned) {}
    virtual void SendCloseWindow(unsigned) {}
    // Non-zero when the link was opened; type 1 URL, 2 mail, 3 FTP.
    virtual int StartUrl(const RdpString& url, unsigned char type) { return 0; }
    // The start request went out.
    virtual void OnRemoteAppStarted() {}

    // Written when the connection links the two; for implementations that send on the channel.
    VChannel::CSeamlessVChannel* m_channel = nullptr;
};

}  // namespace RDP
