/*
 * Shares one byte limit among several producers. Take waits while the smallest amount asked for
 * does not fit, Give returns bytes and wakes the waiters, and Stop ends waiting until Restart. The
 * count in use never passes the limit, so the unsigned subtraction in Take cannot wrap.
 */
#include "Utils/CByteBudget.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpInvariant.h"
#include "PAL/RdpTime.h"

namespace RDP {
namespace Utils {

CByteBudget::CByteBudget(uint32_t limit, unsigned waitMs) : m_given(m_mutex), m_limit(limit), m_waitMs(waitMs) {}

size_t CByteBudget::Take(size_t least, size_t most) {
    if (least == 0 || least > m_limit) return 0;
    PAL::CRdpAutoLock lock(m_mutex);
    const uint64_t start = GetTimeInMilliseconds();
    while (least > m_limit - m_inUse) {
        if (m_stopped) return 0;
        // Measured from the start of the call, so a wake-up that frees too little does not renew
        // the wait.
        const uint64_t elapsed = GetTimeInMilliseconds() - start;
        if (elapsed >= m_waitMs) return 0;
        ++m_waiting;
        m_given.Wait(static_cast<unsigned>(m_waitMs - elapsed));
        --m_waiting;
    }
    const size_t room = m_limit - m_inUse;
    // With a limit of 100 and 70 in use, Take(20, 50) gets 30 and Take(20, 25) gets 25; a most
    // below least counts as least.
    const size_t taken = most < least ? least : (most < room ? most : room);
    m_inUse += static_cast<uint32_t>(taken);
    if (m_inUse > m_peak) m_peak = m_inUse;
    return taken;
}

void CByteBudget::Give(size_t n) {
    if (n == 0) return;
    PAL::CRdpAutoLock lock(m_mutex);
    if (!QEL_INVARIANT(n <= m_inUse, "more bytes given back than were taken")) n = m_inUse;
    m_inUse -= static_cast<uint32_t>(n);
    m_given.SignalAll();
}

void CByteBudget::Stop() {
    PAL::CRdpAutoLock lock(m_mutex);
    m_stopped = true;
    m_given.SignalAll();
}

void CByteBudget::Restart() {
    PAL::CRdpAutoLock lock(m_mutex);
    m_stopped = false;
}

bool CByteBudget::isStopped() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_stopped;
}

uint32_t CByteBudget::getInUse() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_inUse;
}

uint32_t CByteBudget::getPeak() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_peak;
}

unsigned CByteBudget::getWaiting() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_waiting;
}

}  // namespace Utils
}  // namespace RDP
