#pragma once
// CThreadLock: one non-recursive POSIX mutex with default attributes, and the thread that holds it.
// Its address is the mutex's.
//
// g_DrawingLock keeps the renderer's writes to the desktop Bitmap and the Java side's reads
// apart: the surface holds it for one drawing operation at a time on the graphics thread, the
// Java side through the natives lock and unlock while it reads the Bitmap or replaces it. The owner
// lets setDesktopImage run inside the Java side's lock without taking it a second time, and turns
// a second lock on one thread (which would never return) and an unlock by a thread that does not
// hold it into error results. A thread that holds another lock waits for it only until a deadline
// (LockUntil, CThreadLockHold): the Java side may hold it for as long as it likes.
//
// Threads: any thread.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "PAL/ThreadSafety.h"

class QEL_CAPABILITY("mutex") CThreadLock {
public:
    CThreadLock() { pthread_mutex_init(&m_mutex, nullptr); }
    ~CThreadLock() { pthread_mutex_destroy(&m_mutex); }
    CThreadLock(const CThreadLock&) = delete;
    CThreadLock& operator=(const CThreadLock&) = delete;

    // 0 once held; EDEADLK (nothing locked) when the calling thread holds it already.
    int Lock() QEL_ACQUIRE() {
        if (HeldByCaller()) return EDEADLK;
        const int rc = pthread_mutex_lock(&m_mutex);
        if (rc == 0) m_owner = std::this_thread::get_id();
        return rc;
    }
    // 0 once released; EPERM (nothing changed) when the calling thread does not hold it.
    int Unlock() QEL_RELEASE() {
        if (!HeldByCaller()) return EPERM;
        m_owner = std::thread::id();
        return pthread_mutex_unlock(&m_mutex);
    }
    // As Lock, but ETIMEDOUT (nothing locked) when another thread still holds it at deadline. It
    // polls: a timed wait on the mutex would follow the wall clock, and this waits only in a teardown.
    int LockUntil(std::chrono::steady_clock::time_point deadline) QEL_NO_THREAD_SAFETY_ANALYSIS {
        if (HeldByCaller()) return EDEADLK;
        for (;;) {
            const int rc = pthread_mutex_trylock(&m_mutex);
            if (rc == 0) {
                m_owner = std::this_thread::get_id();
                return 0;
            }
            if (rc != EBUSY) return rc;
            if (std::chrono::steady_clock::now() >= deadline) return ETIMEDOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Only the owner can see itself here: no other thread writes its id.
    bool HeldByCaller() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    pthread_mutex_t m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

// The lock held for a scope, by this object or, when the calling thread holds it already, by the
// caller (who is then not made to wait for itself); held() is false when the deadline came first.
class CThreadLockHold {
public:
    CThreadLockHold(CThreadLock& lock, std::chrono::steady_clock::time_point deadline) : m_lock(lock) {
        m_held = lock.HeldByCaller() || (m_owned = lock.LockUntil(deadline) == 0);
    }
    ~CThreadLockHold() QEL_NO_THREAD_SAFETY_ANALYSIS {
        if (m_owned) m_lock.Unlock();
    }
    CThreadLockHold(const CThreadLockHold&) = delete;
    CThreadLockHold& operator=(const CThreadLockHold&) = delete;
    bool held() const { return m_held; }

private:
    CThreadLock& m_lock;
    bool m_owned = false;
    bool m_held = false;
};

extern CThreadLock g_DrawingLock;
