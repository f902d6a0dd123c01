/*
 * Starts every set as not announced and copies the order support table from a default-constructed
 * CRdpImplSettings.
 */
#include "Session/Capabilities/ClientCapabilities.h"

#include <cstring>

#include "Session/Settings/CRdpImplSettings.h"

namespace RDP {

ClientCapabilities::ClientCapabilities(CRdpConnecter*) {
    std::memset(present, 0, sizeof(present));
    const CRdpImplSettings impl;
    std::memcpy(order.orderSupport, impl.orderSupport, sizeof(order.orderSupport));
}

}  // namespace RDP
