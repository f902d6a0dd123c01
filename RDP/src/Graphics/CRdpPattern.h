#pragma once
// Brushes as the drawing orders give them: the 8 x 8 monochrome pattern, and the colour pattern that
// the surface accepts but nothing draws.
#include <cstdint>

namespace RDP {

// Eight rows in the order the drawing order carries them; in each byte bit 7 is the leftmost pixel.
struct CRdpPattern {
    uint8_t rows[8];

    // The shared all-ones pattern selected for solid brushes.
    static const CRdpPattern& GetSolidFillPattern() {
        static const CRdpPattern solid = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
        return solid;
    }
};

// Colour brushes are not drawn; the record only carries what a caller hands over.
struct CRdpColorPattern {
    uint32_t pixels[64];
};

}  // namespace RDP
