#include "Android/CThreadLock.h"

#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

#include "PAL/CRdpAutoLock.h"

namespace {

using RDP::PAL::CRdpAutoLock;

// The calling thread's name, read once: the renderer takes the lock for every drawing operation.
const char* ThisThreadName() {
    thread_local char name[16] = {};
    thread_local bool known = false;
    if (!known) {
        if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) std::strcpy(name, "?");
        name[sizeof name - 1] = '\0';
        known = true;
    }
    return name;
}

}  // namespace

CThreadLock::CThreadLock() : m_changed(m_state) {}

int CThreadLock::Lock(const char* holder, const std::atomic<bool>* cancel) {
    if (HeldByCaller()) return EDEADLK;
    const char* thread = ThisThreadName();
    CRdpAutoLock state(m_state);
    if (m_held || m_urgent > 0) {
        ++m_waiting;
        while (m_held || m_urgent > 0) {
            if (cancel && cancel->load()) {
                --m_waiting;
                return ECANCELED;
            }
            m_changed.Wait(RDP::PAL::CRdpConditionVar::kInfinite);
        }
        --m_waiting;
    }
    Take(holder, thread);
    return 0;
}

int CThreadLock::Unlock() {
    if (!HeldByCaller()) return EPERM;
    CRdpAutoLock state(m_state);
    m_owner = std::thread::id();
    m_held = false;
    m_holderWaits = false;
    if (m_waiting > 0) m_changed.SignalAll();
    return 0;
}

void CThreadLock::WakeWaiters() {
    // Under the state lock: a waiter that read its flag before it was set is then inside its wait.
    CRdpAutoLock state(m_state);
    m_changed.SignalAll();
}

void CThreadLock::GiveWayToHolder(bool giveWay) {
    if (!HeldByCaller()) return;
    CRdpAutoLock state(m_state);
    m_holderWaits = giveWay;
    m_changed.SignalAll();
}

int CThreadLock::LockUntil(Clock::time_point deadline, const char* holder, char* heldBy, size_t size) {
    if (HeldByCaller()) return EDEADLK;
    const char* thread = ThisThreadName();
    CRdpAutoLock state(m_state);
    ++m_urgent;
    ++m_waiting;
    while (m_held) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || m_holderWaits) {
            --m_urgent;
            --m_waiting;
            if (heldBy && size) DescribeHolder(heldBy, size);
            // The Lock calls that waited behind this one may go on.
            m_changed.SignalAll();
            return m_holderWaits ? EBUSY : ETIMEDOUT;
        }
        m_changed.Wait(static_cast<unsigned>(left));
    }
    --m_urgent;
    --m_waiting;
    Take(holder, thread);
    return 0;
}

void CThreadLock::Take(const char* holder, const char* thread) {
    m_held = true;
    m_holder = holder;
    std::memcpy(m_holderThread, thread, sizeof m_holderThread);
    m_since = Clock::now();
    m_owner = std::this_thread::get_id();
}

void CThreadLock::DescribeHolder(char* out, size_t size) const {
    if (!m_held) {
        std::snprintf(out, size, "nothing");
        return;
    }
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_since).count();
    std::snprintf(out, size, "%s on thread \"%s\", held for %lld ms%s", m_holder, m_holderThread, ms,
                  m_holderWaits ? ", and that thread waits for this call" : "");
}

CThreadLockHold::CThreadLockHold(CThreadLock& lock, CThreadLock::Clock::time_point deadline, const char* holder)
    : m_lock(lock) {
    m_held = lock.HeldByCaller() || (m_owned = lock.LockUntil(deadline, holder, m_heldBy, sizeof m_heldBy) == 0);
}

CThreadLockHold::~CThreadLockHold() QEL_NO_THREAD_SAFETY_ANALYSIS {
    if (m_owned) m_lock.Unlock();
}
