#pragma once
// CRdpPlatformCapabilities: what the platform's surface can draw, one word per feature (0: not
// supported). The capability negotiation withdraws the matching drawing orders and capability
// flags for every zero word, so a surface announces only what it draws.
#include <cstdint>

namespace RDP {

struct CRdpPlatformCapabilities {
    enum Feature : unsigned {
        kSolidAndPatternFills = 0,
        kBrushes = 1,  // brushes other than solid
        kLines = 2,
        kDestinationRops = 3,
        kSolidEllipses = 4,
        kBrushedEllipses = 5,
        kSolidPolygons = 6,
        kBrushedPolygons = 7,
        kPolylines = 8,
        kNineGrid = 9,
        kColorPointers = 10,
        kCachedBitmapBlits = 11,
        kUnused12 = 12,
        kScreenBlits = 13,
        kOffscreenBitmaps = 14,
        kCount = 15,
    };

    uint32_t words[kCount] = {};

    bool supports(Feature f) const { return f < kCount && words[f] != 0; }
    void set(Feature f, bool on) {
        if (f < kCount) words[f] = on ? 1 : 0;
    }
};

}  // namespace RDP
