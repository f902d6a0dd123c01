#pragma once
// Planar (RDP 6.0) 32-bit bitmaps: a format byte, then one plane per channel (alpha when present,
// red, green, blue), each raw or run-length coded scanline by scanline with deltas against the
// previous scanline. Only the lossless form is accepted (no colour loss, no chroma subsampling).
// Scanlines arrive bottom row first.
//
// The whole source is validated before the first pixel is written: a bitmap that fails leaves
// the destination untouched (and draws no band). Coded planes are decoded a row at a time, all
// planes side by side, into small row buffers that are then merged into pixels; nothing reads the
// destination back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Codecs/CRowBands.h"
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

// A segment's control byte: raw bytes, then a run. Runs 1 and 2 stand for 16 or 32 plus the raw
// count, with no raw bytes.
struct Segment {
    unsigned raw, run;
};
__attribute__((always_inline)) constexpr Segment ReadControl(unsigned control) {
    unsigned raw = control >> 4, run = control & 0x0F;
    if (run == 1 || run == 2) {
        run = 16 * run + raw;
        raw = 0;
    }
    return {raw, run};
}

// Every control byte's raw bytes and columns, for the plane check.
struct SegmentTable {
    uint8_t raw[256] = {}, columns[256] = {};
    constexpr SegmentTable() {
        for (unsigned c = 0; c < 256; ++c) {
            raw[c] = static_cast<uint8_t>(ReadControl(c).raw);
            columns[c] = static_cast<uint8_t>(ReadControl(c).raw + ReadControl(c).run);
        }
    }
};
inline constexpr SegmentTable kSegments{};

