#pragma once
// CThreadLock: one non-recursive lock, the thread that holds it and what that thread took it for.
//
// g_DrawingLock keeps the renderer's writes to the desktop Bitmap and the Java side's reads
// apart: the surface holds it for one drawing operation at a time on the graphics thread, the
// Java side through the natives lock and unlock while it reads the Bitmap or replaces it. The owner
// lets setDesktopImage run inside the Java side's lock without taking it a second time, and turns
// a second lock on one thread (which would never return) and an unlock by a thread that does not
// hold it into error results.
//
// A teardown (LockUntil) waits only until a deadline, as the Java side may hold the lock for as long
// as it likes; it is served ahead of Lock: from the moment one waits, new Lock calls wait behind it,
// so a drawer that takes the lock again at once after each unlock cannot keep it out for longer than
// one hold. A Lock caller waits behind it at most until the teardown's deadline (then the teardown
// gives up) and its reset. What the holder itself waits for comes first: a teardown waiting then gives
// up at once (GiveWayToHolder).
//
// The renderer takes the lock for every drawing operation, so a lock and unlock that find nobody
// else about change one word each and read no clock; the rest (waiting, the holder's hold time,
// the teardowns' turn) is kept under a mutex of its own, which only a thread that has to wait, or
// that releases the lock to one, ever takes.
//
// Threads: any thread.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "PAL/ThreadSafety.h"

class QEL_CAPABILITY("mutex") CThreadLock {
public:
    using Clock = std::chrono::steady_clock;

    CThreadLock();
    CThreadLock(const CThreadLock&) = delete;
    CThreadLock& operator=(const CThreadLock&) = delete;

    // 0 once held; EDEADLK (nothing locked) when the calling thread holds it already. holder names
    // what takes it, for a teardown's refusal (a literal: it is kept, not copied). With `cancel`, a
    // wait for another holder ends with ECANCELED (nothing locked) once *cancel is true and
    // WakeWaiters was called: the way out of the session's own threads when the session ends while
    // the Java side holds the lock.
    int Lock(const char* holder, const std::atomic<bool>* cancel = nullptr) QEL_ACQUIRE() {
        return Acquire(holder, cancel, nullptr);
    }
    // As Lock, for a hold that the calling thread's name tells apart (the Java side's lock(), whose
    // threads are the application's): a refusal names the thread too.
    int LockNamed(const char* holder, const std::atomic<bool>* cancel = nullptr) QEL_ACQUIRE();
    // Wakes every waiting Lock, so that one whose cancel flag was set gives up.
    void WakeWaiters();
    // 0 once released; EPERM (nothing changed) when the calling thread does not hold it.
    int Unlock() QEL_RELEASE() {
        if (!HeldByCaller()) return EPERM;
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        unsigned word = kHeld;
        if (!m_word.compare_exchange_strong(word, 0, std::memory_order_release, std::memory_order_relaxed))
            UnlockSlow();
        return 0;
    }
    // As Lock, served ahead of Lock, but ETIMEDOUT (nothing locked) when another thread still holds it
    // at deadline, EBUSY when its holder gives way to its own teardown; heldBy then says what held it.
    int LockUntil(Clock::time_point deadline, const char* holder, char* heldBy = nullptr, size_t size = 0)
        QEL_NO_THREAD_SAFETY_ANALYSIS;
    // Only the owner can see itself here: no other thread writes its id.
    bool HeldByCaller() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // The holder is about to wait for what a teardown waiting in LockUntil holds (the session, the
    // set-up lock, its native's scope): that one gives up at once instead of at its deadline, and so
    // does any until the holder says otherwise or unlocks.
    void GiveWayToHolder(bool giveWay);

private:
    friend struct CThreadLockTestAccess;

    // m_word's bits. Anything but kHeld alone sends Lock and Unlock to the mutex.
    enum : unsigned {
        kHeld = 1,
        kWaiters = 2,      // a thread may wait on m_changed: the next unlock signals
        kTeardown = 4,     // a teardown waits in LockUntil: Lock waits behind it
        kHolderWaits = 8,  // GiveWayToHolder(true)
    };

    // Lock's way: inline, as the renderer takes the lock for every drawing operation.
    int Acquire(const char* holder, const std::atomic<bool>* cancel, const uint32_t* name)
        QEL_NO_THREAD_SAFETY_ANALYSIS {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) return EDEADLK;
        unsigned word = 0;
        if (!m_word.compare_exchange_strong(word, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return LockSlow(holder, cancel, self, name);
        Took(holder, self, name);
        return 0;
    }
    int LockSlow(const char* holder, const std::atomic<bool>* cancel, std::thread::id self, const uint32_t* name)
        QEL_NO_THREAD_SAFETY_ANALYSIS;
    void UnlockSlow();
    // LockUntil's two steps: its turn ahead of Lock, then the wait for the lock itself.
    void QueueTeardown();
    int LockQueued(Clock::time_point deadline, const char* holder, char* heldBy, size_t size);
    void EndTeardown() QEL_REQUIRES(m_state);
    // Marks a wait about to begin; false when the lock changed meanwhile (check again).
    bool AnnounceWait(unsigned block) QEL_REQUIRES(m_state);
    // The calling thread holds it now, for holder; name is its thread's name as ThreadName gives it, or null.
    void Took(const char* holder, std::thread::id self, const uint32_t* name) {
        m_holder.store(holder, std::memory_order_relaxed);
        if (name) {
            for (size_t i = 0; i < 4; ++i) m_holderThread[i].store(name[i], std::memory_order_relaxed);
        } else {
            m_holderThread[0].store(0, std::memory_order_relaxed);
        }
        // Last: a thread that sees this id sees the record above complete.
        m_owner.store(self, std::memory_order_release);
    }
    // The calling thread's name, 15 characters and a zero, as four words.
    static const uint32_t* ThreadName();
    // `lock() on thread "name", held for N ms`, or "nothing" when free.
    void DescribeHolder(char* out, size_t size) const QEL_REQUIRES(m_state);

    std::atomic<unsigned> m_word{0};
    std::atomic<std::thread::id> m_owner{};
    // What the holder took it for; written by the holder alone, read by a teardown that gives up.
    std::atomic<const char*> m_holder{""};
    std::atomic<uint32_t> m_holderThread[4] = {};  // its thread's name, or empty

    mutable RDP::PAL::CRdpMutex m_state;
    RDP::PAL::CRdpConditionVar m_changed;
    int m_teardowns QEL_GUARDED_BY(m_state) = 0;  // waiting in LockUntil: kTeardown while above 0
    // When a thread first had to wait for the present hold: it is read only then.
    bool m_sinceKnown QEL_GUARDED_BY(m_state) = false;
    Clock::time_point m_since QEL_GUARDED_BY(m_state);
};

// The lock held for a scope, by this object or, when the calling thread holds it already, by the
// caller (who is then not made to wait for itself); held() is false when the deadline came first,
// and heldBy() then says what held it.
class CThreadLockHold {
public:
    CThreadLockHold(CThreadLock& lock, CThreadLock::Clock::time_point deadline, const char* holder);
    ~CThreadLockHold();
    CThreadLockHold(const CThreadLockHold&) = delete;
    CThreadLockHold& operator=(const CThreadLockHold&) = delete;
    bool held() const { return m_held; }
    const char* heldBy() const { return m_heldBy; }

private:
    CThreadLock& m_lock;
    bool m_owned = false;
    bool m_held = false;
    char m_heldBy[96] = {};
};

extern CThreadLock g_DrawingLock;
