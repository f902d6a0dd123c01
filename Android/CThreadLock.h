#pragma once
// CThreadLock: one non-recursive POSIX mutex with default attributes. Its address is the mutex's.
//
// g_DrawingLock keeps the renderer's writes to the desktop Bitmap and the Java side's reads
// apart: the surface holds it for one drawing operation at a time on the graphics thread, the
// Java side through the natives lock and unlock while it reads the Bitmap or replaces it.
//
// Threads: any thread; never locked twice on one thread.
#include <pthread.h>

class CThreadLock {
public:
    CThreadLock() { pthread_mutex_init(&m_mutex, nullptr); }
    ~CThreadLock() { pthread_mutex_destroy(&m_mutex); }
    CThreadLock(const CThreadLock&) = delete;
    CThreadLock& operator=(const CThreadLock&) = delete;
    int Lock() { return pthread_mutex_lock(&m_mutex); }
    int Unlock() { return pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

extern CThreadLock g_DrawingLock;
