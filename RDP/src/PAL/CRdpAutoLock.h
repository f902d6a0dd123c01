#pragma once
// Holds a CRdpMutex for the lifetime of a scope, so no early return leaves it locked.
//
// Threads: lives on the stack of the thread that locked.
#include "PAL/CRdpMutex.h"

namespace RDP {
namespace PAL {

class QEL_SCOPED_CAPABILITY CRdpAutoLock {
public:
    explicit CRdpAutoLock(CRdpMutex& mutex) QEL_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CRdpAutoLock() QEL_RELEASE() { m_mutex.Unlock(); }
    CRdpAutoLock(const CRdpAutoLock&) = delete;
    CRdpAutoLock& operator=(const CRdpAutoLock&) = delete;

private:
    CRdpMutex& m_mutex;
};

// The reverse: drops a held CRdpMutex for the lifetime of a scope (a handler that must run unlocked)
// and takes it again on every way out.
class QEL_SCOPED_CAPABILITY CRdpAutoUnlock {
public:
    explicit CRdpAutoUnlock(CRdpMutex& mutex) QEL_RELEASE(mutex) : m_mutex(mutex) { m_mutex.Unlock(); }
    // The analysis reads a scope's destructor as its end, whatever it does: RELEASE here is right.
    ~CRdpAutoUnlock() QEL_RELEASE() { m_mutex.Lock(); }
    CRdpAutoUnlock(const CRdpAutoUnlock&) = delete;
    CRdpAutoUnlock& operator=(const CRdpAutoUnlock&) = delete;

private:
    CRdpMutex& m_mutex;
};

}  // namespace PAL
}  // namespace RDP
