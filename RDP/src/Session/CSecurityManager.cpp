/*
 * Both operations refuse with 0 and leave the buffer untouched, whatever level or method is set.
 */
#include "Session/CSecurityManager.h"

namespace RDP {

int CSecurityManager::Sign(RdpBuffer*, unsigned) const { return 0; }

int CSecurityManager::EncryptOutgoing(RdpBuffer*, unsigned) { return 0; }

}  // namespace RDP
