#include "Android/CThreadLock.h"

#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

#include "PAL/CRdpAutoLock.h"

namespace {

using RDP::PAL::CRdpAutoLock;
using std::memory_order_acquire;
using std::memory_order_relaxed;
using std::memory_order_release;

// The calling thread's name as the system keeps it, read once per thread.
struct ThreadNameRecord {
    uint32_t words[4];
    bool known;
};

__attribute__((noinline)) ThreadNameRecord* LearnThreadName(ThreadNameRecord* name) {
    char text[16] = {};
    if (prctl(PR_GET_NAME, text, 0, 0, 0) != 0) std::strcpy(text, "?");
    text[sizeof text - 1] = '\0';
    std::memcpy(name->words, text, sizeof name->words);
    name->known = true;
    return name;
}

}  // namespace

CThreadLock::CThreadLock() : m_changed(m_state) {}

const uint32_t* CThreadLock::ThreadName() {
    thread_local ThreadNameRecord record = {};
    // One look-up of the thread's storage (in a shared library each is a call into the loader): the
    // record comes back from the first use's call rather than being looked up again after it.
    ThreadNameRecord* name = &record;
    if (!name->known) name = LearnThreadName(name);
    return name->words;
}

int CThreadLock::LockNamed(const char* holder, const std::atomic<bool>* cancel) {
    return Acquire(holder, cancel, ThreadName());
}

int CThreadLock::LockSlow(const char* holder, const std::atomic<bool>* cancel, std::thread::id self,
                          const uint32_t* name) {
    {
        CRdpAutoLock state(m_state);
        for (;;) {
            unsigned word = m_word.load(memory_order_relaxed);
            if (!(word & (kHeld | kTeardown))) {
                if (m_word.compare_exchange_weak(word, word | kHeld, memory_order_acquire, memory_order_relaxed)) break;
                continue;
            }
            if (cancel && cancel->load()) return ECANCELED;
            if (AnnounceWait(kHeld | kTeardown)) m_changed.Wait(RDP::PAL::CRdpConditionVar::kInfinite);
        }
    }
    Took(holder, self, name);
    return 0;
}

void CThreadLock::UnlockSlow() {
    CRdpAutoLock state(m_state);
    const unsigned was = m_word.fetch_and(~(kHeld | kWaiters | kHolderWaits), memory_order_release);
    m_sinceKnown = false;
    if (was & kWaiters) m_changed.SignalAll();
}

bool CThreadLock::AnnounceWait(unsigned block) {
    // From here on Lock and Unlock find more than kHeld and come to the mutex this thread holds, so
    // nothing changes before the wait begins unnoticed.
    const unsigned was = m_word.fetch_or(kWaiters, memory_order_relaxed);
    if (!(was & block)) return false;
    if ((was & kHeld) && !m_sinceKnown) {
        m_since = Clock::now();
        m_sinceKnown = true;
    }
    return true;
}

void CThreadLock::WakeWaiters() {
    // Under the state lock: a waiter that read its flag before it was set is then inside its wait.
    CRdpAutoLock state(m_state);
    m_changed.SignalAll();
}

void CThreadLock::GiveWayToHolder(bool giveWay) {
    if (!HeldByCaller()) return;
    CRdpAutoLock state(m_state);
    if (!giveWay) {
        m_word.fetch_and(~kHolderWaits, memory_order_relaxed);
        return;
    }
    m_word.fetch_or(kHolderWaits, memory_order_relaxed);
    m_changed.SignalAll();
}

int CThreadLock::LockUntil(Clock::time_point deadline, const char* holder, char* heldBy, size_t size) {
    if (HeldByCaller()) return EDEADLK;
    QueueTeardown();
    return LockQueued(deadline, holder, heldBy, size);
}

void CThreadLock::QueueTeardown() {
    CRdpAutoLock state(m_state);
    if (m_teardowns++ == 0) m_word.fetch_or(kTeardown, memory_order_relaxed);
}

void CThreadLock::EndTeardown() {
    if (--m_teardowns == 0) m_word.fetch_and(~kTeardown, memory_order_relaxed);
}

int CThreadLock::LockQueued(Clock::time_point deadline, const char* holder, char* heldBy, size_t size) {
    {
        CRdpAutoLock state(m_state);
        for (;;) {
            unsigned word = m_word.load(memory_order_relaxed);
            if (!(word & kHeld)) {
                if (m_word.compare_exchange_weak(word, word | kHeld, memory_order_acquire, memory_order_relaxed)) break;
                continue;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || (word & kHolderWaits)) {
                if (heldBy && size) DescribeHolder(heldBy, size);
                EndTeardown();
                // The Lock calls that waited behind this one may go on.
                m_changed.SignalAll();
                return (word & kHolderWaits) ? EBUSY : ETIMEDOUT;
            }
            if (AnnounceWait(kHeld)) m_changed.Wait(static_cast<unsigned>(left));
        }
        EndTeardown();
    }
    Took(holder, std::this_thread::get_id(), ThreadName());
    return 0;
}

void CThreadLock::DescribeHolder(char* out, size_t size) const {
    const unsigned word = m_word.load(memory_order_relaxed);
    if (!(word & kHeld)) {
        std::snprintf(out, size, "nothing");
        return;
    }
    // Pairs with Took's last store: the record read below is the one its holder completed.
    m_owner.load(memory_order_acquire);
    uint32_t words[4];
    for (size_t i = 0; i < 4; ++i) words[i] = m_holderThread[i].load(memory_order_relaxed);
    char thread[sizeof words];
    std::memcpy(thread, words, sizeof words);
    thread[sizeof thread - 1] = '\0';
    const long long ms =
        m_sinceKnown ? std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_since).count() : 0;
    const char* holder = m_holder.load(memory_order_relaxed);
    const char* waits = (word & kHolderWaits) ? ", and that thread waits for this call" : "";
    if (thread[0]) std::snprintf(out, size, "%s on thread \"%s\", held for %lld ms%s", holder, thread, ms, waits);
    else std::snprintf(out, size, "%s, held for %lld ms%s", holder, ms, waits);
}

CThreadLockHold::CThreadLockHold(CThreadLock& lock, CThreadLock::Clock::time_point deadline, const char* holder)
    : m_lock(lock) {
    m_held = lock.HeldByCaller() || (m_owned = lock.LockUntil(deadline, holder, m_heldBy, sizeof m_heldBy) == 0);
}

CThreadLockHold::~CThreadLockHold() QEL_NO_THREAD_SAFETY_ANALYSIS {
    if (m_owned) m_lock.Unlock();
}
