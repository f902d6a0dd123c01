/*
 * Prepares the settings for a connection attempt: a user name without a separate domain is split
 * first, then the protocols and advanced settings are brought up to date.
 */
#include "Session/Settings/CRdpSettings.h"

namespace RDP {

void CRdpSettings::setUserFromUserDomain(const RdpString& name) {
    RdpString user(m_user);
    RdpString domain;
    RdpStringHelpers::SplitUsernameDomain(name, user, domain, m_upnSplit ? 0 : 1);
    m_user = user;
    m_domain = domain;
}

void CRdpSettings::FinaliseSettings() {
    if (m_domain.Length() == 0) {
        const RdpString typed(m_user);
        setUserFromUserDomain(typed);
    }
    m_secured.effectiveProtocols = m_secured.requestedProtocols;
    m_advanced.FinaliseSettings();
}

}  // namespace RDP
