#pragma once
// Planar (RDP 6.0) 32-bit bitmaps: a format byte, then one plane per channel (alpha when present,
// red, green, blue), each raw or run-length coded scanline by scanline with deltas against the
// previous scanline. Only the lossless form is accepted (no colour loss, no chroma subsampling).
// Scanlines arrive bottom row first.
//
// The whole source is validated before the first pixel is written: a bitmap that fails leaves
// the destination untouched. Coded planes are decoded a row at a time, all planes side by side,
// into small row buffers that are then merged into pixels; nothing reads the destination back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Codecs/RdpImageLimits.h"
#include "Graphics/RdpColor.h"
#include "PAL/RdpTrace.h"

namespace RDPHelpers {

// Format byte fields.
enum : uint8_t {
    kPlanarColorLossMask = 0x07,
    kPlanarChromaSubsampling = 0x08,
    kPlanarRle = 0x10,
    kPlanarNoAlpha = 0x20,
};

namespace planar {

// Walks one coded plane of width x height without decoding it: every segment must stay inside its
// scanline and every byte inside [p, end). Returns the plane's end, or null when it is malformed.
inline const uint8_t* ScanPlane(const uint8_t* p, const uint8_t* end, unsigned width, unsigned height) {
    for (unsigned row = 0; row < height; ++row) {
        unsigned col = 0;
        while (col < width) {
            if (p == end) return nullptr;
            const unsigned control = *p++;
            unsigned raw = control >> 4, run = control & 0x0F;
            if (run == 1 || run == 2) {
                run = 16 * run + raw;
                raw = 0;
            }
            if (raw + run > width - col || raw > static_cast<size_t>(end - p)) return nullptr;
            p += raw;
            col += raw + run;
        }
    }
    return p;
}

// Machines with 16-byte vector registers (x86): the vector forms below, and plain loops that the
// compiler vectorises. Elsewhere (the target) the word forms.
#if defined(__SSE2__)
constexpr bool kVectorMachine = true;
#else
constexpr bool kVectorMachine = false;
#endif

// Row buffers carry this much slack past their width: row segments are written in whole 16-byte
// chunks (or 4-byte words), the bytes past a segment's end being overwritten by the next segment
// (or lying in the slack), which keeps short segments free of scalar tails.
constexpr unsigned kRowSlack = 16;

typedef uint8_t Chunk __attribute__((vector_size(16)));

inline Chunk LoadChunk(const uint8_t* p) {
    Chunk c;
    std::memcpy(&c, p, sizeof c);
    return c;
}
inline void StoreChunk(uint8_t* p, Chunk c) { std::memcpy(p, &c, sizeof c); }

// Decodes one scanline of a plane already checked by ScanPlane; `end` bounds the source. `prev` is
// the same plane's previous scanline, null for the first one (whose bytes are values, not deltas).
// Writes up to kRowSlack - 1 bytes past `width`. This form works on 16-byte vectors, which x86
// has registers for; DecodeRowWords below is the portable one.
inline const uint8_t* DecodeRowChunks(const uint8_t* p, const uint8_t* end, uint8_t* __restrict out,
                                const uint8_t* __restrict prev, unsigned width) {
    unsigned col = 0;
    uint8_t last = 0;  // last value (first scanline) or delta (later ones) of this scanline
    while (col < width) {
        const unsigned control = *p++;
        unsigned raw = control >> 4, run = control & 0x0F;
        if (run == 1 || run == 2) {
            run = 16 * run + raw;
            raw = 0;
        }
        if (raw) {
            const bool whole = end - p >= 16;  // a chunk may be read only where the source has one
            if (!prev) {
                if (whole)
                    StoreChunk(out + col, LoadChunk(p));
                else
                    std::memcpy(out + col, p, raw);
                last = p[raw - 1];
            } else {
                // even codes are +d/2, odd ones -(d/2)-1
                if (whole) {
                    const Chunk d = LoadChunk(p);
                    const Chunk delta = (d >> 1) ^ (Chunk{} - (d & 1));
                    StoreChunk(out + col, LoadChunk(prev + col) + delta);
                } else {
                    for (unsigned i = 0; i < raw; ++i)
                        out[col + i] = static_cast<uint8_t>(prev[col + i] + ((p[i] >> 1) ^ (0u - (p[i] & 1u))));
                }
                const uint8_t d = p[raw - 1];
                last = static_cast<uint8_t>((d >> 1) ^ (0u - (d & 1u)));
            }
            p += raw;
            col += raw;
        }
        if (run) {
            const Chunk fill = Chunk{} + last;
            if (!prev) {
                for (unsigned i = 0; i < run; i += 16) StoreChunk(out + col + i, fill);
            } else if (last) {
                for (unsigned i = 0; i < run; i += 16) StoreChunk(out + col + i, LoadChunk(prev + col + i) + fill);
            } else {
                for (unsigned i = 0; i < run; i += 16) StoreChunk(out + col + i, LoadChunk(prev + col + i));
            }
            col += run;
        }
    }
    return p;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Four bytes added lane by lane (mod 256 each): the low seven bits add without crossing lanes, the
// top bits are put back by XOR.
inline uint32_t AddBytes(uint32_t a, uint32_t b) {
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}
// Four delta codes to deltas: even codes are +d/2, odd ones -(d/2)-1.
inline uint32_t DeltaBytes(uint32_t d) {
    const uint32_t odd = d & 0x01010101u;
    return ((d >> 1) & 0x7F7F7F7Fu) ^ ((odd << 8) - odd);
}

// DecodeRowChunks with 4-byte words in general registers, for machines without vector registers
// (the phone's): lane-wise adds by masks, so a word costs a few instructions whatever the byte
// order. Writes up to 3 bytes past `width`.
__attribute__((noinline)) inline const uint8_t* DecodeRowWords(const uint8_t* p, const uint8_t* end, uint8_t* __restrict out,
                                     const uint8_t* __restrict prev, unsigned width) {
    unsigned col = 0;
    uint8_t last = 0;  // last value (first scanline) or delta (later ones) of this scanline
    while (col < width) {
        const unsigned control = *p++;
        unsigned raw = control >> 4, run = control & 0x0F;
        if (run == 1 || run == 2) {
            run = 16 * run + raw;
            raw = 0;
        }
        if (raw) {
            const bool whole = end - p >= 16;  // words may be read only where the source has them
            uint8_t* o = out + col;
            if (!prev) {
                if (whole) {
                    for (unsigned i = 0; i < raw; i += 4) Store32(o + i, Load32(p + i));
                } else {
                    std::memcpy(o, p, raw);
                }
                last = p[raw - 1];
            } else {
                const uint8_t* a = prev + col;
                if (whole) {
                    for (unsigned i = 0; i < raw; i += 4) Store32(o + i, AddBytes(Load32(a + i), DeltaBytes(Load32(p + i))));
                } else {
                    for (unsigned i = 0; i < raw; ++i)
                        o[i] = static_cast<uint8_t>(a[i] + ((p[i] >> 1) ^ (0u - (p[i] & 1u))));
                }
                const uint8_t d = p[raw - 1];
                last = static_cast<uint8_t>((d >> 1) ^ (0u - (d & 1u)));
            }
            p += raw;
            col += raw;
        }
        if (run) {
            uint8_t* o = out + col;
            const uint32_t fill = last * 0x01010101u;
            if (!prev) {
                for (unsigned i = 0; i < run; i += 4) Store32(o + i, fill);
            } else {
                const uint8_t* a = prev + col;
                if (last) {
                    for (unsigned i = 0; i < run; i += 4) Store32(o + i, AddBytes(Load32(a + i), fill));
                } else {
                    for (unsigned i = 0; i < run; i += 4) Store32(o + i, Load32(a + i));
                }
            }
            col += run;
        }
    }
    return p;
}

// The first k bytes of a word (in memory order) set, for k = 1 to 3.
inline uint32_t HeadMask(unsigned k) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return ~(0xFFFFFFFFu >> (8 * k));
#else
    return (1u << (8 * k)) - 1;
#endif
}

// A later scanline decoded over the previous one in the same buffer: deltas are added in place, so
// a stretch without change (a run of delta 0, common on screen content) costs nothing. The word
// past a segment's end adds 0 to the bytes beyond it, which belong to the next segment and still
// hold the previous scanline. Reads and rewrites up to 3 bytes past `width` unchanged.
__attribute__((always_inline)) inline const uint8_t* DecodeRowInPlace(const uint8_t* __restrict p, const uint8_t* end, uint8_t* __restrict row,
                                       unsigned width) {
    unsigned col = 0;
    uint8_t last = 0;  // last delta of this scanline
    while (col < width) {
        const unsigned control = *p++;
        unsigned raw = control >> 4, run = control & 0x0F;
        if (run == 1 || run == 2) {
            run = 16 * run + raw;
            raw = 0;
        }
        if (raw) {
            uint8_t* o = row + col;
            if (end - p >= 16) {  // words may be read only where the source has them
                unsigned i = 0;
                for (; i + 4 <= raw; i += 4) Store32(o + i, AddBytes(Load32(o + i), DeltaBytes(Load32(p + i))));
                if (i < raw)
                    Store32(o + i, AddBytes(Load32(o + i), DeltaBytes(Load32(p + i)) & HeadMask(raw - i)));
            } else {
                for (unsigned i = 0; i < raw; ++i)
                    o[i] = static_cast<uint8_t>(o[i] + ((p[i] >> 1) ^ (0u - (p[i] & 1u))));
            }
            const uint8_t d = p[raw - 1];
            last = static_cast<uint8_t>((d >> 1) ^ (0u - (d & 1u)));
            p += raw;
            col += raw;
        }
        if (run && last) {
            uint8_t* o = row + col;
            const uint32_t fill = last * 0x01010101u;
            unsigned i = 0;
            for (; i + 4 <= run; i += 4) Store32(o + i, AddBytes(Load32(o + i), fill));
            if (i < run) Store32(o + i, AddBytes(Load32(o + i), fill & HeadMask(run - i)));
        }
        col += run;
    }
    return p;
}

// x86 has the registers for 16-byte vectors and decodes into a second row; everything else (the
// target) decodes in place with words. Tests hold the forms equal. The word forms stay out of line:
// inlined into the frame loop they run out of registers on the target and go through the stack.
constexpr bool kRowsInPlace = !kVectorMachine;

// One later scanline of planes `from` to 3 in place, in one call: the call's own cost is paid once
// a row, not once a plane.
__attribute__((noinline)) inline void DecodeRowsInPlace(const uint8_t* (&cursor)[4], const uint8_t* end,
                                                        uint8_t* const (&rows)[4], unsigned from, unsigned width) {
    for (unsigned i = from; i < 4; ++i) cursor[i] = DecodeRowInPlace(cursor[i], end, rows[i], width);
}

// Row scratch: four planes, current and previous scanline each, with slack. Tiles and ordinary
// frames fit on the stack; wider images take it from the heap.
class RowScratch {
public:
    // Rows start on 4-byte boundaries, so the row merge can load whole aligned words.
    explicit RowScratch(unsigned width) : stride_((size_t{width} + kRowSlack + 3) & ~size_t{3}) {
        const size_t need = size_t{8} * stride_;
        if (need > sizeof stack_) {
            heap_.reset(new (std::nothrow) uint8_t[need]);
            base_ = heap_.get();
        }
        // Chunks read the slack of the previous scanline; give it defined contents.
        for (unsigned i = 0; base_ && i < 8; ++i) std::memset(base_ + i * stride_ + width, 0, kRowSlack);
    }
    bool ok() const { return base_ != nullptr; }
    uint8_t* row(unsigned plane, unsigned parity) { return base_ + (size_t{plane} * 2 + parity) * stride_; }

private:
    const size_t stride_;
    alignas(16) uint8_t stack_[8 * (2048 + kRowSlack)];
    std::unique_ptr<uint8_t[]> heap_;
    uint8_t* base_ = stack_;
};

// Four pixels from one 32-bit word of each plane: masks pair up bytes 0 and 2 of the planes' words
// (the even pixels) and bytes 1 and 3 (the odd ones), so a pixel costs a few word operations instead
// of three byte loads and their shifts. `lo` and `hi` are the planes of pixel bytes 0 and 2. Words
// are read little-endian, so only little-endian machines take it. Returns the pixels done.
// kAligned: every plane pointer is on a 4-byte boundary (the decoded rows are), which lets the
// loads be single aligned ones on machines that otherwise need two.
template <bool kAligned>
inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, kAligned ? static_cast<const uint8_t*>(__builtin_assume_aligned(p, 4)) : p, 4);
    return v;
}