// Walks one coded plane of width x height without decoding it: every segment must stay inside its
// scanline and every byte inside [p, end). Returns the plane's end, or null when it is malformed.
// Columns only grow, so a scanline whose segments end exactly at its width has none that crossed it:
// that is checked once a scanline. While 16 bytes are left, a segment (a control byte and at most 15
// raw bytes) cannot reach the end, so only the last few segments check the source.
inline const uint8_t* ScanPlane(const uint8_t* p, const uint8_t* end, unsigned width, unsigned height) {
    const uint8_t* const near = end - p > 16 ? end - 16 : p;  // segments from here on check the end
    for (unsigned row = 0; row < height; ++row) {
        unsigned col = 0;
        while (col < width) {
            if (p >= near && (p == end || kSegments.raw[*p] >= static_cast<size_t>(end - p))) return nullptr;
            const unsigned c = *p;
            p += 1 + kSegments.raw[c];
            col += kSegments.columns[c];
        }
        if (col != width) return nullptr;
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
// The word merge reads pixels' bytes out of little-endian words.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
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
        const auto [raw, run] = ReadControl(*p++);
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
        const auto [raw, run] = ReadControl(*p++);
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
constexpr uint32_t HeadMask(unsigned k) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return ~(0xFFFFFFFFu >> (8 * k));
#else
    return (1u << (8 * k)) - 1;
#endif
}

// The first 0 (all), 1, 2 or 3 bytes of a word (in memory order) set.
inline constexpr uint32_t kHeadBytes[4] = {~0u, HeadMask(1), HeadMask(2), HeadMask(3)};

// AddBytes(a, DeltaBytes(d)) in fewer steps. A delta is h = d / 2 (top bit clear), or ~h for an odd
// code; so its low seven bits are h ^ (0x7F in odd lanes) and its top bit is set exactly in odd lanes.
inline uint32_t AddDeltas(uint32_t a, uint32_t d) {
    const uint32_t odd = d & 0x01010101u, top = odd << 7;
    const uint32_t low = a & 0x7F7F7F7Fu;
    return (low + (((d >> 1) & 0x7F7F7F7Fu) ^ (top - odd))) ^ (a ^ low) ^ top;
}

// The deltas of four codes at p (those `codes` keeps; the others count as 0) added to the row at o.
__attribute__((always_inline)) inline void AddDeltaWord(uint8_t* o, const uint8_t* p, uint32_t codes = ~0u) {
    Store32(o, AddDeltas(Load32(o), Load32(p) & codes));
}

// Adds the deltas of a segment's `raw` codes (1 to 15) at p to the row at o, a word at a time without
// a loop; the last word's codes are cut to the segment, so the bytes past it get 0 added. Reads 16
// bytes at p.
__attribute__((always_inline)) inline void AddSegmentDeltas(uint8_t* o, const uint8_t* p, unsigned raw) {
    const unsigned last = (raw - 1) & 12u;
    AddDeltaWord(o + last, p + last, kHeadBytes[raw & 3]);
    if (raw > 4) {
        AddDeltaWord(o, p);
        if (raw > 8) {
            AddDeltaWord(o + 4, p + 4);
            if (raw > 12) AddDeltaWord(o + 8, p + 8);
        }
    }
}

// A later scanline decoded over the previous one in the same buffer: deltas are added in place, so
// a stretch without change (a run of delta 0, common on screen content) costs nothing. The word
// past a segment's end adds 0 to the bytes beyond it, which belong to the next segment and still
// hold the previous scanline. Reads and rewrites up to 3 bytes past `width` unchanged.
__attribute__((always_inline)) inline const uint8_t* DecodeRowInPlace(const uint8_t* __restrict p, const uint8_t* end, uint8_t* __restrict row,
                                       unsigned width) {
    const uint8_t* const near = end - p > 16 ? end - 16 : p;  // from here on, words could pass the end
    unsigned last = 0;  // this scanline's last raw code (0 is delta 0); a run repeats its delta
    uint8_t* o = row;
    uint8_t* const stop = row + width;
    while (o < stop) {
        const unsigned control = *p++;
        if (control == 0xF0 && p <= near) {
            // 15 codes and no run: nearly every segment of a photograph, worth its own straight path.
            AddDeltaWord(o, p);
            AddDeltaWord(o + 4, p + 4);
            AddDeltaWord(o + 8, p + 8);
            AddDeltaWord(o + 12, p + 12, HeadMask(3));
            p += 15;
            o += 15;
            last = p[-1];
            continue;
        }
        const auto [raw, run] = ReadControl(control);
        if (raw) {
            if (p <= near) {
                AddSegmentDeltas(o, p, raw);
            } else {
                for (unsigned i = 0; i < raw; ++i)
                    o[i] = static_cast<uint8_t>(o[i] + ((p[i] >> 1) ^ (0u - (p[i] & 1u))));
            }
            p += raw;
            o += raw;
            last = p[-1];
        }
        if (run) {
            if (last) {
                const uint32_t fill = static_cast<uint8_t>((last >> 1) ^ (0u - (last & 1u))) * 0x01010101u;
                unsigned i = 0;
                for (; i + 4 <= run; i += 4) Store32(o + i, AddBytes(Load32(o + i), fill));
                if (i < run) Store32(o + i, AddBytes(Load32(o + i), fill & HeadMask(run - i)));
            }
            o += run;
        }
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

// kAligned: every plane pointer is on a 4-byte boundary, which lets the loads be single aligned
// ones on machines that otherwise need two (MIPS32: lwl and lwr).
template <bool kAligned>
inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, kAligned ? static_cast<const uint8_t*>(__builtin_assume_aligned(p, 4)) : p, 4);
    return v;
}

// `high` with its low half replaced by the low half of `low`. Written as a bit-field store, which
// MIPS32r2 compilers turn into one insert instruction (the mask-and-or form takes three).
inline uint32_t JoinHalves(uint32_t high, uint32_t low) {
    union {
        uint32_t word;
        struct {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            uint32_t high : 16, low : 16;  // the first field is the word's high half here
#else
            uint32_t low : 16, high : 16;
#endif
        } halves;
    } u;
    u.word = high;
    u.halves.low = low;
    return u.word;
}

// Four pixels from one 32-bit word of each plane, a 4 x 4 byte transpose in two steps: bytes 1 and 3
// of the `lo` word trade places with bytes 0 and 2 of the green one (giving lo0 g0 lo2 g2 and
// lo1 g1 lo3 g3), the same for `hi` and alpha, then the halves are joined into pixels. `lo` and `hi`
// are the planes of pixel bytes 0 and 2. Words are read little-endian, so only little-endian
// machines take it (kWordMerge).
struct Quad {
    uint32_t px[4];
};

template <bool kAlpha, bool kAligned>
inline Quad MergeQuad(const uint8_t* __restrict lo, const uint8_t* __restrict g, const uint8_t* __restrict hi,
                      const uint8_t* __restrict a) {
    constexpr uint32_t kOddBytes = 0xFF00FF00u;
    const uint32_t L = LoadWord<kAligned>(lo), G = LoadWord<kAligned>(g), H = LoadWord<kAligned>(hi);
    const uint32_t t = (L ^ (G << 8)) & kOddBytes;
    const uint32_t lgEven = L ^ t, lgOdd = G ^ (t >> 8);  // lo0 g0 lo2 g2, lo1 g1 lo3 g3
    uint32_t haEven, haOdd;                                // hi0 a0 hi2 a2, hi1 a1 hi3 a3
    if (kAlpha) {
        const uint32_t A = LoadWord<kAligned>(a);
        const uint32_t u = (H ^ (A << 8)) & kOddBytes;
        haEven = H ^ u, haOdd = A ^ (u >> 8);
    } else {
        // Opaque: bytes 1 and 3 become 0xFF whatever they held.
        haEven = H | kOddBytes, haOdd = (H >> 8) | kOddBytes;
    }
#if defined(__GNUC__)
    // Keeps each pair word whole: spread over the pixels, its constant alpha costs one OR a pixel
    // instead of one a pair.
    __asm__("" : "+r"(haEven), "+r"(haOdd));
#endif
    return Quad{{JoinHalves(haEven << 16, lgEven), JoinHalves(haOdd << 16, lgOdd), JoinHalves(haEven, lgEven >> 16),
                 JoinHalves(haOdd, lgOdd >> 16)}};
}

template <bool kAlpha, bool kAligned>
inline void MergeGroup(uint32_t* __restrict dst, const uint8_t* __restrict lo, const uint8_t* __restrict g,
                       const uint8_t* __restrict hi, const uint8_t* __restrict a) {
    const Quad q = MergeQuad<kAlpha, kAligned>(lo, g, hi, a);
    dst[0] = q.px[0], dst[1] = q.px[1], dst[2] = q.px[2], dst[3] = q.px[3];
}

// MergeGroup along a row; returns the pixels done (a multiple of 4, the rest is the caller's).
template <bool kAlpha, bool kAligned>
__attribute__((always_inline)) inline unsigned MergeWords(uint32_t* __restrict dst, const uint8_t* __restrict lo,
                                                        const uint8_t* __restrict g, const uint8_t* __restrict hi,
                                                        const uint8_t* __restrict a, unsigned width) {
    unsigned x = 0;
    // Two groups a step halve the loop's own instructions.
    for (; x + 8 <= width; x += 8) {
        MergeGroup<kAlpha, kAligned>(dst + x, lo + x, g + x, hi + x, kAlpha ? a + x : nullptr);
        MergeGroup<kAlpha, kAligned>(dst + x + 4, lo + x + 4, g + x + 4, hi + x + 4, kAlpha ? a + x + 4 : nullptr);
    }
    if (x + 4 <= width) {
        MergeGroup<kAlpha, kAligned>(dst + x, lo + x, g + x, hi + x, kAlpha ? a + x : nullptr);
        x += 4;
    }
    return x;
}

// Pixels [from, to) one at a time: the reference, and the word merge's head and tail.
template <class P>
inline void MergePixels(uint32_t* __restrict dst, const uint8_t* __restrict r, const uint8_t* __restrict g,
                        const uint8_t* __restrict b, const uint8_t* __restrict a, unsigned from, unsigned to) {
    if (a) {
        for (unsigned x = from; x < to; ++x) dst[x] = P::Make(r[x], g[x], b[x], a[x]);
    } else {
        for (unsigned x = from; x < to; ++x) dst[x] = P::Make(r[x], g[x], b[x]);
    }
}

// The word merge knows 4-byte pixels with green in byte 1 and alpha in byte 3. x86 vectorises the
// plain loop by itself, which beats the word merge there.
template <class P>
constexpr bool kWordMerge = !kVectorMachine && kLittleEndian && P::kBytes == 4 && P::Make(0, 1, 0, 0) == 0x100u &&
                            P::Make(0, 0, 0, 1) == 0x1000000u && (P::Make(1, 0, 0, 0) == 1 || P::Make(0, 0, 1, 0) == 1);

// MergeWords on planes given in red, green, blue order; returns the pixels done (none where the
// pixel layout has no word merge).
template <class P, bool kAligned>
__attribute__((always_inline)) inline unsigned MergeWordsOf(uint32_t* __restrict dst, const uint8_t* __restrict r,
                                                            const uint8_t* __restrict g, const uint8_t* __restrict b,
                                                            const uint8_t* __restrict a, unsigned width) {
    if (!kWordMerge<P>) return 0;
    constexpr bool kRedLow = P::Make(1, 0, 0, 0) == 1;
    const uint8_t* lo = kRedLow ? r : b;
    const uint8_t* hi = kRedLow ? b : r;
    return a ? MergeWords<true, kAligned>(dst, lo, g, hi, a, width)
             : MergeWords<false, kAligned>(dst, lo, g, hi, a, width);
}

// One row of planes at any alignment.
template <class P>
__attribute__((always_inline)) inline void MergeRow(uint32_t* __restrict dst, const uint8_t* __restrict r,
                                                    const uint8_t* __restrict g, const uint8_t* __restrict b,
                                                    const uint8_t* __restrict a, unsigned width) {
    unsigned x = 0;
    if (kWordMerge<P>) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(r);
        const uintptr_t skew = (at ^ reinterpret_cast<uintptr_t>(g)) | (at ^ reinterpret_cast<uintptr_t>(b)) |
                               (a ? at ^ reinterpret_cast<uintptr_t>(a) : 0);
        if (skew & 3) {
            x = MergeWordsOf<P, false>(dst, r, g, b, a, width);
        } else {
            // The planes start equally far from a word boundary: up to 3 pixels one by one, then
            // aligned words.
            x = std::min<unsigned>((0u - static_cast<unsigned>(at)) & 3, width);
            MergePixels<P>(dst, r, g, b, a, 0, x);
            x += MergeWordsOf<P, true>(dst + x, r + x, g + x, b + x, a ? a + x : nullptr, width - x);
        }
    }
    MergePixels<P>(dst, r, g, b, a, x, width);
}

