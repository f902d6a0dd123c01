#pragma once
// A byte count that several buffers share, with a ceiling: a producer takes bytes before it
// reserves memory and the buffer gives them back when it is deleted, whichever thread that happens
// on. Received channel messages draw on one such budget, from the first chunk of their reassembly
// until the event loop that handles them lets go of the buffer.
//
// Threads: Take on the producer thread (the receive thread); Give on any thread, possibly under an
// event loop's mutex: lock order loop mutex, then the budget's. The budget's mutex is a leaf: nothing
// else is called while it is held, and Take waits on it with a deadline only.
#include <cstddef>
#include <cstdint>

#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"

namespace RDP {
namespace Utils {

class CByteBudget {
public:
    // waitMs: how long Take waits for others to give bytes back before it refuses.
    CByteBudget(uint32_t limit, unsigned waitMs);
    CByteBudget(const CByteBudget&) = delete;
    CByteBudget& operator=(const CByteBudget&) = delete;

    // Takes at least `least` and at most `most` bytes, as many as fit under the limit, waiting up to
    // the wait time for bytes to be given back while not even `least` fits. The bytes taken; 0 when
    // `least` did not fit in time (or was 0).
    size_t Take(size_t least, size_t most);
    // Returns bytes taken earlier.
    void Give(size_t n);

    uint32_t getLimit() const { return m_limit; }
    uint32_t getInUse() const;
    // The most that was in use at once since construction (tests read it).
    uint32_t getPeak() const;

private:
    mutable PAL::CRdpMutex m_mutex;
    PAL::CRdpConditionVar m_given;  // bytes came back
    uint32_t m_inUse QEL_GUARDED_BY(m_mutex) = 0;
    uint32_t m_peak QEL_GUARDED_BY(m_mutex) = 0;
    const uint32_t m_limit;
    const unsigned m_waitMs;
};

}  // namespace Utils
}  // namespace RDP