template <bool kAlpha, bool kAligned>
unsigned MergeWords(uint32_t* __restrict dst, const uint8_t* __restrict lo, const uint8_t* __restrict g,
                    const uint8_t* __restrict hi, const uint8_t* __restrict a, unsigned width) {
    unsigned x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr uint32_t kEven = 0x00FF00FFu;
    // Four pixels; two groups a step halve the loop's own instructions.
    auto group = [&](unsigned x) {
        const uint32_t L = LoadWord<kAligned>(lo + x), G = LoadWord<kAligned>(g + x), H = LoadWord<kAligned>(hi + x);
        const uint32_t A = kAlpha ? LoadWord<kAligned>(a + x) : 0xFFFFFFFFu;
        const uint32_t lgEven = (L & kEven) | ((G & kEven) << 8);  // lo0 g0 lo2 g2
        uint32_t haEven = (H & kEven) | ((A & kEven) << 8);        // hi0 a0 hi2 a2
        const uint32_t lgOdd = ((L >> 8) & kEven) | (G & ~kEven);  // lo1 g1 lo3 g3
        uint32_t haOdd = ((H >> 8) & kEven) | (A & ~kEven);        // hi1 a1 hi3 a3
#if defined(__GNUC__)
        // Keeps each pair word whole: spread over the pixels, its constant alpha costs one OR a
        // pixel instead of one a pair.
        __asm__("" : "+r"(haEven), "+r"(haOdd));
#endif
        dst[x] = (lgEven & 0xFFFFu) | (haEven << 16);
        dst[x + 1] = (lgOdd & 0xFFFFu) | (haOdd << 16);
        dst[x + 2] = (lgEven >> 16) | (haEven & 0xFFFF0000u);
        dst[x + 3] = (lgOdd >> 16) | (haOdd & 0xFFFF0000u);
    };
    for (; x + 8 <= width; x += 8) {
        group(x);
        group(x + 4);
    }
    if (x + 4 <= width) {
        group(x);
        x += 4;
    }
#endif
    return x;
}

