/*
 * Copies sixteen bytes into the session's own array; null changes nothing.
 */
#include "Session/Settings/CRdpSessionSettings.h"

#include <cstring>

namespace RDP {

void CRdpSessionSettings::setArc(const unsigned char* bits) {
    if (bits) std::memcpy(m_arcRandomBits, bits, sizeof(m_arcRandomBits));
}

}  // namespace RDP
