// The client capability record's presence marks, set at the start of every connection attempt.
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpImplSettings.h"
#include "Session/Capabilities/ClientCapabilities.h"

namespace RDP {

void CRdpConnecter::InitClientCapabilities() {
    ClientCapabilities* caps = m_clientCapabilities.get();
    if (!caps) return;
    caps->general.extraFlags = m_implSettings ? m_implSettings->getProtocolExtraFlags() : 0;
    static const unsigned kAnnounced[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 19, 26, 27, 28, 29, 30};
    for (bool& p : caps->present) p = false;
    for (unsigned type : kAnnounced) caps->present[type] = true;
}

}  // namespace RDP