// Merges `rows` rows of planes (each plane's rows `planeStep` bytes apart) into pixels, destination
// rows `dstStep` pixels apart (negative: upwards). Out of line, so the merge has the registers to itself.
template <class P>
__attribute__((noinline)) void MergeRows(uint32_t* dst, ptrdiff_t dstStep, const uint8_t* r, const uint8_t* g,
                                         const uint8_t* b, const uint8_t* a, size_t planeStep, unsigned width,
                                         unsigned rows) {
    for (unsigned y = 0; y < rows; ++y, dst += dstStep) {
        const size_t s = y * planeStep;
        MergeRow<P>(dst, r + s, g + s, b + s, a ? a + s : nullptr, width);
    }
}

// One row of decoded planes, which start on word boundaries (RowScratch's rows do).
template <class P>
__attribute__((noinline)) void MergeDecodedRow(uint32_t* __restrict dst, const uint8_t* __restrict r,
                                               const uint8_t* __restrict g, const uint8_t* __restrict b,
                                               const uint8_t* __restrict a, unsigned width) {
    const unsigned x = MergeWordsOf<P, true>(dst, r, g, b, a, width);
    MergePixels<P>(dst, r, g, b, a, x, width);
}

// Raw planes of a width divisible by 4 lie in the source row after row, every row starting kSkew
// bytes past a word boundary. Taken as one stream of aligned words, with the word that holds a row's
// last kSkew pixels and the next row's first ones split between the two destination rows, each row
// costs its words and nothing for a head or tail.
template <class P, bool kAlpha, unsigned kSkew>
__attribute__((noinline)) void MergeSkewedRows(uint32_t* dst, ptrdiff_t dstStep, const uint8_t* r,
                                               const uint8_t* g, const uint8_t* b, const uint8_t* a,
                                               unsigned width, unsigned rows) {
    constexpr unsigned kHead = (4 - kSkew) & 3;  // pixels of a row before its first word boundary
    constexpr bool kRedLow = P::Make(1, 0, 0, 0) == 1;
    const uint8_t* lo = kRedLow ? r : b;
    const uint8_t* hi = kRedLow ? b : r;
    MergePixels<P>(dst, r, g, b, kAlpha ? a : nullptr, 0, kHead);
    lo += kHead, g += kHead, hi += kHead;
    if (kAlpha) a += kHead;
    const unsigned inner = (width - (kSkew ? 4 : 0)) & ~3u;  // a row's pixels in whole words of its own
    for (unsigned y = 0; y < rows; ++y, dst += dstStep) {
        uint32_t* o = dst + kHead;
        MergeWords<kAlpha, true>(o, lo, g, hi, kAlpha ? a : nullptr, inner);
        o += inner, lo += inner, g += inner, hi += inner;
        if (kAlpha) a += inner;
        if (!kSkew) continue;
        if (y + 1 == rows) {
            const uint8_t* rr = kRedLow ? lo : hi;
            const uint8_t* bb = kRedLow ? hi : lo;
            MergePixels<P>(o, rr, g, bb, kAlpha ? a : nullptr, 0, kSkew);
            break;
        }
        const Quad q = MergeQuad<kAlpha, true>(lo, g, hi, kAlpha ? a : nullptr);
        for (unsigned i = 0; i < kSkew; ++i) o[i] = q.px[i];
        uint32_t* const next = dst + dstStep;
        for (unsigned i = kSkew; i < 4; ++i) next[i - kSkew] = q.px[i];
        lo += 4, g += 4, hi += 4;
        if (kAlpha) a += 4;
    }
}

