/*
 * Turns a pointer's XOR and AND masks into one array of 32-bit pixels. CursorConvertible checks
 * size, depth and mask lengths using the same stride helpers that ConvertCursor later uses to walk
 * the rows, so the two must stay in step. ConvertCursor runs that check itself, then reads each
 * pixel's colour from the XOR mask and, below 32 bits, lets the AND bit choose between opaque
 * colour, transparent and the inversion marker. The RGBA and BGRA wrappers differ only in the
 * output pixel type.
 */
#include "RDPHelpers/ConvertCursor.h"

#include <algorithm>

#include "Codecs/RdpImageLimits.h"

namespace RDPHelpers {

namespace {

// Bytes per row of each mask: rows are padded to an even number of bytes.
uint64_t AndStride(uint32_t width) {
    // Width 17 needs 3 bytes, padded to 4. Widening first keeps the + 7 from wrapping.
    const uint64_t bytes = (uint64_t{width} + 7) / 8;
    return bytes + (bytes & 1);
}

uint64_t XorStride(uint32_t width, unsigned bpp) {
    switch (bpp) {
    case 1: return AndStride(width);
    case 8: return uint64_t{width} + (width & 1);
    case 16: return uint64_t{width} * 2;
    // Three times an odd width is odd, so the width's parity decides the padding: width 5 gives 15
    // + 1 = 16.
    case 24: return uint64_t{width} * 3 + (width & 1);
    case 32: return uint64_t{width} * 4;
    default: return 0;
    }
}

// What a mask holds: its declared length, but never more than its cursor spans.
uint64_t Available(uint16_t declared, const RdpReader& mask) {
    return std::min<uint64_t>(declared, mask.remaining());
}

}  // namespace

bool CursorConvertible(const RDP::CRdpCursor& cursor) {
    const uint32_t width = cursor.width, height = cursor.height;
    if (!RDP::ImageFits(width, height, 4, RDP::kMaxImageBytes)) return false;
    const unsigned bpp = cursor.xorBpp;
    if (!(bpp == 1 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32)) return false;
    // Available takes the length as 16 bits, so a 128 x 128 shape at 32 bits, needing 65536 bytes,
    // is refused.
    if (Available(cursor.xorLength, cursor.xorMask) < XorStride(width, bpp) * height) return false;
    // 32-bit pixels carry their own alpha, so their AND mask may be short or absent.
    return bpp == 32 || Available(cursor.andLength, cursor.andMask) >= AndStride(width) * height;
}

template <class P, class PaletteP>
int ConvertCursor(RDP::CRdpCursor* cursor, uint32_t* out, const uint32_t* palette) {
    if (!cursor || !out) return 0;
    const uint32_t width = cursor->width, height = cursor->height;
    // Nobody can hold an output beyond the image cap, so nothing is written for such a shape.
    if (!RDP::ImageFits(width, height, 4, RDP::kMaxImageBytes)) return 0;
    const size_t count = static_cast<size_t>(uint64_t{width} * height);
    const unsigned bpp = cursor->xorBpp;
    const uint64_t xorStride = XorStride(width, bpp);
    const uint64_t andStride = AndStride(width);
    const bool readsAnd = bpp != 32;
    if (!CursorConvertible(*cursor)) {
        // The size check above has to come first, as it bounds count.
        std::fill(out, out + count, 0u);
        return 0;
    }

    const uint32_t marker = GetInvertedColorAsInt<P>();
    const uint32_t transparent = 0;
    for (uint32_t y = 0; y < height; ++y) {
        // 1-bit shapes are stored top row first, the deeper ones bottom row first.
        const uint32_t srcRow = bpp == 1 ? y : height - 1 - y;
        const unsigned char* xr = cursor->xorMask.p + srcRow * xorStride;
        const unsigned char* ar = readsAnd ? cursor->andMask.p + srcRow * andStride : nullptr;
        uint32_t* o = out + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t r = 0, g = 0, b = 0, a = 0xFF;
            switch (bpp) {
            case 1:
                // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
                r = g = b = ((xr[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFF : 0x00;
                break;
            case 8: {
                // The index is one byte, so a 256-word palette covers every value.
                const uint32_t entry = palette ? palette[xr[x]] : PaletteP::Make(0, 0, 0);
                r = PaletteP::Red(entry);
                g = PaletteP::Green(entry);
                b = PaletteP::Blue(entry);
                break;
            }
            case 16: {
                const uint16_t v = static_cast<uint16_t>(xr[2 * x] | (xr[2 * x + 1] << 8));
                r = RdpColorBGR565::Red(v);
                g = RdpColorBGR565::Green(v);
                b = RdpColorBGR565::Blue(v);
                break;
            }
            case 24:
                b = xr[3 * x];
                g = xr[3 * x + 1];
                r = xr[3 * x + 2];
                break;
            case 32:
                b = xr[4 * x];
                g = xr[4 * x + 1];
                r = xr[4 * x + 2];
                a = xr[4 * x + 3];
                break;
            }
            // Must precede the AND lookup, because ar is null for 32-bit shapes.
            if (!readsAnd) {
                o[x] = P::Make(r, g, b, a);
                continue;
            }
            const bool andBit = (ar[x >> 3] >> (7 - (x & 7))) & 1;
            // With the AND bit set, black leaves the screen as it is, while a colour with any
            // nonzero channel counts as inverting.
            if (!andBit)
                o[x] = P::Make(r, g, b, 0xFF);
            else
                o[x] = (r | g | b) ? marker : transparent;
        }
    }
    return 1;
}

// The header declares these extern, so another pixel pairing needs its own instantiation here,
// where the template body is.
template int ConvertCursor<RdpColorRGBA, RdpColorRGBA>(RDP::CRdpCursor*, uint32_t*, const uint32_t*);
template int ConvertCursor<RdpColorBGRA, RdpColorRGBA>(RDP::CRdpCursor*, uint32_t*, const uint32_t*);

static_assert(sizeof(unsigned) == sizeof(uint32_t), "pointer pixels are 32-bit words");

int ConvertCursorRGBA(RDP::CRdpCursor* cursor, unsigned* out, const unsigned* palette) {
    return ConvertCursor<RdpColorRGBA, RdpColorRGBA>(cursor, out, palette);
}

int ConvertCursorBGRA(RDP::CRdpCursor* cursor, unsigned* out, const unsigned* palette) {
    return ConvertCursor<RdpColorBGRA, RdpColorRGBA>(cursor, out, palette);
}

}  // namespace RDPHelpers
