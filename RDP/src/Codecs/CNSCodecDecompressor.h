#pragma once
// CNSCodecDecompressor<P>: NSCodec bitmap streams (a 20-byte header, then the luma, orange chroma
// and green chroma planes, each raw or run-length coded, chroma optionally subsampled 2 x 2 and
// reduced by a colour-loss level) into 4-byte pixels of type P, alpha 0xFF.
//
// Every plane must fill its size exactly: a raw plane is exactly the plane's size, a coded one
// decodes to exactly the plane's size from exactly its byte count. Colour-loss levels above 7 are
// refused. The alpha plane is not used. The planes are read a row at a time as the pixels are made
// (raw rows straight from the source), so a decode holds a few rows, not planes of the bitmap's
// size; a coded plane found faulty part way leaves the rows before it written (sizes, counts and the
// header are all checked before the first).
//
// Threads: one thread at a time (the row buffers are scratch shared by consecutive calls).
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Codecs/CNSCodecBufferSet.h"
#include "Codecs/CRowBands.h"
#include "Codecs/INSCodecDecompressor.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/RdpColor.h"
#include "PAL/RdpTrace.h"
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

static_assert(sizeof(size_t) * CHAR_BIT >= 32, "a run's 32-bit count fits a size_t");

namespace NSCodecDecompressorHelper {

// One plane read a row at a time: a raw plane straight from the source, a run-length coded one
// decoded as its rows are asked for, a run that goes on past a row carried over to the next. Coded
// data is segments (a literal byte, or a byte repeated as "v v n" for n + 2 copies or
// "v v 0xFF n32" for n32 copies) until four bytes of the plane are left, which follow raw; it must
// fill the plane exactly from exactly its byte count.
class PlaneRows {
public:
    // Takes the plane's `count` bytes off `in`; they hold `planeBytes` (raw when the two are equal,
    // unless `coded`).
    bool Begin(RdpReader& in, uint32_t count, size_t planeBytes, bool coded = false) {
        RdpReader field;
        if (!in.in_sub(field, count)) return false;
        p_ = field.p;
        raw_ = !coded && count == planeBytes;
        if (raw_) return true;
        if (count < 4 || planeBytes < 4) return false;
        rawTail_ = p_ + (count - 4);
        body_ = planeBytes - 4;
        tail_ = 4;
        runLeft_ = 0;
        return true;
    }

    // The plane's next n bytes, in the source for a raw plane, else decoded into out; null when the
    // coded data does not give them. Together the calls ask for the plane's size, no more.
    const uint8_t* Next(uint8_t* out, size_t n) {
        if (raw_) {
            const uint8_t* row = p_;
            p_ += n;
            return row;
        }
        uint8_t* o = out;
        uint8_t* const end = out + n;
        while (o < end) {
            if (runLeft_) {
                const size_t m = std::min(runLeft_, static_cast<size_t>(end - o));
                std::memset(o, runValue_, m);
                o += m;
                runLeft_ -= m;
                continue;
            }
            if (!body_) {
                // The four raw bytes: the coded data must end where they begin.
                if (p_ != rawTail_ || !tail_) return nullptr;
                const size_t m = std::min<size_t>(tail_, static_cast<size_t>(end - o));
                std::memcpy(o, rawTail_ + (4 - tail_), m);
                o += m;
                tail_ -= static_cast<unsigned>(m);
                continue;
            }
            // Segments until the row or the plane's body ends.
            const size_t room = static_cast<size_t>(end - o);
            o = body_ <= room ? Segments<true>(o, o + body_) : Segments<false>(o, end);
            if (!o) return nullptr;
        }
        return out;
    }

private:
    // Segments into [o, stop), stop being the end of the plane's body (kBodyEnd) or of the row; a run
    // that goes on past the row is left in runLeft_. The new write position, null on a fault. Locals
    // only in the loop: every byte written could alias a member.
    template <bool kBodyEnd>
    uint8_t* Segments(uint8_t* o, uint8_t* const stop) {
        const uint8_t* p = p_;
        const uint8_t* const rawTail = rawTail_;
        uint8_t* const from = o;
        while (o < stop) {
            if (p >= rawTail) return nullptr;
            const uint8_t v = *p;
            // A run yields at least two bytes, so with one byte of the body left it is a literal.
            if ((kBodyEnd && stop - o == 1) || p[1] != v) {
                *o++ = v;
                ++p;
                continue;
            }
            // A count of up to 2^32 - 1: a size_t on every target this runs on.
            size_t count;
            if (rawTail - p < 3) return nullptr;
            if (p[2] < 0xFF) {
                count = p[2] + 2u;
                p += 3;
            } else {
                if (rawTail - p < 7) return nullptr;
                count = size_t{p[3]} | (size_t{p[4]} << 8) | (size_t{p[5]} << 16) | (size_t{p[6]} << 24);
                p += 7;
            }
            const size_t room = static_cast<size_t>(stop - o);
            if (count <= room) {
                std::memset(o, v, count);
                o += count;
                continue;
            }
            // Beyond the body, or on into the next row.
            if (kBodyEnd || count - room > body_ - static_cast<size_t>(stop - from)) return nullptr;
            std::memset(o, v, room);
            runLeft_ = count - room;
            runValue_ = v;
            o = stop;
            break;
        }
        body_ -= static_cast<size_t>(o - from) + runLeft_;
        p_ = p;
        return o;
    }

