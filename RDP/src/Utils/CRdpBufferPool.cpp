/*
 * Hands out buffers from two linked lists, free and in use, whose capacities together stay within
 * a byte budget. GetBuffer tries the best-fitting free buffer, then a new one, then evicts free
 * ones or waits on m_released; when the waits run out it returns a one-off buffer outside the
 * budget. ReleaseBuffer moves a buffer back to the free list and wakes the waiters. Both lists and
 * the byte count change only under the mutex.
 */
#include "Utils/CRdpBufferPool.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpInvariant.h"
#include "PAL/RdpTime.h"
#include "PAL/RdpTrace.h"
#include "Utils/CPooledBuffer.h"
#include "Utils/CUnpooledBuffer.h"

#include <cstdint>

namespace RDP {
namespace Utils {

void CRdpBufferPool::List::PushFront(CPooledBuffer* b) {
    b->m_prev = nullptr;
    b->m_next = head;
    if (head)
        head->m_prev = b;
    else
        tail = b;
    head = b;
    ++count;
}

void CRdpBufferPool::List::PushBack(CPooledBuffer* b) {
    b->m_next = nullptr;
    b->m_prev = tail;
    if (tail)
        tail->m_next = b;
    else
        head = b;
    tail = b;
    ++count;
}

// A missing neighbour means b is at that end, so head or tail moves instead; b must be on this
// list, or the ends and count go wrong.
void CRdpBufferPool::List::Remove(CPooledBuffer* b) {
    if (b->m_prev)
        b->m_prev->m_next = b->m_next;
    else
        head = b->m_next;
    if (b->m_next)
        b->m_next->m_prev = b->m_prev;
    else
        tail = b->m_prev;
    b->m_prev = b->m_next = nullptr;
    --count;
}

void CRdpBufferPool::List::DeleteAll() {
    while (head) {
        CPooledBuffer* b = head;
        Remove(b);
        delete b;
    }
}

CRdpBufferPool::CRdpBufferPool(unsigned maxBytes) : CRdpBufferPool(maxBytes, WaitTimes()) {}

CRdpBufferPool::CRdpBufferPool(unsigned maxBytes, const WaitTimes& waits)
    : m_released(m_mutex), m_maxBytes(maxBytes), m_waits(waits) {
    // A zero wait would mean "no limit" to the condition variable.
    if (m_waits.firstMs == 0) m_waits.firstMs = 1;
    // The total covers the first wait too: firstMs 500 with totalMs 200 becomes 500 and 500.
    if (m_waits.totalMs < m_waits.firstMs) m_waits.totalMs = m_waits.firstMs;
    if (m_waits.retryMs == 0) m_waits.retryMs = 1;
}

CRdpBufferPool::~CRdpBufferPool() { DeallocBuffers(); }

bool CRdpBufferPool::Fits_unlocked(unsigned size) const {
    // Added in 64 bits, since a sum past the unsigned range would wrap and seem to fit.
    return static_cast<uint64_t>(m_allocated) + size <= m_maxBytes;
}

CPooledBuffer* CRdpBufferPool::TakeBestFit_unlocked(unsigned size) {
    CPooledBuffer* best = nullptr;
    for (CPooledBuffer* b = m_free.head; b; b = b->m_next) {
        if (b->m_capacity < size) continue;
        if (!best || b->m_capacity < best->m_capacity) best = b;  // ties: the most recently released
        if (b->m_capacity == size) break;
    }
    if (best) {
        m_free.Remove(best);
        RdpTrace::print(6, "Reusing buffer with size %u (requested = %u)", best->m_capacity, size);
    }
    return best;
}

IPoolableRdpBuffer* CRdpBufferPool::GetBuffer(unsigned size) {
    if (size > kMaxBufferSize) {
        RdpTrace::print(1, "Refusing a buffer of %u bytes (limit %u)", size, kMaxBufferSize);
        return nullptr;
    }
    if (size > m_maxBytes) {
        RdpTrace::print(6, "Allocating one-off buffer with cbSize %u", size);
        return CUnpooledBuffer::Create(size);
    }

    CPooledBuffer* buffer = nullptr;
    bool oneOff = false;
    {
        PAL::CRdpAutoLock lock(m_mutex);
        const uint64_t start = GetTimeInMilliseconds();
        uint64_t previousElapsed = 0;
        for (;;) {
            buffer = TakeBestFit_unlocked(size);
            if (buffer) break;
            if (Fits_unlocked(size)) {
                buffer = CPooledBuffer::Create(this, size);
                // The capacity is charged, not the size in use: a 4096-byte buffer later reused
                // for 1000 bytes still counts as 4096.
                if (buffer) m_allocated += size;
                else RdpTrace::print(1, "Out of memory for a pooled buffer of %u bytes", size);
                break;
            }
            // Evict free buffers of other sizes once the first wait is over, or at once when nothing is in
            // use (no release can come then).
            if ((previousElapsed >= m_waits.firstMs || m_inUse.count == 0) && m_free.count) {
                // With a budget of 1000, 900 allocated and 300 requested, 200 bytes must go. size
                // is at most m_maxBytes here, so excess never exceeds m_allocated and the cast
                // loses nothing.
                const uint64_t excess = static_cast<uint64_t>(m_allocated) + size - m_maxBytes;
                MakeSpaceForBuffer_unlocked(static_cast<unsigned>(excess));
                if (Fits_unlocked(size)) continue;
            }
            // Measured from the start of the request, so a wakeup that brings no fitting buffer
            // shortens the remaining wait instead of restarting it.
            const uint64_t elapsed = GetTimeInMilliseconds() - start;
            if (elapsed < m_waits.firstMs) {
                m_released.Wait(static_cast<unsigned>(m_waits.firstMs - elapsed));
            } else if (elapsed < m_waits.totalMs) {
                m_released.Wait(static_cast<unsigned>(m_waits.totalMs - elapsed));
            } else if (m_free.count) {
                m_released.Wait(m_waits.retryMs);
            } else {
                oneOff = true;
                break;
            }
            previousElapsed = elapsed;
        }
        if (buffer) {
            m_inUse.PushBack(buffer);
            buffer->m_inUse = true;
            buffer->Use(size);
        }
    }

    if (oneOff) {
        RdpTrace::print(6, "Allocating one-off buffer with cbSize %u", size);
        return CUnpooledBuffer::Create(size);
    }
    return buffer;
}

void CRdpBufferPool::ReleaseBuffer(IPoolableRdpBuffer* buffer) {
    if (!buffer) return;
    if (!QEL_INVARIANT(buffer->pool == this, "buffer released to a pool it does not belong to")) {
        IPoolableRdpBuffer::Release(buffer);
        return;
    }
    CPooledBuffer* pooled = static_cast<CPooledBuffer*>(buffer);
    PAL::CRdpAutoLock lock(m_mutex);
    // Unlinking a buffer that is already free would damage the ends and counts of both lists, so
    // the flag is tested under the mutex first.
    if (!QEL_INVARIANT(pooled->m_inUse, "buffer released twice")) return;
    m_inUse.Remove(pooled);
    pooled->m_inUse = false;
    // At the front it is met first by TakeBestFit_unlocked and evicted last, as eviction works
    // from the tail.
    m_free.PushFront(pooled);
    m_released.SignalAll();
}

// Whole buffers go, so more may be freed than asked: for 200 bytes, tail buffers of 150 and 100
// give 250.
unsigned CRdpBufferPool::MakeSpaceForBuffer_unlocked(unsigned bytes) {
    unsigned freed = 0;
    while (freed < bytes && m_free.tail) {
        CPooledBuffer* victim = m_free.tail;
        m_free.Remove(victim);
        m_allocated -= victim->m_capacity;
        freed += victim->m_capacity;
        delete victim;
    }
    return freed;
}

// Buffers in use are deleted too, so a pointer still held elsewhere dangles afterwards.
void CRdpBufferPool::DeallocBuffers() {
    PAL::CRdpAutoLock lock(m_mutex);
    m_free.DeleteAll();
    m_inUse.DeleteAll();
    m_allocated = 0;
}

unsigned CRdpBufferPool::getAllocatedBytes() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_allocated;
}

unsigned CRdpBufferPool::getFreeCount() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_free.count;
}

unsigned CRdpBufferPool::getInUseCount() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_inUse.count;
}

}  // namespace Utils
}  // namespace RDP
