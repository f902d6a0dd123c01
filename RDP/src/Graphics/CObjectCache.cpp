/*
 * Holds owned pointers in an array guarded by m_count; construction, resizing and destruction
 * share one routine.
 */
#include "Graphics/CObjectCache.h"

#include <new>

namespace RDP {

CObjectCache::CObjectCache(unsigned n) { ResetCacheSize(n); }

CObjectCache::~CObjectCache() { ResetCacheSize(0); }

void CObjectCache::Set(unsigned index, INativeObject* obj) {
    if (index >= m_count) {
        DisposeNativeObject(obj);
        return;
    }
    INativeObject*& slot = m_slots[index];
    // Otherwise the object just stored would be disposed of while the slot still points to it.
    if (slot == obj) return;
    INativeObject* previous = slot;
    slot = obj;
    DisposeNativeObject(previous);
}

INativeObject* CObjectCache::Get(unsigned index) const { return index < m_count ? m_slots[index] : nullptr; }

void CObjectCache::ResetCacheSize(unsigned n) {
    for (unsigned i = 0; i < m_count; ++i) {
        INativeObject* obj = m_slots[i];
        m_slots[i] = nullptr;
        DisposeNativeObject(obj);
    }
    m_slots.reset();
    // Stays 0 unless the allocation succeeds, so Set and Get never index a null array.
    m_count = 0;
    if (n == 0 || n > kMaxSlots) return;
    // The trailing () nulls the slots, which Set reads before their first use.
    m_slots.reset(new (std::nothrow) INativeObject*[n]());
    if (m_slots) m_count = n;
}

}  // namespace RDP
