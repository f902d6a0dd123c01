/*
 * Compares two sizes and returns up to two strips that do not overlap, placed from the new origin.
 */
#include "Session/WorkAreaRefresh.h"

namespace RDP {

unsigned WorkAreaRefreshStrips(const CRdpRect& before, const CRdpRect& after, CRdpRect strips[2]) {
    unsigned n = 0;
    // From 100x50 to 120x60 this is 100: strips of 20x60 and 100x10.
    const int32_t keptWidth = before.width < after.width ? before.width : after.width;
    if (after.width > before.width && after.height > 0) {
        strips[n++] = CRdpRect(after.x + before.width, after.y, after.width - before.width, after.height);
    }
    if (after.height > before.height && keptWidth > 0) {
        strips[n++] = CRdpRect(after.x, after.y + before.height, keptWidth, after.height - before.height);
    }
    return n;
}

}  // namespace RDP
