#pragma once
// The engine's lock: a plain, non-recursive POSIX mutex. A thread that locks it twice deadlocks.
//
// Threads: any thread; it is what the other classes use to share state.
#include <pthread.h>

#include "PAL/ThreadSafety.h"

namespace RDP {
namespace PAL {

class CRdpConditionVar;

class QEL_CAPABILITY("mutex") CRdpMutex {
public:
    CRdpMutex();
    ~CRdpMutex();
    CRdpMutex(const CRdpMutex&) = delete;
    CRdpMutex& operator=(const CRdpMutex&) = delete;

    // 0 on success, else the error number.
    int Lock() QEL_ACQUIRE();
    int Unlock() QEL_RELEASE();
    // True once locked; false, without waiting, when another holder has it.
    bool TryLock() QEL_TRY_ACQUIRE(true);

private:
    friend class CRdpConditionVar;
    pthread_mutex_t m_mutex;
};

}  // namespace PAL
}  // namespace RDP
