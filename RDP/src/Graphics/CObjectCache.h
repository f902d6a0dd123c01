#pragma once
// CObjectCache: a fixed number of slots of platform objects. The cache owns what it is given, also
// what it cannot keep: an object offered for a slot that does not exist is disposed of at once.
// Thread: the graphics thread, or the receive thread while the event loops are paused; no locks.
#include <memory>

#include "Graphics/INativeObject.h"

namespace RDP {

class CObjectCache {
public:
    // More slots than this are refused: the server's cache sizes are 16-bit.
    static constexpr unsigned kMaxSlots = 0x10000;

    explicit CObjectCache(unsigned n);
    virtual ~CObjectCache();
    CObjectCache(const CObjectCache&) = delete;
    CObjectCache& operator=(const CObjectCache&) = delete;

    // Takes ownership of obj. The slot's previous object is disposed of; setting the object that is
    // already in the slot changes nothing. An index of count or more disposes of obj.
    void Set(unsigned index, INativeObject* obj);
    // The slot's object (still owned by the cache), or null for an empty slot or a bad index.
    INativeObject* Get(unsigned index) const;
    // Disposes of every object, then makes n empty slots (none when n is too large or the memory is
    // not there).
    void ResetCacheSize(unsigned n);
    unsigned getCount() const { return m_count; }

private:
    unsigned m_count = 0;
    std::unique_ptr<INativeObject*[]> m_slots;
};

}  // namespace RDP
