#pragma once
// CRdpPoint: a point, the source corner of a blit.
#include <cstdint>

namespace RDP {

struct CRdpPoint {
    int32_t x = 0;
    int32_t y = 0;
};

}  // namespace RDP
