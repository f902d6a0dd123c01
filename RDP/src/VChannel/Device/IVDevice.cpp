// IVDevice: device ids.
#include "VChannel/Device/IVDevice.h"

namespace RDP {

std::atomic<uint32_t> IVDevice::sDeviceCount{0};

IVDevice::IVDevice() : m_deviceId(sDeviceCount.fetch_add(1)) {}

}  // namespace RDP
