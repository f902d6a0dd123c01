#pragma once
// CNSCodecDecompressor<P>: NSCodec bitmap streams (a 20-byte header, then the luma, orange chroma
// and green chroma planes, each raw or run-length coded, chroma optionally subsampled 2 x 2 and
// reduced by a colour-loss level) into 4-byte pixels of type P, alpha 0xFF.
//
// Every plane must fill its buffer exactly: a raw plane is exactly the plane's size, a coded one
// decodes to exactly the plane's size from exactly its byte count. Colour-loss levels above 7 are
// refused. The alpha plane is not used.
//
// Threads: one thread at a time (the plane buffers are scratch shared by consecutive calls).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/CNSCodecBufferSet.h"
#include "Codecs/INSCodecDecompressor.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/RdpColor.h"
#include "PAL/RdpTrace.h"
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

namespace NSCodecDecompressorHelper {

// Decodes one run-length coded plane: segments (a literal byte, or a byte repeated as "v v n" for
// n + 2 copies or "v v 0xFF n32" for n32 copies) until four bytes of the plane are left, which
// follow raw. Reads exactly `encodedBytes` from the cursor and writes exactly `planeBytes`;
// anything else is malformed and returns false.
inline bool DecompressNSCodecRLE(RdpReader& in, uint32_t encodedBytes, uint8_t* out, size_t planeBytes) {
    if (!in.has(encodedBytes) || encodedBytes < 4 || planeBytes < 4) return false;
    const uint8_t* p = in.p;
    const uint8_t* const rawTail = p + (encodedBytes - 4);  // the final four raw bytes
    uint8_t* o = out;
    uint8_t* const outTail = out + (planeBytes - 4);
    while (o < outTail) {
        if (p >= rawTail) return false;
        const uint8_t v = *p;
        // A run yields at least two bytes, so with one byte left before the tail it is a literal.
        if (outTail - o == 1 || p[1] != v) {
            *o++ = v;
            ++p;
            continue;
        }
        uint64_t n;
        if (rawTail - p < 3) return false;
        if (p[2] < 0xFF) {
            n = p[2] + 2u;
            p += 3;
        } else {
            if (rawTail - p < 7) return false;
            n = uint64_t{p[3]} | (uint64_t{p[4]} << 8) | (uint64_t{p[5]} << 16) | (uint64_t{p[6]} << 24);
            p += 7;
        }
        if (n > static_cast<uint64_t>(outTail - o)) return false;
        std::memset(o, v, static_cast<size_t>(n));
        o += n;
    }
    if (p != rawTail) return false;
    std::memcpy(o, p, 4);
    in.p += encodedBytes;
    return true;
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One row of pixels from full-width luma and chroma rows, chroma already scaled (signed bytes).
// The row loops stay out of line: inlined into the frame loop they run short of registers on the
// target, and their cost would hang on the compiler's choice.
template <class P>
__attribute__((noinline)) void ConvertRow(uint32_t* __restrict dst, const uint8_t* __restrict y, const uint8_t* __restrict co,
                const uint8_t* __restrict cg, size_t width) {
    for (size_t x = 0; x < width; ++x) {
        const int Y = y[x];
        const int Co = static_cast<int8_t>(co[x]);
        const int Cg = static_cast<int8_t>(cg[x]);
        dst[x] = P::Make(Clamp255(Y + Co - Cg), Clamp255(Y + Cg), Clamp255(Y - Co - Cg));
    }
}

// A full-width chroma row: each sample shifted left by `shift` (colour-loss level - 1; 8 clears
// it), each subsampled one doubled across two columns. Kept apart from the conversion so that
// both loops vectorise.
inline void PrepareChromaRow(uint8_t* __restrict out, const uint8_t* __restrict in, size_t width, unsigned shift,
                             bool subsampled) {
    if (subsampled) {
        for (size_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(in[x >> 1] << shift);
    } else {
        for (size_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(in[x] << shift);
    }
}

// The same as PrepareChromaRow then ConvertRow, in one loop over the stored chroma rows (a
// subsampled sample serves its two columns): the form for machines without vector registers,
// where the two loops above cost more than they save. Rows that need no scaling take ConvertRow.
inline uint8_t ClampFast(int v) {
    return static_cast<uint8_t>(static_cast<unsigned>(v) <= 255 ? v : (v < 0 ? 0 : 255));
}

template <class P>
inline uint32_t FusedPixel(int Y, int Co, int Cg) {
    return P::Make(ClampFast(Y + Co - Cg), ClampFast(Y + Cg), ClampFast(Y - Co - Cg));
}

template <class P>
__attribute__((noinline)) void ConvertRowFused(uint32_t* __restrict dst, const uint8_t* __restrict y, const uint8_t* __restrict co,
                     const uint8_t* __restrict cg, size_t width, unsigned shift, bool subsampled) {
    auto scaled = [shift](uint8_t v) { return static_cast<int>(static_cast<int8_t>(static_cast<uint8_t>(v << shift))); };
    size_t x = 0;
    if (subsampled) {
        for (; x + 2 <= width; x += 2) {
            const int Co = scaled(co[x >> 1]), Cg = scaled(cg[x >> 1]);
            dst[x] = FusedPixel<P>(y[x], Co, Cg);
            dst[x + 1] = FusedPixel<P>(y[x + 1], Co, Cg);
        }
        if (x < width) dst[x] = FusedPixel<P>(y[x], scaled(co[x >> 1]), scaled(cg[x >> 1]));
    } else {
        for (; x < width; ++x) dst[x] = FusedPixel<P>(y[x], scaled(co[x]), scaled(cg[x]));
    }
}

// x86 has the vector registers that the two-loop form was written for; everything else (the
// target) takes the fused loop. Tests hold the two equal.
#if defined(__SSE2__)
constexpr bool kVectorRows = true;
#else
constexpr bool kVectorRows = false;
#endif

}  // namespace NSCodecDecompressorHelper

template <class P>
class CNSCodecDecompressor : public INSCodecDecompressor {
public:
    static_assert(P::kBytes == 4, "NSCodec decodes to 4-byte pixels");
    // Four plane byte counts, the colour-loss and subsampling levels and two reserved bytes.
    static constexpr unsigned kHeaderSize = 20;

    bool Decompress(const RdpReader& source, uint32_t width, uint32_t height, uint32_t* destination,
                    size_t destinationBytes, int32_t stride) override;

    const CNSCodecBufferSet& planes() const { return m_planes; }

private:
    bool DecodePlane(RdpReader& in, uint32_t count, CNSCodecPlane& plane, size_t planeBytes);

    CNSCodecBufferSet m_planes;
    CNSCodecPlane m_chromaRows;  // two full-width rows of scaled chroma
};

template <class P>
bool CNSCodecDecompressor<P>::DecodePlane(RdpReader& in, uint32_t count, CNSCodecPlane& plane, size_t planeBytes) {
    // The plane's bytes as a range of their own: the RLE reader cannot run into the next plane.
    RdpReader field;
    if (!in.in_sub(field, count)) return false;
    if (count == planeBytes) return field.in_copy(plane.data(), count);
    return NSCodecDecompressorHelper::DecompressNSCodecRLE(field, count, plane.data(), planeBytes);
}

template <class P>
bool CNSCodecDecompressor<P>::Decompress(const RdpReader& source, uint32_t width, uint32_t height,
                                         uint32_t* destination, size_t destinationBytes, int32_t stride) {
    using namespace NSCodecDecompressorHelper;
    RdpReader in = source;  // the caller's cursor stays where it is
    if (!in.has(kHeaderSize)) return false;
    const uint32_t cbY = in.in_uint32_le();      // PlaneByteCount of the luma plane
    const uint32_t cbCo = in.in_uint32_le();     // of the orange chroma plane
    const uint32_t cbCg = in.in_uint32_le();     // of the green chroma plane
    in.in_skip(4);                               // of the alpha plane: not used
    const unsigned colorLoss = in.in_uint8();    // ColorLossLevel
    const bool subsampled = in.in_uint8() != 0;  // ChromaSubsamplingLevel
    in.in_skip(2);                               // Reserved
    RdpTrace::print(8, "cbY = %u, cbCo = %u, cbCg = %u", cbY, cbCo, cbCg);
    if (colorLoss > 7 || !ImageFits(width, height, 4, kMaxImageBytes)) return false;

    // Every destination row must lie inside the destination.
    const uint64_t rowStep = stride < 0 ? -int64_t{stride} : int64_t{stride};
    if (width && height) {
        if ((reinterpret_cast<uintptr_t>(destination) & 3) || rowStep > kMaxImageBytes ||
            ((height - 1) * rowStep + width) * 4 > destinationBytes)
            return false;
    }

    const size_t lumaWidth = subsampled ? (size_t{width} + 7) & ~size_t{7} : width;
    const size_t lumaBytes = lumaWidth * height;
    const size_t chromaWidth = subsampled ? lumaWidth / 2 : width;
    const size_t chromaBytes = chromaWidth * (subsampled ? (size_t{height} + 1) / 2 : height);
    if (cbY > lumaBytes || cbCo > chromaBytes || cbCg > chromaBytes ||
        uint64_t{cbY} + cbCo + cbCg > in.remaining())
        return false;
    if (!m_planes.luma.Reserve(lumaBytes) || !m_planes.orangeChroma.Reserve(chromaBytes) ||
        !m_planes.greenChroma.Reserve(chromaBytes) || !m_chromaRows.Reserve(2 * size_t{width}))
        return false;
    if (!DecodePlane(in, cbY, m_planes.luma, lumaBytes) || !DecodePlane(in, cbCo, m_planes.orangeChroma, chromaBytes) ||
        !DecodePlane(in, cbCg, m_planes.greenChroma, chromaBytes))
        return false;
    if (!width || !height) return true;

    // Colour-loss level 0 carries no chroma. Level 1 full-resolution rows are used as they are;
    // any other stream is first turned into full-width rows of scaled chroma.
    const unsigned shift = colorLoss ? colorLoss - 1 : 8;
    const bool prepare = subsampled || shift;
    const uint8_t* const luma = m_planes.luma.data();
    const uint8_t* const co = m_planes.orangeChroma.data();
    const uint8_t* const cg = m_planes.greenChroma.data();
    uint8_t* const rowCo = prepare ? m_chromaRows.data() : nullptr;
    uint8_t* const rowCg = prepare ? rowCo + width : nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        const size_t row = stride < 0 ? height - 1 - y : y;
        uint32_t* out = destination + row * rowStep;
        const uint8_t* lumaRow = luma + y * lumaWidth;
        const size_t chromaRow = (subsampled ? y / 2 : y) * chromaWidth;
        if (!prepare) {
            ConvertRow<P>(out, lumaRow, co + chromaRow, cg + chromaRow, width);
            continue;
        }
        if (!kVectorRows) {
            ConvertRowFused<P>(out, lumaRow, co + chromaRow, cg + chromaRow, width, shift, subsampled);
            continue;
        }
        if (!subsampled || !(y & 1)) {
            PrepareChromaRow(rowCo, co + chromaRow, width, shift, subsampled);
            PrepareChromaRow(rowCg, cg + chromaRow, width, shift, subsampled);
        }
        ConvertRow<P>(out, lumaRow, rowCo, rowCg, width);
    }
    return true;
}

extern template class CNSCodecDecompressor<RdpColorRGBA>;

}  // namespace Codecs
}  // namespace RDP
