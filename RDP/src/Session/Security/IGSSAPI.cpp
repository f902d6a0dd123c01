/*
 * Creates an NTLM context for the one package number it knows and yields null for others.
 */
#include "Session/Security/IGSSAPI.h"

#include "Session/Security/CNTLM.h"

namespace RDP {

IGSSAPI* IGSSAPI::CreateSecContext(unsigned package, unsigned flags, const GSSCredentials* credentials) {
    (void)flags;
    if (package != kPackageNtlm) return nullptr;
    return new CNTLM(credentials);
}

}  // namespace RDP
