/*
 * Wraps one pthread mutex with default attributes that lives exactly as long as the object, which
 * must be unlocked when destroyed.
 */
#include "PAL/CRdpMutex.h"

namespace RDP {
namespace PAL {

CRdpMutex::CRdpMutex() { pthread_mutex_init(&m_mutex, nullptr); }

CRdpMutex::~CRdpMutex() { pthread_mutex_destroy(&m_mutex); }

int CRdpMutex::Lock() { return pthread_mutex_lock(&m_mutex); }

int CRdpMutex::Unlock() { return pthread_mutex_unlock(&m_mutex); }

bool CRdpMutex::TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

}  // namespace PAL
}  // namespace RDP
