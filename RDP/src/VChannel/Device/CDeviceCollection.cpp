// CDeviceCollection: the device table.
#include "VChannel/Device/CDeviceCollection.h"

#include "VChannel/Device/IVDevice.h"

namespace RDP {

// The caller holds m_lock. Doubling starts from the constructor's 16 slots, so id 40 takes the
// table to 32 and then 64. The highest id let through, 1048575, ends at exactly kMaxCapacity.
bool CDeviceCollection::ExpandCollection(unsigned id) {
    if (id >= kMaxCapacity) return false;
    size_t capacity = m_slots.size();
    while (capacity <= id) capacity *= 2;
    m_slots.resize(capacity, nullptr);
    return true;
}

int CDeviceCollection::Add(IVDevice& device) {
    std::lock_guard<std::mutex> lock(m_lock);
    const unsigned id = device.GetID();
    if (id >= m_slots.size() && !ExpandCollection(id)) return 0;
    if (m_slots[id]) return 0;
    m_slots[id] = &device;
    return 1;
}

int CDeviceCollection::Remove(unsigned id) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (id >= m_slots.size() || !m_slots[id]) return 0;
    m_slots[id] = nullptr;
    return 1;
}

IVDevice* CDeviceCollection::Get(unsigned id) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return id < m_slots.size() ? m_slots[id] : nullptr;
}

unsigned CDeviceCollection::Capacity() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<unsigned>(m_slots.size());
}

// The lock ends with the copy, so callers can run device methods without holding it. A device
// removed afterwards is still in the caller's copy, and keeping it alive is up to the caller.
std::vector<IVDevice*> CDeviceCollection::Devices() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<IVDevice*> devices;
    for (IVDevice* d : m_slots) {
        if (d) devices.push_back(d);
    }
    return devices;
}

}  // namespace RDP
