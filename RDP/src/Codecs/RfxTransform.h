#pragma once
// RfxTransform: the reconstruction stages of a RemoteFX tile component after entropy decoding:
// LL3 differential decoding, dequantisation, the three-level inverse LeGall 5/3 transform and the
// YCbCr to RGB conversion.
//
// Each stage has a plain reference form (Ref*), written straight from the arithmetic, a portable
// form (Portable*: rows at a time, dequantisation fused into the transform) and the form the decoder
// runs (SSE2 on x86-64, the portable one elsewhere); tests hold them all bit-exact.
//
// Plane layout (4,096 coefficients): HL1 LH1 HH1 (32 x 32 each) at 0, HL2 LH2 HH2 (16 x 16) at 3,072,
// HL3 LH3 HH3 LL3 (8 x 8) at 3,840; each level's output takes the place of the next level's LL band,
// and the final 64 x 64 component is row after row at 0.
//
// Arithmetic: sums in 32 bits on sign-extended 16-bit values, arithmetic right shifts, each stored
// result truncated to 16 bits. The colour conversion never overflows: its intermediates are exact.
// Planes start on a 4-byte boundary at least (the tile's buffer set gives 16).
//
// Threads: any; no state.
#include <cstdint>

#include "Codecs/IRfxTileDecoder.h"

namespace RDP {
namespace Codecs {

// Which rows of a plane's HL, LH and HH sub-bands hold a value other than 0 (bit y for row y), at
// each level from the finest (32 x 32) to the coarsest (8 x 8), as entropy decoded: the transform
// takes them for its own check of those rows. A row that holds values only before dequantisation
// is lifted in full, which gives the same result as the shortcut. Where an HH row holds values, the
// LH row beside it is not looked at and counts as holding values.
struct RfxPlaneRows {
    uint32_t hl[3] = {}, lh[3] = {}, hh[3] = {};
};

struct RfxTransform {
    static const int kLL3Index = 4032;

    // Turns the 64 LL3 differences into values (each adds its predecessor, in index order).
    static void ReconstructLL3(short* plane);
    // Shift applied to a sub-band with quantisation value q: max(q, 6) - 1 (q above 15 counts as 15).
    static int QuantShift(unsigned q);

    // Adds what the plane's entropy-decoded coefficients make the transform do to `content` (see
    // RfxTileContent): a component of zeros adds nothing.
    static void Survey(const short* plane, RfxTileContent& content, RfxPlaneRows& rows);

    static void Dequantise(short* plane, const RfxQuant& quant);
    static void DWTInverse(short* plane, short* temp);
    // Dequantise then DWTInverse, in one pass over the plane where the vector path allows; with
    // `rows` (the plane's Survey) the portable path looks at no sub-band row itself.
    static void DequantiseAndInverse(short* plane, const RfxQuant& quant, short* temp,
                                     const RfxPlaneRows* rows = nullptr);
    // `count` pixels; out receives bytes R, G, B, 0xFF (or B, G, R, 0xFF with bgr set) per pixel.
    static void ColorConvert(const short* y, const short* cb, const short* cr, int count, uint32_t* out, bool bgr);

    static void RefDequantise(short* plane, const RfxQuant& quant);
    // One level: sub-bands of n x n at `band` (HL, LH, HH, LL), output 2n x 2n at `band`.
    static void RefDWTInverseBand(short* band, int n, short* temp);
    static void RefDWTInverse(short* plane, short* temp);
    static void RefColorConvert(const short* y, const short* cb, const short* cr, int count, uint32_t* out, bool bgr);

    // The portable forms, which the target runs (and machines without the vector paths); tests hold
    // them bit-exact on every machine.
    static void PortableDWTInverse(short* plane, short* temp);
    static void PortableDequantiseAndInverse(short* plane, const RfxQuant& quant, short* temp,
                                             const RfxPlaneRows* rows = nullptr);
    static void PortableColorConvert(const short* y, const short* cb, const short* cr, int count, uint32_t* out,
                                     bool bgr);

    // True when the vector paths are compiled in.
    static bool HasSimd();
};

}  // namespace Codecs
}  // namespace RDP
