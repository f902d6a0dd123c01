#pragma once
// CRdpCursor: one pointer shape as received. The masks keep their wire layout (rows padded, the
// colour mask bottom row first except at 1 bit per pixel); the lengths are what the server declared
// and bound every read of the masks.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct CRdpCursor {
    uint16_t xHotSpot = 0;
    uint16_t yHotSpot = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t xorBpp = 0;
    uint16_t xorLength = 0;
    RdpReader xorMask;
    uint16_t andLength = 0;
    RdpReader andMask;
};

}  // namespace RDP
