/*
 * Reassembles fast-path updates in one ring and hands out the finished ones in place, without
 * copying them again. Append adds a fragment to the update being built, ReserveCurrentSection
 * closes that update into a section, and ReleaseBuffer gives the section back. Outstanding
 * sections are listed from oldest to youngest, and their bytes are not overwritten or moved.
 * Append therefore blocks until a contiguous piece of the ring is free, or until Stop. The ring,
 * the cursor and the list are shared under m_mutex.
 */
#include "Utils/CFastPathFragmentsBufferPool.h"

#include <cstring>
#include <new>

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpTrace.h"

namespace RDP {

unsigned CFastPathFragmentsBufferPool::RingSizeFor(unsigned maxRequestSize) {
    if (maxRequestSize == 0) return kDefaultRingSize;
    // Aims at about 1 MB, but holds at least one and at most eight of the largest requests:
    // 0x40000 gives 4 of them (1 MB), 0x10000 gives 8 (512 KB), 0x200000 gives 1 (2 MB).
    unsigned k = 0x100000 / maxRequestSize;
    if (k < 1) k = 1;
    if (k > 8) k = 8;
    const unsigned long long size = static_cast<unsigned long long>(maxRequestSize) * k;
    // The largest request a server can announce still fits; anything beyond is capped.
    return size > 0x40000000ull ? 0x40000000u : static_cast<unsigned>(size);
}

CFastPathFragmentsBufferPool::CFastPathFragmentsBufferPool(unsigned maxRequestSize)
    : m_limit(RingSizeFor(maxRequestSize)), m_released(m_mutex) {}

CFastPathFragmentsBufferPool::~CFastPathFragmentsBufferPool() {
    // Sections still outstanding lose their bytes; their buffers are freed with the ring.
    while (m_oldest) {
        CFastPathFragmentsBuffer* next = m_oldest->m_next;
        delete m_oldest;
        m_oldest = next;
    }
    m_released.Destroy();
    delete[] m_ring;
}

bool CFastPathFragmentsBufferPool::Append(const RdpReader& src, unsigned len) {
    if (!src.has(len)) return false;
    PAL::CRdpAutoLock lock(m_mutex);
    RdpBuffer* out = GetBufferWithSize_Unlocked(len);
    return out && out->out_copy(src.p, len);
}

bool CFastPathFragmentsBufferPool::Fits(unsigned len) {
    unsigned char* const end = m_ring + m_size;
    unsigned char* const w = m_cursor.out_ptr();
    const size_t partial = static_cast<size_t>(w - m_section);
    // After a wrap the free space ends at the oldest section, and the update already sits near the
    // front, so there is nowhere else to move it.
    if (m_wrapped) return static_cast<size_t>(m_oldest->m_start - w) >= len;
    if (static_cast<size_t>(end - w) >= len) return true;
    // The update moves to the ring's start, in front of the oldest outstanding section.
    const size_t need = partial + len;
    // In a 100-byte ring with one section at 60..80 and a partial update at 80..90, 15 more bytes
    // miss the tail's 10. The 25 needed fit before 60, so the update moves to 0..10 and the ring
    // counts as wrapped.
    if (m_oldest && static_cast<size_t>(m_oldest->m_start - m_ring) < need) return false;
    if (partial) {
        RdpTrace::print(8, "Moving %d bytes to the front of the fast path fragment reassembly buffer\n",
                        static_cast<int>(partial));
        std::memmove(m_ring, m_section, partial);
    }
    if (m_oldest) {
        m_wrapped = true;
        m_wrapPoint = m_section;
    }
    m_section = m_ring;
    m_cursor = RdpBuffer(m_ring + partial, end);
    return true;
}

bool CFastPathFragmentsBufferPool::Grow(uint64_t need) {
    // need is within the limit, so twice it stays far from wrapping in 64 bits.
    uint64_t size = need * 2 < kFirstReserve ? kFirstReserve : need * 2;
    // The cap cannot cut below need, which the caller has checked against the limit. A failed
    // allocation leaves the old ring and the partial update as they were.
    if (size > m_limit) size = m_limit;
    unsigned char* ring = new (std::nothrow) unsigned char[static_cast<size_t>(size)];
    if (!ring) {
        RdpTrace::print(1, "No memory for a %llu-byte fast-path reassembly ring\n", static_cast<unsigned long long>(size));
        return false;
    }
    const size_t partial = static_cast<size_t>(m_cursor.p - m_section);
    if (partial) std::memcpy(ring, m_section, partial);
    delete[] m_ring;
    m_ring = ring;
    m_size = static_cast<unsigned>(size);
    m_section = m_ring;
    m_cursor = RdpBuffer(m_ring + partial, m_ring + m_size);
    m_wrapped = false;
    m_wrapPoint = m_ring + m_size;
    return true;
}

RdpBuffer* CFastPathFragmentsBufferPool::GetBufferWithSize_Unlocked(unsigned len) {
    // Stays valid across the waits below: a release rewinds the cursor only when the update is
    // empty, and Fits and Grow carry the partial bytes along.
    const uint64_t need = static_cast<uint64_t>(m_cursor.p - m_section) + len;
    if (need > m_limit) {
        RdpTrace::print(1, "Fast-path update of %llu bytes does not fit the %u-byte reassembly ring\n",
                        static_cast<unsigned long long>(need), m_limit);
        return nullptr;
    }
    while (!m_stopped) {
        if (need > m_size) {
            // The outstanding sections are read in place: the ring moves only once they are all back.
            if (!m_oldest) {
                if (!Grow(need)) return nullptr;
                continue;
            }
        } else if (Fits(len)) {
            return &m_cursor;
        }
        // Has no deadline: only a release or Stop ends it, so the appending thread must not itself
        // hold the sections it is waiting for.
        m_released.Wait(PAL::CRdpConditionVar::kInfinite);
    }
    return nullptr;
}

CFastPathFragmentsBuffer* CFastPathFragmentsBufferPool::ReserveCurrentSection() {
    CFastPathFragmentsBuffer* buffer = new (std::nothrow) CFastPathFragmentsBuffer();
    if (!buffer) return nullptr;
    PAL::CRdpAutoLock lock(m_mutex);
    buffer->m_start = m_section;
    buffer->m_length = static_cast<unsigned>(m_cursor.p - m_section);
    // Records on which side of the wrap the section lies; Reclaim uses this to tell when the ring
    // is in order again.
    buffer->m_wrapped = m_wrapped;
    buffer->data = RdpBuffer(m_section, buffer->m_length);
    buffer->pool = this;
    if (m_youngest) m_youngest->m_next = buffer;
    else m_oldest = buffer;
    m_youngest = buffer;
    ++m_outstanding;
    m_section = m_cursor.out_ptr();
    return buffer;
}

void CFastPathFragmentsBufferPool::DiscardCurrentSection() {
    PAL::CRdpAutoLock lock(m_mutex);
    m_cursor.p = m_section;
}

void CFastPathFragmentsBufferPool::Stop() {
    PAL::CRdpAutoLock lock(m_mutex);
    // From here on Append fails even if there is room, until ResetPool finds no section
    // outstanding.
    m_stopped = true;
    m_released.SignalAll();
}

void CFastPathFragmentsBufferPool::ResetPool() {
    PAL::CRdpAutoLock lock(m_mutex);
    if (!m_oldest) {
        m_section = m_ring;
        m_cursor = RdpBuffer(m_ring, m_ring + m_size);
        m_wrapped = false;
        m_wrapPoint = m_ring + m_size;
        m_stopped = false;
    }
}

Utils::IPoolableRdpBuffer* CFastPathFragmentsBufferPool::GetBuffer(unsigned) { return nullptr; }

// Pops every released section from the oldest end; the caller deletes what comes back.
CFastPathFragmentsBuffer* CFastPathFragmentsBufferPool::Reclaim() {
    CFastPathFragmentsBuffer* freed = nullptr;
    // Sections may come back in any order, but space is freed only from the oldest on. If B is
    // released before the older A, nothing is freed until A returns, and then both go.
    while (m_oldest && m_oldest->m_released) {
        CFastPathFragmentsBuffer* done = m_oldest;
        m_oldest = done->m_next;
        if (!m_oldest) m_youngest = nullptr;
        --m_outstanding;
        done->m_next = freed;
        freed = done;
        // Once the oldest section is one written after the wrap, the ring is in order again.
        if (m_wrapped && (!m_oldest || m_oldest->m_wrapped)) {
            m_wrapped = false;
            m_wrapPoint = m_ring + m_size;
            // Old marks must go, or the next wrap would take these sections for ones written after
            // it and end too early.
            for (CFastPathFragmentsBuffer* b = m_oldest; b; b = b->m_next) b->m_wrapped = false;
        }
    }
    // A partial update keeps its place here; Fits moves it to the front later if the tail is too
    // short.
    if (!m_oldest && m_section == m_cursor.p) {
        m_section = m_ring;
        m_cursor = RdpBuffer(m_ring, m_ring + m_size);
    }
    return freed;
}

void CFastPathFragmentsBufferPool::ReleaseBuffer(Utils::IPoolableRdpBuffer* buffer) {
    if (!buffer) return;
    CFastPathFragmentsBuffer* section = static_cast<CFastPathFragmentsBuffer*>(buffer);
    CFastPathFragmentsBuffer* freed = nullptr;
    {
        PAL::CRdpAutoLock lock(m_mutex);
        // The section may outlive this call while an older one is outstanding, and a later
        // release, possibly on another thread, then deletes it.
        section->m_released = true;
        freed = Reclaim();
        m_released.SignalAll();
    }
    while (freed) {
        CFastPathFragmentsBuffer* next = freed->m_next;
        delete freed;
        freed = next;
    }
}

}  // namespace RDP
