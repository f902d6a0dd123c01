#pragma once
// The two wire forms of a colour-table entry that a colour table is made from: the palette update's
// red-green-blue triplet and the Cache Color Table order's blue-green-red quad.
#include <cstdint>

namespace RDP {

struct CRdpPaletteEntry {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

struct CRdpColorQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t pad;
};

static_assert(sizeof(CRdpPaletteEntry) == 3 && sizeof(CRdpColorQuad) == 4, "wire-sized entries");

}  // namespace RDP
