#pragma once
// A condition variable bound to one CRdpMutex. Timed waits run on the monotonic clock, so setting
// the device's clock neither stretches nor cuts them short. Once destroyed (Destroy() or the
// destructor), Signal, SignalAll and Wait return at once: a late signal from a dying owner is harmless.
//
// Threads: any thread; Wait is called with the bound mutex held and returns with it held again.
#include <pthread.h>
#include <time.h>

namespace RDP {
namespace PAL {

class CRdpMutex;

class CRdpConditionVar {
public:
    // Waits without a time limit.
    static const unsigned kInfinite = 0xFFFFFFFFu;

    explicit CRdpConditionVar(CRdpMutex& bound);
    ~CRdpConditionVar();
    CRdpConditionVar(const CRdpConditionVar&) = delete;
    CRdpConditionVar& operator=(const CRdpConditionVar&) = delete;

    void Signal();
    void SignalAll();
    // ms 0 or kInfinite waits without limit, else at most ms milliseconds. A time-out, a signal and a
    // spurious wake-up look the same: callers re-check their condition in a loop.
    void Wait(unsigned ms);
    // Releases the condition early; every later call returns at once. Idempotent.
    void Destroy();
    bool isDestroyed() const { return m_bound == nullptr; }

    // The absolute time ms milliseconds after now, normalised (nanoseconds below one second).
    static timespec DeadlineAfter(const timespec& now, unsigned ms);

private:
    CRdpMutex* m_bound;
    clockid_t m_clock;
    pthread_cond_t m_cond;
};

}  // namespace PAL
}  // namespace RDP