// MergeSkewedRows for planes at any distance from a word boundary (the same for all of them).
template <class P>
void MergeSkewed(uint32_t* dst, ptrdiff_t dstStep, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                 const uint8_t* a, unsigned width, unsigned rows) {
    switch (reinterpret_cast<uintptr_t>(r) & 3) {
    case 0:
        return a ? MergeSkewedRows<P, true, 0>(dst, dstStep, r, g, b, a, width, rows)
                 : MergeSkewedRows<P, false, 0>(dst, dstStep, r, g, b, a, width, rows);
    case 1:
        return a ? MergeSkewedRows<P, true, 1>(dst, dstStep, r, g, b, a, width, rows)
                 : MergeSkewedRows<P, false, 1>(dst, dstStep, r, g, b, a, width, rows);
    case 2:
        return a ? MergeSkewedRows<P, true, 2>(dst, dstStep, r, g, b, a, width, rows)
                 : MergeSkewedRows<P, false, 2>(dst, dstStep, r, g, b, a, width, rows);
    default:
        return a ? MergeSkewedRows<P, true, 3>(dst, dstStep, r, g, b, a, width, rows)
                 : MergeSkewedRows<P, false, 3>(dst, dstStep, r, g, b, a, width, rows);
    }
}

// A bitmap's raw planes, rows `width` bytes apart, into destination rows `dstStep` pixels apart.
template <class P>
void MergeRawPlanes(uint32_t* dst, ptrdiff_t dstStep, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                    const uint8_t* a, unsigned width, unsigned rows) {
    // Planes a multiple of 4 bytes long all start equally far from a word boundary.
    if (kWordMerge<P> && width % 4 == 0) return MergeSkewed<P>(dst, dstStep, r, g, b, a, width, rows);
    MergeRows<P>(dst, dstStep, r, g, b, a, width, width, rows);
}

