#pragma once
// RdpStrokeStyle: the pen style of a LineTo order, passed to the surface as received.
#include <cstdint>

namespace RDP {

struct RdpStrokeStyle {
    uint8_t value = 0;
};

}  // namespace RDP
