#pragma once
// Definitions of the raster-operation templates (Rop3.h). The library instantiates them for
// RdpColorRGBA in Rop3.cpp; code that draws another pixel type includes this header.
#include <cstring>

#include "RDPHelpers/Rop3.h"

namespace RDPHelpers {

namespace Rop3Detail {

// The fast path's per-code formulas, written out as the operation's name reads.
template <unsigned R>
struct Op;
#define QEL_ROP3_OP(code, expr)                                   \
    template <>                                                   \
    struct Op<code> {                                             \
        template <class W>                                        \
        static W Apply(W d, W s, W p) {                           \
            (void)d;                                              \
            (void)s;                                              \
            (void)p;                                              \
            return static_cast<W>(expr);                          \
        }                                                         \
    }
QEL_ROP3_OP(Rop3::kSPna, s & ~p);
QEL_ROP3_OP(Rop3::kNotSrcErase, ~(d | s));
QEL_ROP3_OP(Rop3::kDSna, d & ~s);
QEL_ROP3_OP(Rop3::kNotSrcCopy, ~s);
QEL_ROP3_OP(Rop3::kSrcErase, s & ~d);
QEL_ROP3_OP(Rop3::kDstInvert, ~d);
QEL_ROP3_OP(Rop3::kPatInvert, d ^ p);
QEL_ROP3_OP(Rop3::kSrcInvert, d ^ s);
QEL_ROP3_OP(Rop3::kSDPax, s ^ (d & p));
QEL_ROP3_OP(Rop3::kSrcAnd, d & s);
QEL_ROP3_OP(Rop3::kPDxn, ~(p ^ d));
QEL_ROP3_OP(Rop3::kPSDPxax, p ^ (s & (d ^ p)));
QEL_ROP3_OP(Rop3::kMergePaint, d | ~s);
QEL_ROP3_OP(Rop3::kMergeCopy, p & s);
QEL_ROP3_OP(Rop3::kDSPDxax, d ^ (s & (p ^ d)));
QEL_ROP3_OP(Rop3::kSrcPaint, d | s);
QEL_ROP3_OP(Rop3::kPatCopy, p);
QEL_ROP3_OP(Rop3::kPatPaint, d | p | ~s);
#undef QEL_ROP3_OP

// What a computed pixel is forced to: opaque for the 32-bit types.
template <class P>
constexpr typename P::Word kForced = P::kBytes == 4 ? static_cast<typename P::Word>(0xFF000000u) : 0;

// The brush pixels of a rectangle's first rows (at most eight: the brush repeats every eighth row),
// of columns x0 .. x0 + 7 (those of the rectangle); row k is for destination row y0 + k, column
// x0 + i uses pat[k][i & 7]. Made once a rectangle, so a tall narrow rectangle costs no brush work
// per row.
template <class P>
void BrushRows(const Rop3Brush<P>& brush, int32_t x0, int32_t y0, int32_t columns, int32_t rows,
               typename P::Word pat[8][16]) {
    const unsigned c0 = Rop3Brush<P>::Phase(x0, brush.originX);
    const unsigned k0 = Rop3Brush<P>::Phase(y0, brush.originY);
    const unsigned n = columns < 8 ? unsigned(columns) : 8u;
    for (int32_t k = 0; k < rows && k < 8; ++k) {
        const unsigned bits = brush.rows[(k0 + unsigned(k)) & 7];
        for (unsigned j = 0; j < n; ++j) pat[k][j] = ((bits >> (7 - ((c0 + j) & 7))) & 1) ? brush.fill : brush.stroke;
    }
}

// Pixel j of a row: the operation on the destination, the source (when it has one) and the brush.
template <class P, unsigned R, int J>
inline void Pixel(typename P::Word* d, const typename P::Word* s, const typename P::Word* pat) {
    using Word = typename P::Word;
    constexpr bool kS = Rop3::UsesSource(R);
    constexpr bool kP = Rop3::UsesPattern(R);
    d[J] = static_cast<Word>(Op<R>::Apply(d[J], kS ? s[J] : Word{0}, kP ? pat[J] : Word{0}) | kForced<P>);
}

// The first `n` (fewer than eight) pixels of a row, unrolled: one jump into the run instead of a
// loop. The source is never the destination, so the order within the row does not matter.
template <class P, unsigned R>
inline void PixelsBelowEight(typename P::Word* d, const typename P::Word* s, const typename P::Word* pat, int32_t n) {
    switch (n) {
    case 7: Pixel<P, R, 6>(d, s, pat); [[fallthrough]];
    case 6: Pixel<P, R, 5>(d, s, pat); [[fallthrough]];
    case 5: Pixel<P, R, 4>(d, s, pat); [[fallthrough]];
    case 4: Pixel<P, R, 3>(d, s, pat); [[fallthrough]];
    case 3: Pixel<P, R, 2>(d, s, pat); [[fallthrough]];
    case 2: Pixel<P, R, 1>(d, s, pat); [[fallthrough]];
    case 1: Pixel<P, R, 0>(d, s, pat); [[fallthrough]];
    default: break;
    }
}

// Eight pixels of a row, unrolled, each reading its brush pixel where it is.
template <class P, unsigned R>
inline void EightPixels(typename P::Word* d, const typename P::Word* s, const typename P::Word* pat) {
    Pixel<P, R, 0>(d, s, pat), Pixel<P, R, 1>(d, s, pat), Pixel<P, R, 2>(d, s, pat), Pixel<P, R, 3>(d, s, pat);
    Pixel<P, R, 4>(d, s, pat), Pixel<P, R, 5>(d, s, pat), Pixel<P, R, 6>(d, s, pat), Pixel<P, R, 7>(d, s, pat);
}

// Rows narrower than this read their brush pixels where they are; wider ones keep the brush row in
// registers, which costs a row a few dozen instructions of set-up.
constexpr int32_t kWideRow = 32;

// The one pixel loop of every computed operation: rows top to bottom, pixels left to right, eight at
// a time, and the fewer than eight at a row's end in one unrolled run. A wide row holds its brush row
// in locals, so that the compiler keeps the eight brush pixels in registers across the row; a
// narrower one reads them as it goes, which leaves the registers to the row's pointers. Rows step by
// their strides: a row costs a few instructions beyond its pixels, however narrow.
template <class P, unsigned R>
void RunOp(const PixelArea<P>& dst, const RDP::CRdpRect& rect, const PixelArea<P>* src, int32_t sx, int32_t sy,
           const Rop3Brush<P>& brush) {
    using Word = typename P::Word;
    constexpr bool kS = Rop3::UsesSource(R);
    constexpr bool kP = Rop3::UsesPattern(R);
    constexpr Word kOr = kForced<P>;
    const int32_t w = rect.width, h = rect.height;
    // Only what the rectangle reads is made, unless the list's grid has it: no brush rows at all for
    // an operation without a pattern. Row r reads pats[(k0 + r) & 7] from column c0 on.
    Word made[8][16];
    const Word(*pats)[16] = made;
    unsigned k0 = 0, c0 = 0;
    if (kP && brush.grid) {
        pats = *brush.grid;
        k0 = Rop3Brush<P>::Phase(rect.y, brush.originY);
        c0 = Rop3Brush<P>::Phase(rect.x, brush.originX);
    } else if (kP) {
        BrushRows<P>(brush, rect.x, rect.y, w, h, made);
    }
    unsigned char* dRow = reinterpret_cast<unsigned char*>(dst.At(rect.x, rect.y));
    const unsigned char* sRow = kS ? reinterpret_cast<const unsigned char*>(src->At(sx, sy)) : nullptr;
    const size_t dStride = dst.stride, sStride = kS ? src->stride : 0;
    const int32_t whole = w & ~int32_t{7}, rest = w - whole;
    if (w < kWideRow) {
        for (int32_t r = 0; r < h; ++r, dRow += dStride, sRow += sStride) {
            Word* d = reinterpret_cast<Word*>(dRow);
            const Word* s = reinterpret_cast<const Word*>(sRow);
            const Word* pat = pats[(k0 + unsigned(r)) & 7] + c0;
            for (int32_t i = 0; i < whole; i += 8) EightPixels<P, R>(d + i, kS ? s + i : nullptr, pat);
            PixelsBelowEight<P, R>(d + whole, kS ? s + whole : nullptr, pat, rest);
        }
        return;
    }
    // The brush row of each of the eight phases, found once: the row loop keeps fewer values live.
    const Word* patRows[8] = {};
    if constexpr (kP)
        for (unsigned k = 0; k < 8; ++k) patRows[k] = pats[(k0 + k) & 7] + c0;
    for (int32_t r = 0; r < h; ++r, dRow += dStride, sRow += sStride) {
        Word* d = reinterpret_cast<Word*>(dRow);
        const Word* s = reinterpret_cast<const Word*>(sRow);
        Word pat[8] = {};
        if constexpr (kP) {
            const Word* row = patRows[r & 7];
            for (int j = 0; j < 8; ++j) pat[j] = row[j];
        }
        for (int32_t i = 0; i < whole; i += 8) {
            for (int j = 0; j < 8; ++j) {
                const Word p = kP ? pat[j] : Word{0};
                d[i + j] = static_cast<Word>(Op<R>::Apply(d[i + j], kS ? s[i + j] : Word{0}, p) | kOr);
            }
        }
        // whole is a multiple of eight: the brush row starts again.
        PixelsBelowEight<P, R>(d + whole, kS ? s + whole : nullptr, pat, rest);
    }
}

}  // namespace Rop3Detail

template <class P>
typename P::Word Rop3ReferencePixel(unsigned rop, typename P::Word d, typename P::Word s, typename P::Word p) {
    if (rop == Rop3::kSrcCopy) return s;
    return static_cast<typename P::Word>(Rop3::EvaluateBits(rop, d, s, p) | Rop3Detail::kForced<P>);
}

template <class P>
bool Rop3FillReference(const PixelArea<P>& dst, const RDP::CRdpRect& rect, const PixelArea<P>* src, int32_t sx,
                       int32_t sy, const Rop3Brush<P>& brush, unsigned rop) {
    if (!Rop3::IsSupported(rop) || rect.isEmpty()) return false;
    if (Rop3::UsesSource(rop) && !(src && src->valid())) return false;
    for (int32_t y = 0; y < rect.height; ++y) {
        for (int32_t x = 0; x < rect.width; ++x) {
            typename P::Word& d = *dst.At(rect.x + x, rect.y + y);
            const typename P::Word s = Rop3::UsesSource(rop) ? *src->At(sx + x, sy + y) : 0;
            d = Rop3ReferencePixel<P>(rop, d, s, brush.PixelAt(int64_t{rect.x} + x, int64_t{rect.y} + y));
        }
    }
    return true;
}

template <class P>
bool Rop3Fill(const PixelArea<P>& dst, const RDP::CRdpRect& rect, const PixelArea<P>* src, int32_t sx, int32_t sy,
              const Rop3Brush<P>& brush, unsigned rop) {
    using namespace Rop3Detail;
    if (!Rop3::IsSupported(rop) || rect.isEmpty()) return false;
    if (Rop3::UsesSource(rop) && !(src && src->valid())) return false;
    switch (rop) {
    case Rop3::kBlackness:
        FillArea<P>(dst, rect, P::kReset);
        return true;
    case Rop3::kWhiteness:
        FillArea<P>(dst, rect, P::kWhite);
        return true;
    case Rop3::kSrcCopy:
        CopyRows<typename P::Word>(reinterpret_cast<unsigned char*>(dst.At(rect.x, rect.y)), dst.stride,
                 reinterpret_cast<const unsigned char*>(src->At(sx, sy)), src->stride,
                 size_t(rect.width) * sizeof(typename P::Word), rect.height);
        return true;
    case Rop3::kSPna: RunOp<P, Rop3::kSPna>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kNotSrcErase: RunOp<P, Rop3::kNotSrcErase>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kDSna: RunOp<P, Rop3::kDSna>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kNotSrcCopy: RunOp<P, Rop3::kNotSrcCopy>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kSrcErase: RunOp<P, Rop3::kSrcErase>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kDstInvert: RunOp<P, Rop3::kDstInvert>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kPatInvert: RunOp<P, Rop3::kPatInvert>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kSrcInvert: RunOp<P, Rop3::kSrcInvert>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kSDPax: RunOp<P, Rop3::kSDPax>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kSrcAnd: RunOp<P, Rop3::kSrcAnd>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kPDxn: RunOp<P, Rop3::kPDxn>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kPSDPxax: RunOp<P, Rop3::kPSDPxax>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kMergePaint: RunOp<P, Rop3::kMergePaint>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kMergeCopy: RunOp<P, Rop3::kMergeCopy>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kDSPDxax: RunOp<P, Rop3::kDSPDxax>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kSrcPaint: RunOp<P, Rop3::kSrcPaint>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kPatCopy: RunOp<P, Rop3::kPatCopy>(dst, rect, src, sx, sy, brush); return true;
    case Rop3::kPatPaint: RunOp<P, Rop3::kPatPaint>(dst, rect, src, sx, sy, brush); return true;
    default: return false;
    }
}

}  // namespace RDPHelpers
