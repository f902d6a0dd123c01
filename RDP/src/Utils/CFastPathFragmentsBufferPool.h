#pragma once
// CFastPathFragmentsBufferPool: the ring in which the fragments of fast-path updates are reassembled.
// Fragment bytes are appended at the write position; on an update's last fragment the bytes written
// since the previous update become one section, handed out as a CFastPathFragmentsBuffer that goes to
// the graphics loop and comes back here when its message is done. Space is reclaimed from the oldest
// section on; an update whose fragments no longer fit before the ring's end moves to the ring's start.
//
// The ring reserves what arrives, not what the server may send: nothing at first, then, whenever
// the update under reassembly outgrows it, twice that update (at least kFirstReserve), never more
// than the size rule gives for the announced maximum. It grows only once every outstanding section
// is back (their bytes are read in place), so sections keep their order and their bytes.
//
// The outstanding sections are kept in hand-out order (a list through the buffers themselves), so a
// full ring is never mistaken for an empty one and no section is overwritten; a section released
// before an older one is reclaimed once the older ones are back. An update larger than the ring's
// limit, a failed allocation, or a ring that was stopped makes the writer fail instead of waiting
// for space that never comes.
//
// Threads: the receive thread writes (Append, GetBufferWithSize_Unlocked, ReserveCurrentSection,
// DiscardCurrentSection); any thread releases; every position is guarded by the ring's mutex, which
// the writer's wait releases. Lock order: an event loop's mutex, then the ring's.
#include <cstddef>
#include <cstdint>

#include "PAL/CRdpAutoLock.h"
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "Utils/IRdpBufferPool.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class CFastPathFragmentsBufferPool;

class CFastPathFragmentsBuffer : public Utils::IPoolableRdpBuffer {
public:
    unsigned char* getSectionStart() const { return m_start; }
    unsigned getSectionLength() const { return m_length; }

private:
    friend class CFastPathFragmentsBufferPool;
    unsigned char* m_start = nullptr;
    unsigned m_length = 0;
    CFastPathFragmentsBuffer* m_next = nullptr;  // the next younger outstanding section
    bool m_released = false;
    bool m_wrapped = false;  // written after the write position went back to the ring's start
};

class CFastPathFragmentsBufferPool : public Utils::IRdpBufferPool {
public:
    // The ring's limit when the server has announced no maximum request size (0).
    static constexpr unsigned kDefaultRingSize = 0x100000;
    // The first reservation; later ones are twice the update that outgrew the ring.
    static constexpr unsigned kFirstReserve = 4096;

    // Reserves nothing: the ring grows with the bytes written, up to RingSizeFor(maxRequestSize).
    explicit CFastPathFragmentsBufferPool(unsigned maxRequestSize);
    ~CFastPathFragmentsBufferPool() override;
    CFastPathFragmentsBufferPool(const CFastPathFragmentsBufferPool&) = delete;
    CFastPathFragmentsBufferPool& operator=(const CFastPathFragmentsBufferPool&) = delete;

    // maxRequestSize * k, k = 0x100000 / maxRequestSize clamped to 1..8; kDefaultRingSize for 0.
    static unsigned RingSizeFor(unsigned maxRequestSize);

    // The most the ring may reserve (the size rule).
    unsigned getRingSize() const { return m_limit; }
    // What it has reserved so far.
    unsigned getCapacity() const {
        PAL::CRdpAutoLock lock(m_mutex);
        return m_size;
    }
    PAL::CRdpMutex& getMutex() QEL_RETURN_CAPABILITY(m_mutex) { return m_mutex; }

    // Copies len bytes from src's p (src is not advanced) to the write position; false when they
    // cannot be had (see GetBufferWithSize_Unlocked).
    bool Append(const RdpReader& src, unsigned len);
    // With the mutex held: len contiguous free bytes at the returned cursor's p, waiting for releases
    // when needed; the caller writes there and advances p. Null when the update would outgrow the
    // ring's limit, the ring cannot grow (out of memory), or the ring was stopped.
    RdpBuffer* GetBufferWithSize_Unlocked(unsigned len) QEL_REQUIRES(m_mutex);
    // The update written since the last section as a new outstanding buffer; null when out of memory.
    CFastPathFragmentsBuffer* ReserveCurrentSection();
    // Forgets the bytes written since the last section (an update that will not be completed).
    void DiscardCurrentSection();
    // Wakes a waiting writer and makes every later write fail; releases still work.
    void Stop();
    // Back to an empty ring (keeping what it reserved); only while nothing is outstanding.
    void ResetPool();

    // Always null: buffers come only from ReserveCurrentSection.
    Utils::IPoolableRdpBuffer* GetBuffer(unsigned size) override;
    void ReleaseBuffer(Utils::IPoolableRdpBuffer* buffer) override;

    unsigned getOutstanding() const {
        PAL::CRdpAutoLock lock(m_mutex);
        return m_outstanding;
    }
    // Offsets of the positions from the ring's start, for tests and traces.
    size_t getWriteOffset() const {
        PAL::CRdpAutoLock lock(m_mutex);
        return static_cast<size_t>(m_cursor.p - m_ring);
    }
    size_t getSectionOffset() const {
        PAL::CRdpAutoLock lock(m_mutex);
        return static_cast<size_t>(m_section - m_ring);
    }

private:
    // Makes len bytes available at the write position if it can without waiting.
    bool Fits(unsigned len) QEL_REQUIRES(m_mutex);
    // With nothing outstanding: a ring of twice need bytes (within the limit), the partial update
    // moved to its start. False when memory ran out.
    bool Grow(uint64_t need) QEL_REQUIRES(m_mutex);
    CFastPathFragmentsBuffer* Reclaim() QEL_REQUIRES(m_mutex);

    const unsigned m_limit;
    unsigned char* m_ring QEL_GUARDED_BY(m_mutex) = nullptr;
    unsigned m_size QEL_GUARDED_BY(m_mutex) = 0;
    unsigned char* m_section QEL_GUARDED_BY(m_mutex) = nullptr;  // start of the update being written
    RdpBuffer m_cursor QEL_GUARDED_BY(m_mutex);                  // {write position, ring end}
    // Set while the write position is behind the oldest section (sections then end at m_wrapPoint).
    bool m_wrapped QEL_GUARDED_BY(m_mutex) = false;
    unsigned char* m_wrapPoint QEL_GUARDED_BY(m_mutex) = nullptr;
    CFastPathFragmentsBuffer* m_oldest QEL_GUARDED_BY(m_mutex) = nullptr;
    CFastPathFragmentsBuffer* m_youngest QEL_GUARDED_BY(m_mutex) = nullptr;
    unsigned m_outstanding QEL_GUARDED_BY(m_mutex) = 0;
    bool m_stopped QEL_GUARDED_BY(m_mutex) = false;
    mutable PAL::CRdpMutex m_mutex;
    PAL::CRdpConditionVar m_released;
};

}  // namespace RDP
