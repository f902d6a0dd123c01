#pragma once
// CDeviceCollection: the channel's devices indexed by device id. It does not own the devices.
//
// Threads: any thread, under the collection's own lock (devices are registered on "rdpdr_loop" and
// removed from platform threads).
#include <cstdint>
#include <mutex>
#include <vector>

namespace RDP {

class IVDevice;

class CDeviceCollection {
public:
    CDeviceCollection() : m_slots(kInitialCapacity, nullptr) {}

    // 1 when stored; 0 when the device's id is taken (the table is unchanged).
    int Add(IVDevice& device);
    // 1 when the slot held a device; 0 when it was free or out of range.
    int Remove(unsigned id);
    // The device in that slot, or null.
    IVDevice* Get(unsigned id) const;
    unsigned Capacity() const;
    // A snapshot of the devices in id order.
    std::vector<IVDevice*> Devices() const;

private:
    static const unsigned kInitialCapacity = 16;
    // Doubles the table until it holds slot id; false when that would take more than kMaxCapacity.
    bool ExpandCollection(unsigned id);
    static const unsigned kMaxCapacity = 1u << 20;

    mutable std::mutex m_lock;
    std::vector<IVDevice*> m_slots;  // guarded by m_lock
};

}  // namespace RDP
