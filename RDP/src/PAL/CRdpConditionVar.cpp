/*
 * Ties a POSIX condition to one mutex, with m_bound doubling as the life flag: null means
 * destroyed. The constructor settles the clock, and Wait turns its relative time into an absolute
 * deadline on that same clock.
 */
#include "PAL/CRdpConditionVar.h"

#include "PAL/CRdpMutex.h"

#include <cstdint>

namespace RDP {
namespace PAL {

CRdpConditionVar::CRdpConditionVar(CRdpMutex& bound) : m_bound(&bound), m_clock(CLOCK_MONOTONIC) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines are computed on whichever clock the condition really uses.
    if (pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) != 0) m_clock = CLOCK_REALTIME;
    pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
}

CRdpConditionVar::~CRdpConditionVar() { Destroy(); }

void CRdpConditionVar::Destroy() {
    // The destructor also lands here after an early Destroy(), and pthread_cond_destroy must not
    // run twice.
    if (!m_bound) return;
    m_bound = nullptr;
    pthread_cond_destroy(&m_cond);
}

void CRdpConditionVar::Signal() {
    if (m_bound) pthread_cond_signal(&m_cond);
}

void CRdpConditionVar::SignalAll() {
    if (m_bound) pthread_cond_broadcast(&m_cond);
}

void CRdpConditionVar::Wait(unsigned ms) {
    if (!m_bound) return;
    if (ms == 0 || ms == kInfinite) {
        pthread_cond_wait(&m_cond, &m_bound->m_mutex);
        return;
    }
    timespec now;
    clock_gettime(m_clock, &now);
    const timespec deadline = DeadlineAfter(now, ms);
    pthread_cond_timedwait(&m_cond, &m_bound->m_mutex, &deadline);
}

timespec CRdpConditionVar::DeadlineAfter(const timespec& now, unsigned ms) {
    // For now = 5 s 800000000 ns and ms = 1300, nsec is 1100000000, which carries one second: the
    // deadline is 7 s 100000000 ns.
    const int64_t nsec = static_cast<int64_t>(now.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
    timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000) + static_cast<time_t>(nsec / 1000000000);
    deadline.tv_nsec = static_cast<long>(nsec % 1000000000);
    return deadline;
}

}  // namespace PAL
}  // namespace RDP
