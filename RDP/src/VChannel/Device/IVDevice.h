#pragma once
// IVDevice: one redirected device: its id (also its slot in the channel's device table), whether
// the server accepted it, its announce record and one handler per kind of I/O request. A device
// answers a request through its manager's completion senders, on the calling thread or later.
//
// Threads: handlers on "rdpdr_loop"; the id counter and the connected flag are atomics, read and
// written from any thread.
#include <atomic>
#include <cstdint>

#include "Utils/RdpBuffer.h"
#include "VChannel/Device/DeviceRequests.h"

namespace RDP {

class IVDevice {
public:
    IVDevice();
    virtual ~IVDevice() = default;
    IVDevice(const IVDevice&) = delete;
    IVDevice& operator=(const IVDevice&) = delete;

    uint32_t GetID() const { return m_deviceId; }
    int IsConnected() const { return m_connected.load(); }
    void SetConnected(int connected) { m_connected = connected ? 1 : 0; }

    // Non-zero for a device announced before the user has logged on.
    virtual int ShouldBeConnectendBeforeUserLogin() { return 0; }
    // Writes one DEVICE_ANNOUNCE record at cursor->p (not advanced); *size holds the bytes there on
    // entry and the bytes written on return. 0 when it cannot be written.
    virtual int SerializeInfo(RdpBuffer* cursor, unsigned* size) = 0;
    // Called when the connection that knew this device ends (disconnect, reconnect in place):
    // whatever the server had open is closed.
    virtual void OnConnectionReset() {}

    virtual void CreateWithRequest(const tagDR_CREATE_REQ&, RdpReader*) {}
    virtual void CloseWithRequest(const tagDR_CLOSE_REQ&) {}
    virtual void ReadWithRequest(const tagDR_READ_REQ&) {}
    virtual void WriteWithRequest(const tagDR_WRITE_REQ&, RdpReader*) {}
    virtual void QueryDirectoryWithRequest(const tagDR_DRIVE_QUERY_DIRECTORY_REQ&, RdpReader*) {}
    virtual void NotifyDirectoryChangeWithRequest(const tagDR_DRIVE_NOTIFY_CHANGE_DIRECTORY_REQ&) {}
    virtual void QueryInformationWithRequest(const tagDR_DRIVE_QUERY_INFORMATION_REQ&) {}
    virtual void SetInformationWithRequest(const tagDR_DRIVE_SET_INFORMATION_REQ&, RdpReader*) {}
    virtual void QueryVolumeInformationWithRequest(const tagDR_DRIVE_QUERY_VOLUME_INFORMATION_REQ&) {}
    virtual void SetVolumeInformationWithRequest(const tagDR_DRIVE_SET_VOLUME_INFORMATION_REQ&) {}
    virtual void DeviceControlWithRequest(const tagDR_CONTROL_REQ&) {}
    virtual void DeviceLockWithRequest(const tagDR_DRIVE_LOCK_REQ&) {}

    // Ids are never reused within the process; the first device gets 0.
    static std::atomic<uint32_t> sDeviceCount;

private:
    std::atomic<int> m_connected{0};
    const uint32_t m_deviceId;
};

}  // namespace RDP
