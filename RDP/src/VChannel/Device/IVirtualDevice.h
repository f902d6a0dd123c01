#pragma once
// IVirtualDevice: the platform's device manager. The channel asks it to register its devices; the
// devices send their announces and I/O completions through it. Every operation has a default that
// forwards to the channel, so a platform overrides only what it changes. Without a channel the
// senders answer 0.
//
// Threads: the senders from any thread (the channel serialises them); RegisterDevices on
// "rdpdr_loop". The channel pointer is written by the channel's setPlatformManager before the
// connection starts.
#include <cstdint>

struct RdpBuffer;
struct RdpReader;

namespace RDP {

class IVDevice;
namespace VChannel {
class CDeviceVChannel;
}

class IVirtualDevice {
public:
    virtual ~IVirtualDevice() = default;

    virtual int ConnectDevice(IVDevice* device);
    virtual int DisconnectDevice(IVDevice* device);
    virtual int SendDeviceAnnounce(IVDevice* device);
    // Called at every Server Announce Request; the platform creates its devices here.
    virtual void RegisterDevices() {}

    virtual int SendCreateCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus, uint32_t fileId);
    virtual int SendCloseCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus, uint32_t padding);
    virtual int SendReadCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus, uint32_t length,
                                   RdpBuffer* data);
    virtual int SendWriteCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus, uint32_t length,
                                    uint32_t padding);
    virtual int SendControlCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus, uint32_t length,
                                      RdpBuffer* data);
    virtual int SendDriveQueryVolumeInformationCompletion(uint32_t deviceId, uint32_t completionId,
                                                          uint32_t ioStatus, uint32_t length, RdpBuffer* data);
    virtual int SendDriveSetVolumeInformationCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                                        uint32_t length);
    virtual int SendDriveQueryInformationCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                                    uint32_t length, RdpBuffer* data);
    virtual int SendDriveSetInformationCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                                  uint32_t length);
    virtual int SendDriveQueryDirectoryCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                                  uint32_t length, RdpBuffer* data);
    virtual int SendDriveNotifyChangeDirectoryCompletion(uint32_t deviceId, uint32_t completionId,
                                                         uint32_t ioStatus, uint32_t length, RdpBuffer* data);
    virtual int SendDriveLockCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus);

    VChannel::CDeviceVChannel* getChannel() const { return m_channel; }
    void setChannel(VChannel::CDeviceVChannel* channel) { m_channel = channel; }

private:
    int Complete(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus, uint32_t value, RdpBuffer* data,
                 uint32_t dataLength, uint32_t padding);

    VChannel::CDeviceVChannel* m_channel = nullptr;
};

}  // namespace RDP