template <class P>
void MergeRow(uint32_t* __restrict dst, const uint8_t* __restrict r, const uint8_t* __restrict g,
              const uint8_t* __restrict b, const uint8_t* __restrict a, unsigned width) {
    unsigned x = 0;
    // The word merge knows 4-byte pixels with green in byte 1 and alpha in byte 3.
    constexpr bool kRedLow = P::Make(1, 0, 0, 0) == 1, kBlueLow = P::Make(0, 0, 1, 0) == 1;
    // x86 vectorises the plain loops below by itself, which beats the word merge there.
    if (!kVectorMachine && P::kBytes == 4 && P::Make(0, 1, 0, 0) == 0x100u && P::Make(0, 0, 0, 1) == 0x1000000u &&
        (kRedLow || kBlueLow)) {
        const uint8_t* lo = kRedLow ? r : b;
        const uint8_t* hi = kRedLow ? b : r;
        const bool aligned = ((reinterpret_cast<uintptr_t>(lo) | reinterpret_cast<uintptr_t>(g) |
                               reinterpret_cast<uintptr_t>(hi) | reinterpret_cast<uintptr_t>(a)) & 3) == 0;
        if (aligned)
            x = a ? MergeWords<true, true>(dst, lo, g, hi, a, width) : MergeWords<false, true>(dst, lo, g, hi, nullptr, width);
        else
            x = a ? MergeWords<true, false>(dst, lo, g, hi, a, width)
                  : MergeWords<false, false>(dst, lo, g, hi, nullptr, width);
    }
    if (a) {
        for (; x < width; ++x) dst[x] = P::Make(r[x], g[x], b[x], a[x]);
    } else {
        for (; x < width; ++x) dst[x] = P::Make(r[x], g[x], b[x]);
    }
}

}  // namespace planar

