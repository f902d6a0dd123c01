// IVirtualDevice: the default senders, each forwarding to the channel.
#include "VChannel/Device/IVirtualDevice.h"

#include "VChannel/Device/CDeviceVChannel.h"

namespace RDP {

int IVirtualDevice::ConnectDevice(IVDevice* device) { return m_channel ? m_channel->ConnectDevice(device) : 0; }

// A null device is not checked here; it goes to the channel as given.
int IVirtualDevice::DisconnectDevice(IVDevice* device) {
    return m_channel ? m_channel->DisconnectDevice(device) : 0;
}

int IVirtualDevice::SendDeviceAnnounce(IVDevice* device) {
    return m_channel ? m_channel->SendDeviceAnnounce(device) : 0;
}

// Shared tail of the completion senders below. A sender puts a file id or a byte count in value,
// or leaves value 0 and gives a payload with its length in dataLength. It is private and not
// virtual, so a platform that overrides one sender leaves the path of the others unchanged.
int IVirtualDevice::Complete(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus, uint32_t value,
                             RdpBuffer* data, uint32_t dataLength, uint32_t padding) {
    if (!m_channel) return 0;
    return m_channel->SendDeviceIOCompletion(deviceId, completionId, ioStatus, value, data, dataLength, padding);
}

// The new file id travels in value. IFileSystem passes 0 here when the create failed, so the id
// means something only when ioStatus is a success.
int IVirtualDevice::SendCreateCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                         uint32_t fileId) {
    return Complete(deviceId, completionId, ioStatus, fileId, nullptr, 0, 0);
}

// Neither a value nor a payload goes back; the caller picks the padding, and IFileSystem asks for
// 1 byte.
int IVirtualDevice::SendCloseCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                        uint32_t padding) {
    return Complete(deviceId, completionId, ioStatus, 0, nullptr, 0, padding);
}

// The count goes into dataLength and value stays 0: a read that yields 10 bytes calls Complete
// with value 0, data and dataLength 10. The length must therefore match what data really holds.
int IVirtualDevice::SendReadCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                       uint32_t length, RdpBuffer* data) {
    return Complete(deviceId, completionId, ioStatus, 0, data, length, 0);
}

// The reverse of a read: the count is the answer itself, so 4096 bytes written give value 4096,
// null data and dataLength 0.
int IVirtualDevice::SendWriteCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                        uint32_t length, uint32_t padding) {
    return Complete(deviceId, completionId, ioStatus, length, nullptr, 0, padding);
}

// A control request without output passes length 0 and null data, as IFileSystem does, so data may
// be null here as long as length is 0.
int IVirtualDevice::SendControlCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                          uint32_t length, RdpBuffer* data) {
    return Complete(deviceId, completionId, ioStatus, 0, data, length, 0);
}

int IVirtualDevice::SendDriveQueryVolumeInformationCompletion(uint32_t deviceId, uint32_t completionId,
                                                              uint32_t ioStatus, uint32_t length, RdpBuffer* data) {
    return Complete(deviceId, completionId, ioStatus, 0, data, length, 0);
}

// Carries the length in value like a write, but asks for no padding, unlike
// SendDriveSetInformationCompletion.
int IVirtualDevice::SendDriveSetVolumeInformationCompletion(uint32_t deviceId, uint32_t completionId,
                                                            uint32_t ioStatus, uint32_t length) {
    return Complete(deviceId, completionId, ioStatus, length, nullptr, 0, 0);
}

int IVirtualDevice::SendDriveQueryInformationCompletion(uint32_t deviceId, uint32_t completionId,
                                                        uint32_t ioStatus, uint32_t length, RdpBuffer* data) {
    return Complete(deviceId, completionId, ioStatus, 0, data, length, 0);
}

// The padding is fixed at 1 here, so callers cannot choose it as they can for a write or a close.
int IVirtualDevice::SendDriveSetInformationCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus,
                                                      uint32_t length) {
    return Complete(deviceId, completionId, ioStatus, length, nullptr, 0, 1);
}

// Padding depends on length alone, not on ioStatus: a listing of 120 bytes gets 0, while an end of
// listing or an error without data gets 1.
int IVirtualDevice::SendDriveQueryDirectoryCompletion(uint32_t deviceId, uint32_t completionId,
                                                      uint32_t ioStatus, uint32_t length, RdpBuffer* data) {
    // An empty answer carries one padding byte after its Length.
    return Complete(deviceId, completionId, ioStatus, 0, data, length, length ? 0 : 1);
}

int IVirtualDevice::SendDriveNotifyChangeDirectoryCompletion(uint32_t deviceId, uint32_t completionId,
                                                             uint32_t ioStatus, uint32_t length, RdpBuffer* data) {
    return Complete(deviceId, completionId, ioStatus, 0, data, length, 0);
}

// A lock has no result besides its status, so value and payload are empty and only the single
// padding byte is added.
int IVirtualDevice::SendDriveLockCompletion(uint32_t deviceId, uint32_t completionId, uint32_t ioStatus) {
    return Complete(deviceId, completionId, ioStatus, 0, nullptr, 0, 1);
}

}  // namespace RDP
