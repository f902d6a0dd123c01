#pragma once
// A byte count that several buffers share, with a ceiling: a producer takes bytes before it
// reserves memory and the buffer gives them back when it is deleted, whichever thread that happens
// on. Received channel messages draw on one such budget, from the first chunk of their reassembly
// until the event loop that handles them lets go of the buffer. A wait for room lasts while the
// session does: once it stops, Take no longer waits and the takers waiting return at once.
//
// Threads: Take on the producer threads (the receive thread, a channel's loop keeping a copy); Give,
// Stop and isStopped on any thread, Give possibly under an event loop's mutex: lock order loop mutex,
// then the budget's. The budget's mutex is a leaf: nothing else is called while it is held, and Take
// waits on it with a deadline only.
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
    // the wait time for bytes to be given back while not even `least` fits (not at all once
    // stopped). The bytes taken; 0 when `least` did not fit in time (or was 0).
    size_t Take(size_t least, size_t most);
    // Returns bytes taken earlier.
    void Give(size_t n);
    // The session stops: every Take waiting for room returns at once, and later ones take only what
    // fits without waiting, until Restart (the next connection attempt).
    void Stop();
    void Restart();
    bool isStopped() const;

    uint32_t getLimit() const { return m_limit; }
    uint32_t getInUse() const;
    // The most that was in use at once since construction (tests read it).
    uint32_t getPeak() const;
    // How many takers wait for room now (tests read it).
    unsigned getWaiting() const;

private:
    mutable PAL::CRdpMutex m_mutex;
    PAL::CRdpConditionVar m_given;  // bytes came back
    uint32_t m_inUse QEL_GUARDED_BY(m_mutex) = 0;
    uint32_t m_peak QEL_GUARDED_BY(m_mutex) = 0;
    bool m_stopped QEL_GUARDED_BY(m_mutex) = false;
    unsigned m_waiting QEL_GUARDED_BY(m_mutex) = 0;
    const uint32_t m_limit;
    const unsigned m_waitMs;
};

}  // namespace Utils
}  // namespace RDP
