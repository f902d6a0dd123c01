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
// Threads: any thread.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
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
    // WakeWaiters was called: the renderer's way out when the session ends while the Java side
    // holds the lock.
    int Lock(const char* holder, const std::atomic<bool>* cancel = nullptr) QEL_ACQUIRE();
    // Wakes every waiting Lock, so that one whose cancel flag was set gives up.
    void WakeWaiters();
    // 0 once released; EPERM (nothing changed) when the calling thread does not hold it.
    int Unlock() QEL_RELEASE();
    // As Lock, served ahead of Lock, but ETIMEDOUT (nothing locked) when another thread still holds it
    // at deadline, EBUSY when its holder gives way to its own teardown; heldBy then says what held it.
    int LockUntil(Clock::time_point deadline, const char* holder, char* heldBy = nullptr, size_t size = 0)
        QEL_NO_THREAD_SAFETY_ANALYSIS;
    // Only the owner can see itself here: no other thread writes its id.
    bool HeldByCaller() const { return m_owner.load() == std::this_thread::get_id(); }
    // The holder is about to wait for what a teardown waiting in LockUntil holds (the session, the
    // set-up lock, its native's scope): that one gives up at once instead of at its deadline, and so
    // does any until the holder says otherwise or unlocks.
    void GiveWayToHolder(bool giveWay);

private:
    // The calling thread holds it now, for holder.
    void Take(const char* holder, const char* thread) QEL_REQUIRES(m_state);
    // `lock() on thread "name", held for N ms`, or "nothing" when free.
    void DescribeHolder(char* out, size_t size) const QEL_REQUIRES(m_state);

    mutable RDP::PAL::CRdpMutex m_state;
    RDP::PAL::CRdpConditionVar m_changed;
    bool m_held QEL_GUARDED_BY(m_state) = false;
    int m_urgent QEL_GUARDED_BY(m_state) = 0;   // teardowns waiting in LockUntil
    int m_waiting QEL_GUARDED_BY(m_state) = 0;  // threads waiting in either: only they need a signal
    bool m_holderWaits QEL_GUARDED_BY(m_state) = false;
    const char* m_holder QEL_GUARDED_BY(m_state) = "";
    char m_holderThread[16] QEL_GUARDED_BY(m_state) = {};
    Clock::time_point m_since QEL_GUARDED_BY(m_state);
    std::atomic<std::thread::id> m_owner{};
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
