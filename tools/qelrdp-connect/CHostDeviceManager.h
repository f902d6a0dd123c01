#pragma once
// The driver's device manager: shares one local directory as a drive under the DOS name given,
// the way the phone shares its storage, so the whole drive path runs on a host.
//
// Threads: as the engine's device manager: RegisterDevices on "rdpdr_loop".
#include <memory>
#include <string>

#include "VChannel/Device/IVirtualDevice.h"
#include "VChannel/Drive/IFileSystem.h"

namespace QelTools {

class CHostDrive : public RDP::IFileSystem {
public:
    CHostDrive(RDP::IVirtualDevice* manager, const std::string& root, const std::string& dosName)
        : IFileSystem(manager, RDP::RdpString(root.c_str())), m_dosName(dosName) {}
    int SerializeInfo(RdpBuffer* cursor, unsigned* size) override {
        return RDP::WriteDriveAnnounce(cursor, size, GetID(), m_dosName.c_str());
    }

private:
    std::string m_dosName;
};

class CHostDeviceManager : public RDP::IVirtualDevice {
public:
    CHostDeviceManager(const std::string& root, const std::string& dosName) : m_root(root), m_dosName(dosName) {}
    // The drive is made once and kept across reconnections in place.
    void RegisterDevices() override {
        if (m_drive) return;
        m_drive.reset(new CHostDrive(this, m_root, m_dosName));
        ConnectDevice(m_drive.get());
    }

private:
    std::string m_root;
    std::string m_dosName;
    std::unique_ptr<CHostDrive> m_drive;
};

}  // namespace QelTools
