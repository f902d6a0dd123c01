#pragma once
// CSeamlessManager: the Android window manager of the seamless channel. It forwards the on-screen
// keyboard, application list, link, printer and primary-monitor requests to the Java seamless
// manager the application hands over, and adds the Java keyboard option to the start flags. The
// window, tray and geometry operations have nothing on the device: they only log their name. The
// process has one, g_rdpSM.
//
// Threads: the ISeamlessWindow operations on "sw_loop" (OnRemoteAppStarted also on the Java thread of
// a start request); SetInstance, SetURLCapabilities and CleanUp on Java threads. The peer is guarded
// by its own lock; the capability bits are atomic.
#include <jni.h>

#include <atomic>
#include <cstddef>

#include "Android/CJavaPeer.h"
#include "VChannel/Seamless/ISeamlessWindow.h"

namespace RDP {

class CSeamlessManager : public ISeamlessWindow {
public:
    // In the order of the method table.
    enum class Method {
        ShowKeyboardForField,
        ShowAppList,
        StartUrl,
        HideKeyboard,
        GetKeyboardOptionSetting,
        GetPrimaryMonitorWidth,
        GetPrimaryMonitorHeight,
        GetPrimaryMonitorDPI,
        GetPrinterName,
        GetDefaultPrintOpt,
        GetPrnNameExactMatch,
        ShowPrintingNotification,
        OnRemoteAppStarted,
    };
    static const char kUniversalPrinterPrefix[];  // the 24 bytes sent for print option 1

    CSeamlessManager();
    ~CSeamlessManager() override = default;

    // Takes the Java seamless manager (null drops it) and looks its methods up on its class.
    bool SetInstance(JNIEnv* env, jobject manager);
    void SetURLCapabilities(int url, int mail, int ftp);
    void CleanUp(JNIEnv* env) { m_peer.Clear(env); }
    // Whether the application's seamless manager was taken (and not dropped since).
    bool HasPeer() { return m_peer.IsSet(); }

    // The start flags for a Java keyboard option: 1 adds 0x2000, 3 nothing, any other 0x12000.
    static unsigned StartFlagsFor(unsigned flags, int keyboardOption);
    // The printer record for a Java print option: 0 none (result 0); 1 the universal printer's name
    // as a prefix; any other the Java name (at most the field's size; none without a name).
    static int PrinterInfoFor(int option, const char* name, size_t length, bool exactMatch,
                              tagRdpDefaultPrinterInfo& info);

    unsigned Initialize(unsigned flags) override;
    int GetDefaultPrinterInfo(tagRdpDefaultPrinterInfo& info) override;
    unsigned GetMonitorCount() override;
    void GetWorkArea(CRdpRect&) override;
    void GetMultiMonitorInfo(CRdpRect*, CRdpRect*, unsigned) override;
    void GetPrimaryMonitorInfo(CPrimaryMonitor& monitor) override;
    int GetTaskbarInfo(CRdpRect&, SwTaskbarPosition&) override;
    void GetSystemSettings(SwSystemSettings&) override;
    unsigned GetURLCapabilities() override { return m_urlCaps; }
    void CreateSwWindow(void*, unsigned, unsigned, SwWindowState::xcode_enum) override;
    void SetSwWindowClass(void*, unsigned, RdpReader*) override;
    void SetSwWindowTitle(void*, unsigned, RdpReader*) override;
    void SetSmallIcon(void*, unsigned, RdpReader*) override;
    void SetLargeIcon(void*, unsigned, RdpReader*) override;
    void SetSwWindowProps(void*, const CSwWindowProps&, SwPropsCmd::xcode_enum) override;
    void DestroySwWindow(void*) override;
    void ShowSwWindow(void*) override;
    void ShowKeyboardForField(int x, int y, unsigned width, unsigned height, unsigned type) override;
    void HideKeyboard() override;
    void ShowAppList() override;
    void* CreateTrayItem(unsigned, unsigned) override;
    void SetTrayItemIcon(void*, unsigned, RdpReader*) override;
    void SetTrayItemTipText(void*, unsigned, RdpReader*) override;
    void SetTrayItemBallonText(void*, unsigned, RdpReader*) override;
    void SetTrayItemBallonTitle(void*, unsigned, RdpReader*) override;
    void SetTrayItemTimeout(void*, unsigned) override;
    void SetTrayItemInfoFlags(void*, unsigned) override;
    void FocusTrayItem(void*) override;
    void DestroyTrayItem(void*) override;
    void SendMinimizeWindow(unsigned) override;
    void SendMaximizeWindow(unsigned) override;
    void SendRestoreWindow(unsigned) override;
    void SendActivateWindow(unsigned) override;
    void SendMoveResizeWindow(unsigned, int, int, unsigned, unsigned) override;
    void SendCloseWindow(unsigned) override;
    int StartUrl(const RdpString& url, unsigned char type) override;
    void OnRemoteAppStarted() override;

private:
    // Calls a void or int Java method without arguments; false without a peer or when Java threw.
    bool CallVoid(Method method);
    bool CallInt(Method method, int& result);

    CJavaPeer m_peer;
    std::atomic<unsigned> m_urlCaps{0};
};

extern CSeamlessManager g_rdpSM;

}  // namespace RDP
