/*
 * Allocates a list's zeroed rectangles; count stays 0 unless that succeeds.
 */
#include "Graphics/CRdpRectList.h"

#include <new>

namespace RDP {

CRdpRectList::CRdpRectList(unsigned n) {
    if (n == 0 || n > kMaxRects) return;
    rects.reset(new (std::nothrow) CRdpRect[n]());
    if (rects) count = n;
}

}  // namespace RDP
