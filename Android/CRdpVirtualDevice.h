#pragma once
// CRdpVirtualDevice: the phone's device manager. It redirects at most one device, a drive over the
// directory the Java side chooses; printers are never redirected. One exists per process
// (g_virtualDeviceMgr); the Java side configures it before connecting (setDeviceManager) and the
// cleanUp native clears it.
//
// The manager owns its drive. A drive is created at the first registration after a clean-up and
// kept across reconnections in place; CleanUp takes it out of the channel's table (closing what
// the server had open) and deletes it, so replaced drives do not pile up.
//
// Threads: SetInstance, the setters and CleanUp on Java threads, while no connection runs;
// RegisterDevices and the drive's requests on "rdpdr_loop".
#include <jni.h>

#include <memory>

#include "Android/CJavaPeer.h"
#include "Android/CRdpFilesystem.h"
#include "VChannel/Device/IVirtualDevice.h"

namespace RDP {

class CRdpVirtualDevice : public IVirtualDevice {
public:
    CRdpVirtualDevice();
    ~CRdpVirtualDevice() override;

    // CleanUp, then keeps the Java device manager. False when there is no VM or no object.
    bool SetInstance(jobject manager);
    // The drive's root: the text of a Java AndroidString.
    void SetRootDir(jobject root);
    void SetRootDir(const RdpString& root) { m_root = root; }
    const RdpString& getRootDir() const { return m_root; }
    void SetRedirectDrives(bool on) { m_redirectDrives = on; }
    void SetRedirectPrinters(bool on) { m_redirectPrinters = on; }

    // Creates the devices once per clean-up: the drive, when drives are redirected.
    void RegisterDevices() override;
    void RegisterPrinters() {}
    int RegisterDrives();
    // Forgets and deletes the drive (out of the channel's table first), clears the registration
    // and drops the Java manager.
    void CleanUp();

    CRdpFilesystem* getDrive() const { return m_drive.get(); }
    bool isRegistered() const { return m_registered; }

private:
    CJavaPeer m_peer;
    RdpString m_root;
    std::unique_ptr<CRdpFilesystem> m_drive;
    bool m_registered = false;
    bool m_redirectPrinters = false;
    bool m_redirectDrives = false;
};

}  // namespace RDP

extern RDP::CRdpVirtualDevice g_virtualDeviceMgr;
