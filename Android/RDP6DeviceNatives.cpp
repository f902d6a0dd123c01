// Drive redirection: the device manager's native. Printers are never redirected from the device.
#include "Android/CRdpVirtualDevice.h"
#include "Android/RDP6ChannelNatives.h"
#include "Session/Settings/CRdpAdvancedSettings.h"

RDP6(jboolean, setDeviceManager)(JNIEnv*, jobject, jobject manager, jobject root, jboolean redirectDrives) {
    CSessionScope session(CSessionScope::kSetUp, "setDeviceManager");
    RDP::CRdpAdvancedSettings* advanced = session.advanced();
    if (!advanced) return JNI_FALSE;
    const bool ok = g_virtualDeviceMgr.SetInstance(manager);
    g_virtualDeviceMgr.SetRedirectPrinters(false);
    g_virtualDeviceMgr.SetRedirectDrives(redirectDrives != JNI_FALSE);
    g_virtualDeviceMgr.SetRootDir(root);
    advanced->setDeviceManager(ok ? &g_virtualDeviceMgr : nullptr);
    return ok ? JNI_TRUE : JNI_FALSE;
}

// Runs after the connection is deleted, so the drive goes after its channel.
void CleanUpDeviceManager() { g_virtualDeviceMgr.CleanUp(); }
