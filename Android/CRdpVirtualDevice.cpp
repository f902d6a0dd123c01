#include "Android/CRdpVirtualDevice.h"

#include "Android/AndroidString.h"
#include "Android/BindingLog.h"
#include "Android/JNIHelpers.h"
#include "VChannel/Device/CDeviceVChannel.h"

namespace RDP {

CRdpVirtualDevice::CRdpVirtualDevice() : m_peer(nullptr, 0) {}

CRdpVirtualDevice::~CRdpVirtualDevice() {
    // At process exit the VM may be gone: the drive is let go of, the Java reference with the VM.
    m_drive.reset();
}

bool CRdpVirtualDevice::SetInstance(jobject manager) {
    CleanUp();
    return m_peer.Set(GetEnv(), manager);
}

void CRdpVirtualDevice::SetRootDir(jobject root) {
    JNIEnv* env = GetEnv();
    if (!env) return;
    AndroidString text(env, root);
    m_root.setFromPlatformString(&text);
}

void CRdpVirtualDevice::RegisterDevices() {
    BindingLogInfo("Registering redirected drives");
    if (m_registered) {
        BindingLogInfo("Skip devices already performed registration");
        return;
    }
    m_registered = true;
    RegisterPrinters();
    RegisterDrives();
}

int CRdpVirtualDevice::RegisterDrives() {
    if (!m_redirectDrives) return 0;
    BindingLogInfo(" CRdpVirtualDevice :: RegisterDrives");
    m_drive.reset(new CRdpFilesystem(this, m_root));
    return ConnectDevice(m_drive.get());
}

void CRdpVirtualDevice::CleanUp() {
    if (m_drive) {
        // Out of the table first, so that no request reaches the drive once it is gone.
        if (VChannel::CDeviceVChannel* channel = getChannel()) channel->DisconnectDevice(m_drive.get());
        m_drive.reset();
    }
    m_registered = false;
    m_peer.Clear(GetEnv());
}

}  // namespace RDP