// A bitmap's planes found and checked before anything is written: raw planes one after another, or
// each coded plane's start (alpha, red, green, blue; alpha null without one).
struct Planes {
    bool rle = false;
    bool hasAlpha = false;
    const uint8_t* start[4] = {};
    const uint8_t* end = nullptr;
};

inline bool FindPlanes(const uint8_t* source, uint32_t length, unsigned width, unsigned height, Planes& planes) {
    if (!source || length < 1) return false;
    const uint8_t header = source[0];
    RDP::RdpTrace::print(10, "RDP6_BITMAP_STREAM::formatHeader: CLL %u, CS 0x%x, RLE 0x%x, NA 0x%x",
                         header & kPlanarColorLossMask, header & kPlanarChromaSubsampling, header & kPlanarRle,
                         header & kPlanarNoAlpha);
    if ((header & kPlanarColorLossMask) || (header & kPlanarChromaSubsampling)) return false;
    planes.hasAlpha = !(header & kPlanarNoAlpha);
    planes.rle = (header & kPlanarRle) != 0;
    planes.end = source + length;
    const size_t area = size_t{width} * height;
    const uint8_t* p = source + 1;
    if (!planes.rle) {
        // Raw planes, then one pad byte.
        const uint64_t expected = 1 + (planes.hasAlpha ? area : 0) + 3 * uint64_t{area} + 1;
        if (expected != length) {
            RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
            return false;
        }
        planes.start[0] = planes.hasAlpha ? p : nullptr;
        planes.start[1] = p + (planes.hasAlpha ? area : 0);
        planes.start[2] = planes.start[1] + area;
        planes.start[3] = planes.start[2] + area;
        return true;
    }
    for (unsigned i = planes.hasAlpha ? 0 : 1; i < 4; ++i) {
        planes.start[i] = p;
        p = ScanPlane(p, planes.end, width, height);
        if (!p) {
            RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
            return false;
        }
    }
    if (p != planes.end) {
        RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
        return false;
    }
    return true;
}

