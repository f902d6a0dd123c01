#pragma once
// The ternary raster operations of the software renderer. For every pixel of a rectangle the
// destination pixel D, a source pixel S and the brush pixel P are combined by the operation a ROP3
// code names. A code's value is its own truth table: bit (P << 2 | S << 1 | D) of the code is the
// result for those three input bits, which is what the reference path evaluates.
//
// Twenty-one codes are drawn; any other draws nothing. For the 32-bit pixel types every computed
// pixel is made opaque (alpha 0xFF); SRCCOPY copies source pixels unchanged, alpha included. The
// 16-bit types have no alpha and take the formula on all 16 bits.
//
// Two paths draw the same thing: Rop3Fill, one specialised loop per code with block copies and
// fills where they apply, and Rop3FillReference, a plain per-pixel evaluation of the truth table
// that the tests hold the fast path to.
#include <cstdint>

#include "Graphics/CRdpRect.h"
#include "Graphics/RdpColor.h"
#include "RDPHelpers/RawPixelArea.h"

namespace RDPHelpers {

namespace Rop3 {
enum Code : unsigned {
    kBlackness = 0x00,
    kSPna = 0x0C,
    kNotSrcErase = 0x11,
    kDSna = 0x22,
    kNotSrcCopy = 0x33,
    kSrcErase = 0x44,
    kDstInvert = 0x55,
    kPatInvert = 0x5A,
    kSrcInvert = 0x66,
    kSDPax = 0x6C,
    kSrcAnd = 0x88,
    kPDxn = 0xA5,
    kPSDPxax = 0xB8,
    kMergePaint = 0xBB,
    kMergeCopy = 0xC0,
    kSrcCopy = 0xCC,
    kDSPDxax = 0xE2,
    kSrcPaint = 0xEE,
    kPatCopy = 0xF0,
    kPatPaint = 0xFB,
    kWhiteness = 0xFF,
};

constexpr unsigned kSupported[] = {0x00, 0x0C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x5A, 0x66, 0x6C, 0x88,
                                   0xA5, 0xB8, 0xBB, 0xC0, 0xCC, 0xE2, 0xEE, 0xF0, 0xFB, 0xFF};

// One bit per code, so that asking costs a lookup.
struct SupportedSet {
    uint32_t bits[8];
};
constexpr SupportedSet MakeSupportedSet() {
    SupportedSet set{};
    for (unsigned code : kSupported) set.bits[code >> 5] |= 1u << (code & 31);
    return set;
}
constexpr SupportedSet kSupportedSet = MakeSupportedSet();
constexpr bool IsSupported(unsigned rop) { return rop < 256 && ((kSupportedSet.bits[rop >> 5] >> (rop & 31)) & 1); }
// Whether the result depends on the source (the pattern): some pair of truth-table bits that differ
// only in S (in P) differs.
constexpr bool UsesSource(unsigned rop) { return ((rop >> 2) & 0x33) != (rop & 0x33); }
constexpr bool UsesPattern(unsigned rop) { return ((rop >> 4) & 0x0F) != (rop & 0x0F); }

// The truth table of `rop` applied bitwise to whole words.
template <class Word>
constexpr Word EvaluateBits(unsigned rop, Word d, Word s, Word p) {
    Word r = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if (!((rop >> i) & 1)) continue;
        const Word m = static_cast<Word>((i & 4 ? p : ~p) & (i & 2 ? s : ~s) & (i & 1 ? d : ~d));
        r = static_cast<Word>(r | m);
    }
    return r;
}
}  // namespace Rop3

// The brush as the renderer keeps it: rows[k] is the row for (y - originY) mod 8 (the reverse of the
// pattern's order), bit 7 of a row the pixel at (x - originX) mod 8 = 0; 1 bits take `fill`, 0 bits
// `stroke`.
template <class P>
struct Rop3Brush {
    // The brush's pixels by phase (row k, column c of the eight), each row twice over so that eight
    // columns from any phase follow each other: made once for a list of many rectangles (null: the
    // pixels a rectangle reads are made for it).
    using Grid = typename P::Word[8][16];

    typename P::Word fill;
    typename P::Word stroke;
    uint8_t rows[8];
    int32_t originX;
    int32_t originY;
    const Grid* grid = nullptr;

    // Where `v` falls in the brush's eight, counted from `origin`: the low three bits of the
    // difference, in 32 bits (a 64-bit modulo is a library call on the target).
    static unsigned Phase(int64_t v, int64_t origin) {
        return (static_cast<uint32_t>(v) - static_cast<uint32_t>(origin)) & 7u;
    }

    typename P::Word PixelAt(int64_t x, int64_t y) const {
        const unsigned k = Phase(y, originY);
        const unsigned c = Phase(x, originX);
        return ((rows[k] >> (7 - c)) & 1) ? fill : stroke;
    }

    void MakeGrid(Grid& g) const {
        for (unsigned k = 0; k < 8; ++k)
            for (unsigned c = 0; c < 8; ++c) g[k][c] = g[k][c + 8] = ((rows[k] >> (7 - c)) & 1) ? fill : stroke;
    }
};

// Draws `rop` over rect, which lies inside dst; with a source, the area of rect's size at (sx, sy)
// lies inside *src. A code that needs a source draws nothing without one; an unsupported code draws
// nothing. Returns whether anything was drawn.
template <class P>
bool Rop3Fill(const PixelArea<P>& dst, const RDP::CRdpRect& rect, const PixelArea<P>* src, int32_t sx, int32_t sy,
              const Rop3Brush<P>& brush, unsigned rop);

template <class P>
bool Rop3FillReference(const PixelArea<P>& dst, const RDP::CRdpRect& rect, const PixelArea<P>* src, int32_t sx,
                       int32_t sy, const Rop3Brush<P>& brush, unsigned rop);

// One pixel as the reference path computes it.
template <class P>
typename P::Word Rop3ReferencePixel(unsigned rop, typename P::Word d, typename P::Word s, typename P::Word p);

extern template bool Rop3Fill<RdpColorRGBA>(const PixelArea<RdpColorRGBA>&, const RDP::CRdpRect&,
                                            const PixelArea<RdpColorRGBA>*, int32_t, int32_t,
                                            const Rop3Brush<RdpColorRGBA>&, unsigned);
extern template bool Rop3FillReference<RdpColorRGBA>(const PixelArea<RdpColorRGBA>&, const RDP::CRdpRect&,
                                                     const PixelArea<RdpColorRGBA>*, int32_t, int32_t,
                                                     const Rop3Brush<RdpColorRGBA>&, unsigned);
extern template RdpColorRGBA::Word Rop3ReferencePixel<RdpColorRGBA>(unsigned, RdpColorRGBA::Word, RdpColorRGBA::Word,
                                                                    RdpColorRGBA::Word);

}  // namespace RDPHelpers
