#pragma once
// CThreadLock: one non-recursive POSIX mutex with default attributes, and the thread that holds it.
// Its address is the mutex's.
//
// g_DrawingLock keeps the renderer's writes to the desktop Bitmap and the Java side's reads
// apart: the surface holds it for one drawing operation at a time on the graphics thread, the
// Java side through the natives lock and unlock while it reads the Bitmap or replaces it. The owner
// lets setDesktopImage run inside the Java side's lock without taking it a second time, and turns
// a second lock on one thread (which would never return) and an unlock by a thread that does not
// hold it into error results.
//
// Threads: any thread.
#include <pthread.h>

#include <atomic>
#include <cerrno>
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
    // Only the owner can see itself here: no other thread writes its id.
    bool HeldByCaller() const { return m_owner.load() == std::this_thread::get_id(); }

private:
    pthread_mutex_t m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

extern CThreadLock g_DrawingLock;
