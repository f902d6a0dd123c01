/*
 * Fills the order-support table: all 32 entries are zeroed, then the listed indexes become 1.
 */
#include "Session/Settings/CRdpImplSettings.h"

#include <cstring>

namespace RDP {

CRdpImplSettings::CRdpImplSettings() {
    std::memset(orderSupport, 0, sizeof(orderSupport));
    static const int kSupported[] = {0, 1, 2, 3, 10, 15, 16, 17, 18};
    for (int index : kSupported) orderSupport[index] = 1;
}

}  // namespace RDP
