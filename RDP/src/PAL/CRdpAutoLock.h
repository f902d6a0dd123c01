#pragma once
// Holds a CRdpMutex for the lifetime of a scope, so no early return leaves it locked.
//
// Threads: lives on the stack of the thread that locked.
#include "PAL/CRdpMutex.h"

namespace RDP {
namespace PAL {

class CRdpAutoLock {
public:
    explicit CRdpAutoLock(CRdpMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CRdpAutoLock() { m_mutex.Unlock(); }
    CRdpAutoLock(const CRdpAutoLock&) = delete;
    CRdpAutoLock& operator=(const CRdpAutoLock&) = delete;

private:
    CRdpMutex& m_mutex;
};

}  // namespace PAL
}  // namespace RDP