// Decodes a planar bitmap of width x height into destination (destinationBytes bytes, 4-byte
// aligned; rows `stride` pixels apart, 0 for packed rows). keepAlpha takes the alpha plane's values
// as the pixels' alpha; otherwise (or without an alpha plane) every pixel is opaque. The source must
// be exactly `length` bytes of bitmap.
template <class P>
bool DecompressPlanar(uint8_t* destination, size_t destinationBytes, uint16_t width, uint16_t height,
                      const uint8_t* source, uint32_t length, bool keepAlpha, uint32_t stride = 0) {
    static_assert(P::kBytes == 4, "planar bitmaps decode to 4-byte pixels");
    if (!source || length < 1) return false;
    const uint8_t header = source[0];
    RDP::RdpTrace::print(10, "RDP6_BITMAP_STREAM::formatHeader: CLL %u, CS 0x%x, RLE 0x%x, NA 0x%x",
                         header & kPlanarColorLossMask, header & kPlanarChromaSubsampling, header & kPlanarRle,
                         header & kPlanarNoAlpha);
    if ((header & kPlanarColorLossMask) || (header & kPlanarChromaSubsampling)) return false;
    if (!RDP::ImageFitsStrided(width, height, stride, 4, destinationBytes) ||
        (reinterpret_cast<uintptr_t>(destination) & 3)) {
        RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
        return false;
    }
    const size_t rowStep = stride ? stride : width;
    const bool hasAlpha = !(header & kPlanarNoAlpha);
    const bool useAlpha = hasAlpha && keepAlpha;
    const size_t area = size_t{width} * height;
    uint32_t* const pixels = reinterpret_cast<uint32_t*>(destination);
    const uint8_t* p = source + 1;
    const uint8_t* const end = source + length;

    if (!(header & kPlanarRle)) {
        // Raw planes, then one pad byte.
        const uint64_t expected = 1 + (hasAlpha ? area : 0) + 3 * uint64_t{area} + 1;
        if (expected != length) {
            RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
            return false;
        }
        const uint8_t* a = hasAlpha ? p : nullptr;
        const uint8_t* r = p + (hasAlpha ? area : 0);
        const uint8_t* g = r + area;
        const uint8_t* b = g + area;
        for (unsigned y = 0; y < height; ++y) {
            const size_t s = size_t{y} * width;
            planar::MergeRow<P>(pixels + size_t{height - 1 - y} * rowStep, r + s, g + s, b + s,
                                useAlpha ? a + s : nullptr, width);
        }
        return true;
    }

    // Find and check every plane before writing anything.
    const uint8_t* cursor[4] = {};  // where the alpha, red, green and blue planes start
    for (unsigned i = hasAlpha ? 0 : 1; i < 4; ++i) {
        cursor[i] = p;
        p = planar::ScanPlane(p, end, width, height);
        if (!p) {
            RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
            return false;
        }
    }
    if (p != end) {
        RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
        return false;
    }
    if (!area) return true;

    planar::RowScratch scratch(width);
    if (!scratch.ok()) return false;
    for (unsigned y = 0; y < height; ++y) {
        const unsigned cur = planar::kRowsInPlace ? 0 : y & 1, prev = cur ^ 1;
        uint8_t* rows[4] = {};
        const unsigned from = useAlpha ? 0 : 1;
        for (unsigned i = from; i < 4; ++i) rows[i] = scratch.row(i, cur);
        if (planar::kRowsInPlace && y) {
            planar::DecodeRowsInPlace(cursor, end, rows, from, width);
        } else {
            for (unsigned i = from; i < 4; ++i) {
                if (!planar::kRowsInPlace)
                    cursor[i] = planar::DecodeRowChunks(cursor[i], end, rows[i], y ? scratch.row(i, prev) : nullptr,
                                                        width);
                else
                    cursor[i] = planar::DecodeRowWords(cursor[i], end, rows[i], nullptr, width);
            }
        }
        planar::MergeRow<P>(pixels + size_t{height - 1 - y} * rowStep, rows[1], rows[2], rows[3], rows[0], width);
    }
    return true;
}

// Only the RdpColorRGBA form is built into the library; others are instantiated where used.
extern template bool DecompressPlanar<RdpColorRGBA>(uint8_t*, size_t, uint16_t, uint16_t, const uint8_t*, uint32_t,
                                                    bool, uint32_t);

}  // namespace RDPHelpers