// The coded planes a scanline at a time, each merged into the row rowAt(y) gives: y counts
// scanlines in the order they arrive, the bitmap's bottom row first.
template <class P, class RowAt>
bool DecodeCodedPlanes(const Planes& planes, unsigned width, unsigned height, bool useAlpha, RowAt&& rowAt) {
    const uint8_t* cursor[4] = {planes.start[0], planes.start[1], planes.start[2], planes.start[3]};
    const uint8_t* const end = planes.end;
    RowScratch scratch(width);
    if (!scratch.ok()) return false;
    for (unsigned y = 0; y < height; ++y) {
        const unsigned cur = kRowsInPlace ? 0 : y & 1, prev = cur ^ 1;
        uint8_t* rows[4] = {};
        const unsigned from = useAlpha ? 0 : 1;
        for (unsigned i = from; i < 4; ++i) rows[i] = scratch.row(i, cur);
        if (kRowsInPlace && y) {
            DecodeRowsInPlace(cursor, end, rows, from, width);
        } else {
            for (unsigned i = from; i < 4; ++i) {
                if (!kRowsInPlace)
                    cursor[i] = DecodeRowChunks(cursor[i], end, rows[i], y ? scratch.row(i, prev) : nullptr, width);
                else
                    cursor[i] = DecodeRowWords(cursor[i], end, rows[i], nullptr, width);
            }
        }
        MergeDecodedRow<P>(rowAt(y), rows[1], rows[2], rows[3], rows[0], width);
    }
    return true;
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
    if (!RDP::ImageFitsStrided(width, height, stride, 4, destinationBytes) ||
        (reinterpret_cast<uintptr_t>(destination) & 3)) {
        RDP::RdpTrace::print(0, "Failed to decompress 32bit bitmap.");
        return false;
    }
    // Find and check every plane before writing anything.
    planar::Planes planes;
    if (!planar::FindPlanes(source, length, width, height, planes)) return false;
    if (!width || !height) return true;
    const bool useAlpha = planes.hasAlpha && keepAlpha;
    const size_t rowStep = stride ? stride : width;
    // Scanlines arrive bottom row first.
    uint32_t* const bottom = reinterpret_cast<uint32_t*>(destination) + (size_t{height} - 1) * rowStep;
    if (!planes.rle) {
        planar::MergeRawPlanes<P>(bottom, -static_cast<ptrdiff_t>(rowStep), planes.start[1], planes.start[2],
                                  planes.start[3], useAlpha ? planes.start[0] : nullptr, width, height);
        return true;
    }
    return planar::DecodeCodedPlanes<P>(planes, width, height, useAlpha,
                                        [&](unsigned y) { return bottom - size_t{y} * rowStep; });
}

// The same a band of rows at a time through `bands` (which gives the size and takes each finished
// band); a bitmap refused by its header or planes draws nothing.
template <class P>
bool DecompressPlanarInBands(RDP::Codecs::CRowBands& bands, const uint8_t* source, uint32_t length, bool keepAlpha) {
    static_assert(P::kBytes == 4, "planar bitmaps decode to 4-byte pixels");
    const unsigned width = bands.width(), height = bands.height();
    if (width > 0xFFFF || height > 0xFFFF) return false;
    planar::Planes planes;
    if (!planar::FindPlanes(source, length, width, height, planes)) return false;
    const bool useAlpha = planes.hasAlpha && keepAlpha;
    if (width && height) {
        if (!planes.rle) {
            for (unsigned y = 0; y < height; ++y) {
                const size_t at = size_t{y} * width;
                planar::MergeRawPlanes<P>(bands.Next(), 0, planes.start[1] + at, planes.start[2] + at,
                                          planes.start[3] + at, useAlpha ? planes.start[0] + at : nullptr, width, 1);
            }
        } else if (!planar::DecodeCodedPlanes<P>(planes, width, height, useAlpha,
                                                 [&](unsigned) { return bands.Next(); })) {
            return false;
        }
    }
    bands.Finish();
    return true;
}

// Only the RdpColorRGBA form is built into the library; others are instantiated where used.
extern template bool DecompressPlanar<RdpColorRGBA>(uint8_t*, size_t, uint16_t, uint16_t, const uint8_t*, uint32_t,
                                                    bool, uint32_t);
extern template bool DecompressPlanarInBands<RdpColorRGBA>(RDP::Codecs::CRowBands&, const uint8_t*, uint32_t, bool);

}  // namespace RDPHelpers