    const uint8_t* p_ = nullptr;
    const uint8_t* rawTail_ = nullptr;  // the final four raw bytes of a coded plane
    bool raw_ = true;
    size_t body_ = 0;      // bytes before the tail that no segment has given yet
    size_t runLeft_ = 0;  // bytes of the last run not written yet (counted out of body_)
    uint8_t runValue_ = 0;
    unsigned tail_ = 0;  // raw tail bytes not given yet
};

// One whole coded plane: reads exactly `encodedBytes` from the cursor and writes exactly
// `planeBytes`; anything else is malformed and returns false, the cursor left where it was.
inline bool DecompressNSCodecRLE(RdpReader& in, uint32_t encodedBytes, uint8_t* out, size_t planeBytes) {
    RdpReader field = in;
    PlaneRows plane;
    if (!plane.Begin(field, encodedBytes, planeBytes, true) || !plane.Next(out, planeBytes)) return false;
    in = field;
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
    bool DecompressInBands(const RdpReader& source, CRowBands& bands) override;

    // The row buffers (one row of each plane), for tests.
    const CNSCodecBufferSet& planes() const { return m_planes; }

private:
    // The stream from its header to the last pixel row; rowAt(y) is where the stream's row y goes.
    template <class RowAt>
    bool Decode(const RdpReader& source, uint32_t width, uint32_t height, RowAt&& rowAt);

    CNSCodecBufferSet m_planes;  // a row of each plane
    CNSCodecPlane m_chromaRows;  // two full-width rows of scaled chroma
};

template <class P>
template <class RowAt>
bool CNSCodecDecompressor<P>::Decode(const RdpReader& source, uint32_t width, uint32_t height, RowAt&& rowAt) {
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

    const size_t lumaWidth = subsampled ? (size_t{width} + 7) & ~size_t{7} : width;
    const size_t lumaBytes = lumaWidth * height;
    const size_t chromaWidth = subsampled ? lumaWidth / 2 : width;
    const size_t chromaBytes = chromaWidth * (subsampled ? (size_t{height} + 1) / 2 : height);
    if (cbY > lumaBytes || cbCo > chromaBytes || cbCg > chromaBytes ||
        uint64_t{cbY} + cbCo + cbCg > in.remaining())
        return false;
    PlaneRows luma, orange, green;
    if (!luma.Begin(in, cbY, lumaBytes) || !orange.Begin(in, cbCo, chromaBytes) || !green.Begin(in, cbCg, chromaBytes))
        return false;
    if (!width || !height) return true;
    if (!m_planes.luma.Reserve(lumaWidth) || !m_planes.orangeChroma.Reserve(chromaWidth) ||
        !m_planes.greenChroma.Reserve(chromaWidth) || !m_chromaRows.Reserve(2 * size_t{width}))
        return false;

    // Colour-loss level 0 carries no chroma. Level 1 full-resolution rows are used as they are;
    // any other stream is first turned into full-width rows of scaled chroma.
    const unsigned shift = colorLoss ? colorLoss - 1 : 8;
    const bool prepare = subsampled || shift;
    uint8_t* const rowCo = prepare ? m_chromaRows.data() : nullptr;
    uint8_t* const rowCg = prepare ? rowCo + width : nullptr;
    const uint8_t* co = nullptr;
    const uint8_t* cg = nullptr;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* lumaRow = luma.Next(m_planes.luma.data(), lumaWidth);
        const bool newChroma = !subsampled || !(y & 1);
        if (newChroma) {
            co = orange.Next(m_planes.orangeChroma.data(), chromaWidth);
            cg = green.Next(m_planes.greenChroma.data(), chromaWidth);
        }
        if (!lumaRow || !co || !cg) return false;
        uint32_t* out = rowAt(y);
        if (!prepare) {
            ConvertRow<P>(out, lumaRow, co, cg, width);
            continue;
        }
        if (!kVectorRows) {
            ConvertRowFused<P>(out, lumaRow, co, cg, width, shift, subsampled);
            continue;
        }
        if (newChroma) {
            PrepareChromaRow(rowCo, co, width, shift, subsampled);
            PrepareChromaRow(rowCg, cg, width, shift, subsampled);
        }
        ConvertRow<P>(out, lumaRow, rowCo, rowCg, width);
    }
    return true;
}

template <class P>
bool CNSCodecDecompressor<P>::Decompress(const RdpReader& source, uint32_t width, uint32_t height,
                                         uint32_t* destination, size_t destinationBytes, int32_t stride) {
    if (!ImageFits(width, height, 4, kMaxImageBytes)) return false;
    // Every destination row must lie inside the destination.
    const uint64_t rowStep = stride < 0 ? -int64_t{stride} : int64_t{stride};
    if (width && height) {
        if ((reinterpret_cast<uintptr_t>(destination) & 3) || rowStep > kMaxImageBytes ||
            ((height - 1) * rowStep + width) * 4 > destinationBytes)
            return false;
    }
    return Decode(source, width, height, [&](uint32_t y) {
        const size_t row = stride < 0 ? height - 1 - y : y;
        return destination + row * rowStep;
    });
}

template <class P>
bool CNSCodecDecompressor<P>::DecompressInBands(const RdpReader& source, CRowBands& bands) {
    // The stream's first row is the bitmap's bottom one, as the bands take them.
    if (!Decode(source, bands.width(), bands.height(), [&](uint32_t) { return bands.Next(); })) return false;
    bands.Finish();
    return true;
}

extern template class CNSCodecDecompressor<RdpColorRGBA>;

}  // namespace Codecs
}  // namespace RDP
