#pragma once
// Reusable buffers within a byte budget. A steady stream of PDUs reuses released buffers (best fit)
// and allocates nothing; when consumers lag and the budget is used up, GetBuffer waits for releases,
// which throttles the producer, and after the total wait hands out a one-off buffer so that a stalled
// consumer cannot block the connection for good.
//
// Threads: GetBuffer on the producer thread (the network receive thread); ReleaseBuffer on any thread
// (the event loops), possibly under an event loop's mutex: lock order loop mutex, then pool mutex. The
// pool calls nothing but memory allocation, deletion and the clock while it holds its mutex.
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "Utils/IRdpBufferPool.h"

namespace RDP {
namespace Utils {

class CPooledBuffer;

class CRdpBufferPool : public IRdpBufferPool {
public:
    // The largest buffer GetBuffer hands out, pooled or not. Requests are whole PDUs, below 64 KB:
    // channel messages of several chunks grow in buffers of their own (CGrowableBuffer) and
    // fragmented fast-path updates are reassembled in their own ring. A larger size comes only from a
    // peer's length field and is refused rather than allocated.
    static const unsigned kMaxBufferSize = 0x1000000;  // 16 MB

    // How long a request that does not fit waits: up to firstMs for a release, then (after evicting
    // free buffers) up to totalMs in all, then retryMs at a time while free buffers remain to evict.
    struct WaitTimes {
        unsigned firstMs = 500;
        unsigned totalMs = 2000;
        unsigned retryMs = 250;
    };

    explicit CRdpBufferPool(unsigned maxBytes);
    CRdpBufferPool(unsigned maxBytes, const WaitTimes& waits);  // tests shorten the waits
    ~CRdpBufferPool() override;
    CRdpBufferPool(const CRdpBufferPool&) = delete;
    CRdpBufferPool& operator=(const CRdpBufferPool&) = delete;

    // A buffer whose data range is exactly size bytes. Requests above the budget get a one-off buffer
    // (not pooled) at once. Null when size exceeds kMaxBufferSize or memory ran out: callers treat
    // null as out of memory. May block for up to the total wait when the budget is used up.
    IPoolableRdpBuffer* GetBuffer(unsigned size) override;
    // Puts a buffer of this pool at the front of the free list and wakes waiting requests. Null is
    // ignored; a buffer of another pool (or of none) is passed on to where it belongs; a second
    // release of the same buffer is ignored.
    void ReleaseBuffer(IPoolableRdpBuffer* buffer) override;
    // Deletes every buffer, free or in use. Only once no message holds one of them any more (after the
    // event loops ended).
    void DeallocBuffers();

    unsigned getMaxBytes() const { return m_maxBytes; }
    unsigned getAllocatedBytes() const;
    unsigned getFreeCount() const;
    unsigned getInUseCount() const;

protected:
    // The caller holds the pool's mutex. Deletes the least recently released free buffers until at
    // least bytes were freed or none is left; returns the bytes freed (0 for 0 bytes or no free buffer).
    unsigned MakeSpaceForBuffer_unlocked(unsigned bytes) QEL_REQUIRES(m_mutex);
    PAL::CRdpMutex& getMutex() const QEL_RETURN_CAPABILITY(m_mutex) { return m_mutex; }

private:
    // Doubly linked list through the buffers' own links.
    struct List {
        CPooledBuffer* head = nullptr;
        CPooledBuffer* tail = nullptr;
        unsigned count = 0;
        void PushFront(CPooledBuffer* b);
        void PushBack(CPooledBuffer* b);
        void Remove(CPooledBuffer* b);
        void DeleteAll();
    };

    bool Fits_unlocked(unsigned size) const QEL_REQUIRES(m_mutex);
    CPooledBuffer* TakeBestFit_unlocked(unsigned size) QEL_REQUIRES(m_mutex);

    List m_free QEL_GUARDED_BY(m_mutex);   // most recently released at the front
    List m_inUse QEL_GUARDED_BY(m_mutex);  // in hand-out order
    mutable PAL::CRdpMutex m_mutex;
    PAL::CRdpConditionVar m_released;  // signalled on every release
    unsigned m_allocated QEL_GUARDED_BY(m_mutex) = 0;  // capacities of both lists; never above m_maxBytes
    const unsigned m_maxBytes;
    WaitTimes m_waits;
};

}  // namespace Utils
}  // namespace RDP
