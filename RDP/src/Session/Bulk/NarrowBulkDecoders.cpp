#include "Session/Bulk/NarrowBulkDecoders.h"

#include "Session/Bulk/BulkDecoding.h"
#include "Session/Bulk/CMppcDecompressor.h"
#include "Session/Bulk/Rdp60BulkTables.h"

namespace RDP {

using namespace BulkDecoding;

namespace {

// ---- MPPC ----

// The 32 bits from bit `bp` on, most significant first; at least the top 25 are the payload's.
inline uint32_t PeekMsb(const unsigned char* in, uint32_t bp) {
    uint32_t v = LoadWord(in + (bp >> 3));
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v << (bp & 7);
}

// A token takes at most 49 bits; its loads end at most 9 bytes behind the byte of its first bit.
constexpr uint32_t kNarrowTokenBytes = 12;
// The first token of a peeked word is a copy from here up, a literal below.
constexpr uint32_t kMppcCopy = 0xC0000000u;

// One literal off the top of v (below kMppcCopy): 0 + 7 bits, or 10 + 7 bits for 0x80-0xFF.
inline void MppcLiteral(uint32_t& v, unsigned char* d, uint32_t& bp) {
    if (static_cast<int32_t>(v) >= 0) {
        *d = static_cast<unsigned char>(v >> 24);
        v <<= 8;
        bp += 8;
    } else {
        *d = static_cast<unsigned char>(0x80 | ((v >> 23) & 0x7F));
        v <<= 9;
        bp += 9;
    }
}

// Bit positions are 32-bit words, so a payload is read up to its first 16 MB: nothing past them
// can make a difference, since a token takes at most 50 bits and makes a byte at least, and the
// history holds 64 KB.
inline size_t ClampPayload(size_t length) { return length < (size_t{1} << 24) ? length : size_t{1} << 24; }

enum class Step { Next, End, Failed };

Step Failed(const char* what) {
    Fail(what);
    return Step::Failed;
}

// The copy token whose first bits are v, at bp: offset and length, bp moved behind it. False for
// an offset outside the window or a length out of range.
template <bool kWindow64K>
inline bool MppcCopyToken(uint32_t v, const unsigned char* in, uint32_t& bp, uint32_t& offset, uint32_t& len) {
    constexpr uint32_t kWindow = kWindow64K ? 65536u : 8192u;
    constexpr unsigned kMaxLengthOnes = kWindow64K ? 14 : 11;
    // Copy offset: a prefix, then a field added to the prefix's base; the shortest prefix, which
    // takes the far offsets, comes first. Only the first and the last class can leave the window.
    unsigned bits;  // prefix and field
    if (kWindow64K) {
        const unsigned top = v >> 27;
        if (top < 28) {
            offset = ((v >> 13) & 0xFFFF) + 2368, bits = 19;  // 110 + 16 bits
            if (offset >= kWindow) return Fail("MPPC copy offset outside the window");
        } else if (top < 30) {
            offset = ((v >> 17) & 0x7FF) + 320, bits = 15;  // 1110 + 11 bits
        } else if (top == 30) {
            offset = ((v >> 19) & 0xFF) + 64, bits = 13;  // 11110 + 8 bits
        } else {
            offset = (v >> 21) & 0x3F, bits = 11;  // 11111 + 6 bits
            if (offset == 0) return Fail("MPPC copy offset outside the window");
        }
    } else {
        const unsigned top = v >> 28;
        if (top < 14) {
            offset = ((v >> 16) & 0x1FFF) + 320, bits = 16;  // 110 + 13 bits
            if (offset >= kWindow) return Fail("MPPC copy offset outside the window");
        } else if (top == 14) {
            offset = ((v >> 20) & 0xFF) + 64, bits = 12;  // 1110 + 8 bits
        } else {
            offset = (v >> 22) & 0x3F, bits = 10;  // 1111 + 6 bits
            if (offset == 0) return Fail("MPPC copy offset outside the window");
        }
    }

    // Length of match: 0 for 3, else k ones, a zero and k + 1 bits for 2^(k+1) + those bits. At
    // least 25 - bits of it are still in v, which is all of the short ones.
    const uint32_t u = v << bits;
    if (static_cast<int32_t>(u) >= 0) {
        len = 3;
        bp += bits + 1;
        return true;
    }
    unsigned ones = static_cast<unsigned>(__builtin_clz(~u | 1));
    if (2 * ones + 2 + bits <= 25) {
        len = (1u << (ones + 1)) | ((u << (ones + 1)) >> (31 - ones));
        bp += bits + 2 * ones + 2;
        return true;
    }
    bp += bits;
    const uint32_t w = PeekMsb(in, bp);
    ones = static_cast<unsigned>(__builtin_clz(~w | 1));
    if (ones < 12) {  // the whole field is among the 25 bits
        len = (1u << (ones + 1)) | ((w << (ones + 1)) >> (31 - ones));
        bp += 2 * ones + 2;
    } else {
        if (ones > kMaxLengthOnes) return Fail("MPPC length of match out of range");
        bp += ones + 1;
        len = (1u << (ones + 1)) | (PeekMsb(in, bp) >> (31 - ones));
        bp += ones + 1;
    }
    return true;
}

// The copies MppcCopy leaves out of line: long ones, and sources that wrap around the window's end.
// Returns the output cursor behind the copy.
template <bool kWindow64K>
__attribute__((noinline)) unsigned char* MppcCopyRest(unsigned char* history, unsigned char* d, uint32_t offset,
                                                      uint32_t len) {
    constexpr uint32_t kWindow = kWindow64K ? 65536u : 8192u;
    uint32_t at = static_cast<uint32_t>(d - history);
    uint32_t src = (at - offset) & (kWindow - 1);
    while (len != 0) {
        const uint32_t run = len < kWindow - src ? len : kWindow - src;
        CopyForward(history, at, src, run);
        at += run;
        src = (src + run) & (kWindow - 1);
        len -= run;
    }
    return history + at;
}

// Copies len bytes from offset behind d (checked: the output fits the history), as a byte-by-byte
// copy from the window's ring would.
template <bool kWindow64K>
inline void MppcCopy(unsigned char* history, unsigned char*& d, uint32_t offset, uint32_t len) {
    const uint32_t pos = static_cast<uint32_t>(d - history);
    // With the 64 KB window a source behind the output never wraps (the output ends in the
    // history); with 8 KB the output may lie past the window, where the source wraps.
    const bool behind = kWindow64K ? offset <= pos : offset <= pos && pos + len <= 8192;
    if (behind && len <= 16) {
        // Byte by byte, in order, so a source that overlaps the output repeats as the format
        // defines; the history is a ring, so nothing may be written past the copy. Every copy
        // has three bytes at least.
        const unsigned char* s = d - offset;
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        for (uint32_t i = 3; i < len; ++i) d[i] = s[i];
        d += len;
        return;
    }
    d = MppcCopyRest<kWindow64K>(history, d, offset, len);
}

// One token whose first bits are v, at bp, with every check: a literal or a copy. In the tail
// (kTail) the payload ends at endBits and the token must end there too.
template <bool kWindow64K, bool kTail>
inline Step MppcCheckedTokenAt(uint32_t v, const unsigned char* in, uint32_t& bp, uint32_t endBits,
                               unsigned char* history, unsigned char*& d, unsigned char* const historyEnd) {
    if (v < kMppcCopy) {
        if (d == historyEnd) return Failed("MPPC output passes the history");
        MppcLiteral(v, d++, bp);
        return Step::Next;
    }
    uint32_t offset, len;
    if (!MppcCopyToken<kWindow64K>(v, in, bp, offset, len)) return Step::Failed;
    if (kTail && bp > endBits) return Failed("MPPC payload ends inside a token");
    if (len > static_cast<uint32_t>(historyEnd - d)) return Failed("MPPC output passes the history");
    MppcCopy<kWindow64K>(history, d, offset, len);
    return Step::Next;
}

// The decoder's place: bit position in the payload and output cursor.
struct NarrowCursor {
    uint32_t bp;
    unsigned char* d;
};

// MppcCheckedTokenAt at c.bp, out of line: the fast loop keeps its own cursor in registers.
template <bool kWindow64K, bool kTail>
__attribute__((noinline)) Step MppcCheckedToken(const unsigned char* in, NarrowCursor& c, uint32_t endBits,
                                                unsigned char* history, unsigned char* const historyEnd) {
    uint32_t bp = c.bp;
    unsigned char* d = c.d;
    const Step step = MppcCheckedTokenAt<kWindow64K, kTail>(PeekMsb(in, bp), in, bp, endBits, history, d, historyEnd);
    c.bp = bp;
    c.d = d;
    return step;
}

// One loop per window, each a function of its own: the registers go to that loop alone.
template <bool kWindow64K>
__attribute__((noinline)) bool MppcNarrow(unsigned char* history, uint32_t& pos, const unsigned char* in, size_t length) {
    length = ClampPayload(length);
    unsigned char* d = history + pos;
    unsigned char* const historyEnd = history + CMppcDecompressor::kHistorySize;
    uint32_t bp = 0;
    const uint32_t fastBits = length > kNarrowTokenBytes ? static_cast<uint32_t>(length - kNarrowTokenBytes) * 8 : 0;
    // Literals take eight bits or more, so while eight times the room left plus the bit position
    // reaches past the fast part, every literal it can still produce fits and literals need no
    // check of their own; a literal never lowers that sum, only a copy does. The eight bytes to
    // spare keep the sum below the limit after a copy longer than the room, even one whose token
    // ends past the fast part (by 48 bits at most).
    const uint32_t roomLimit = fastBits + 64;
    Step step = Step::Next;
    if (static_cast<uint32_t>(historyEnd - d) * 8 + bp >= roomLimit) {
        while (bp < fastBits) {
            uint32_t v = PeekMsb(in, bp);
            if (v < kMppcCopy) {
                // The common run of literals: two from one word when both are literals.
                MppcLiteral(v, d, bp);
                if (v < kMppcCopy) {
                    MppcLiteral(v, d + 1, bp);
                    ++d;
                }
                ++d;
                continue;
            }
            const uint32_t at = bp;
            uint32_t offset, len;
            if (!MppcCopyToken<kWindow64K>(v, in, bp, offset, len)) {
                step = Step::Failed;
                break;
            }
            // Signed: a copy longer than the room makes the room negative.
            if (static_cast<int32_t>(historyEnd - d - len) * 8 + static_cast<int32_t>(bp) <
                static_cast<int32_t>(roomLimit)) {
                bp = at;  // the checked loop takes this token again
                break;
            }
            MppcCopy<kWindow64K>(history, d, offset, len);
        }
    }
    // Near the end of the history: every token checked.
    NarrowCursor c{bp, d};
    while (step == Step::Next && c.bp < fastBits)
        step = MppcCheckedToken<kWindow64K, false>(in, c, 0, history, historyEnd);
    if (step == Step::Next) {
        // The last bytes in front of zeros: every load of a token stays in the buffer.
        unsigned char tail[2 * kNarrowTokenBytes + 8] = {};
        const size_t first = c.bp >> 3;
        std::memcpy(tail, in + first, length - first);
        const uint32_t endBits = static_cast<uint32_t>(length - first) * 8;
        c.bp &= 7;
        for (;;) {
            if (c.bp > endBits) {
                step = Failed("MPPC payload ends inside a token");
                break;
            }
            if (endBits - c.bp < 8) {
                // Fewer bits than the shortest token: the end, valid only as zero padding.
                step = c.bp == endBits || (PeekMsb(tail, c.bp) >> (32 - (endBits - c.bp))) == 0
                           ? Step::End
                           : Failed("MPPC payload ends inside a token");
                break;
            }
            step = MppcCheckedToken<kWindow64K, true>(tail, c, endBits, history, historyEnd);
            if (step != Step::Next) break;
        }
    }
    pos = static_cast<uint32_t>(c.d - history);
    return step == Step::End;
}

}  // namespace

bool DecodeMppcNarrow(bool window64K, unsigned char* history, uint32_t& pos, const unsigned char* in, size_t length) {
    return window64K ? MppcNarrow<true>(history, pos, in, length) : MppcNarrow<false>(history, pos, in, length);
}

namespace {

// ---- RDP 6.0 ----
//
// Least significant bit first (no byte swap); a token takes at most 50 bits. Literals come two from
// one load through the fast table, as does a cached copy behind a literal; a new offset's symbol
// comes from the fast table too, its extra bits from the same word, and so does its length of
// match where the word still holds it (else from one more load).

// An empty offset-cache entry while the decoder runs.
constexpr uint32_t kRdp60NoOffset = 0x80000000u;

// Below this much room held back for literals, the fast loop's stretches get too short to pay.
constexpr uint32_t kRdp60MinReserve = 8;

// The 32 bits from bit `bp` on, least significant first; at least the low 25 are the payload's.
inline uint32_t PeekLsb(const unsigned char* in, uint32_t bp) {
    uint32_t v = LoadWord(in + (bp >> 3));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v >> (bp & 7);
}

// The length-of-match table of these decoders: as Rdp60DecodeTables::lom (code length | extra bits
// << 4 | base << 8), with the top bit set where extra bits follow, so the common length takes one
// sign test. A code without a table row has the top bit and a base no history holds.
struct Rdp60NarrowLom {
    static constexpr unsigned kBits = Rdp60DecodeTables::kLomBits;
    static constexpr uint32_t kExtra = 0x80000000u;
    static constexpr uint32_t kNoRowBase = 0x7FFFFF;
    uint32_t entry[1u << kBits];
    constexpr Rdp60NarrowLom() : entry() {
        using B = Rdp60BulkTables;
        for (unsigned s = 0; s < B::kLomSymbols; ++s) {
            const uint32_t len = B::HuffLengthLOM[s];
            const uint32_t e = s < B::kLomRows ? len | uint32_t{B::LoMBitsLUT[s]} << 4 | uint32_t{B::LoMBaseLUT[s]} << 8 |
                                                     (B::LoMBitsLUT[s] != 0 ? kExtra : 0)
                                               : len | kNoRowBase << 8 | kExtra;
            for (unsigned i = B::HuffCodeLOM[s]; i < (1u << kBits); i += 1u << len) entry[i] = e;
        }
    }
};
constexpr Rdp60NarrowLom kRdp60NarrowLom;

// The length of match whose code starts at bp, with w holding at least its 9 bits; bp moved
// behind it.
inline uint32_t Rdp60Length(uint32_t w, const unsigned char* in, uint32_t& bp) {
    const uint32_t lom = kRdp60NarrowLom.entry[w & ((1u << Rdp60NarrowLom::kBits) - 1)];
    bp += lom & 15;
    if (static_cast<int32_t>(lom) >= 0) return lom >> 8;
    const unsigned extra = (lom >> 4) & 15;
    const uint32_t len = ((lom >> 8) & Rdp60NarrowLom::kNoRowBase) + (PeekLsb(in, bp) & ((1u << extra) - 1));
    bp += extra;
    return len;
}

// Copies len bytes from offset behind d (checked: 0 < offset <= output position, and the output
// fits the history) as a byte-by-byte forward copy would. Four bytes at a time where a word's
// source lies wholly before it, written already (offset 4 or more, or no overlap at all); the
// bytes past the copy land in the history or its slack, where nothing is read before it is
// written. A repeat of the last byte is a word of it.
inline void Rdp60Copy(unsigned char* d, uint32_t offset, uint32_t len) {
    const unsigned char* const from = d - offset;
    if (offset >= 4 || offset >= len) {
        StoreWord(d, LoadWord(from));  // every copy has two bytes at least; most have four at most
        if (__builtin_expect(len > 4, 0))
            for (uint32_t i = 4; i < len; i += 4) StoreWord(d + i, LoadWord(from + i));
    } else if (offset == 1) {
        const uint32_t v = d[-1] * 0x01010101u;
        for (uint32_t i = 0; i < len; i += 4) StoreWord(d + i, v);
    } else {
        for (uint32_t i = 0; i < len; ++i) d[i] = from[i];
    }
}

// A copy the fast loop's bounds test refused, weighed against the history: a fault, or Next when
// only the guard was passed. Out of line, so the loop keeps no values for it.
__attribute__((noinline)) Step Rdp60CopyOutside(const unsigned char* d, uint32_t offset, uint32_t len,
                                                const unsigned char* history) {
    if (static_cast<uint32_t>(history + CMppcDecompressor::kHistorySize - d) < len)
        return Failed("RDP 6.0 output passes the history");
    if (offset - 1 >= static_cast<uint32_t>(d - history))
        return Failed("RDP 6.0 copy offset before the start of the history");
    return Step::Next;
}

// One token at c.bp with every check, as the general decoder takes it: a literal, the end, or a
// copy. In the tail (kTail) the payload ends at endBits and the token must end there too.
template <bool kTail>
__attribute__((noinline)) Step Rdp60CheckedToken(const unsigned char* in, NarrowCursor& c, uint32_t endBits,
                                                 Rdp60Cache& cache, unsigned char* history,
                                                 unsigned char* const historyEnd) {
    using T = Rdp60DecodeTables;
    const T& tables = T::get();
    const uint32_t v = PeekLsb(in, c.bp);
    unsigned entry = tables.lec[v & ((1u << T::kLecBits) - 1)];
    if (entry == 0) entry = tables.lecLong[(v >> T::kLecBits) & ((1u << T::kLecLongBits) - 1)];
    c.bp += entry >> T::kLengthShift;
    const unsigned symbol = entry & T::kSymbolMask;
    if (symbol < 256) {
        if (c.d == historyEnd) return Failed("RDP 6.0 output passes the history");
        *c.d++ = static_cast<unsigned char>(symbol);
        return Step::Next;
    }
    if (symbol == Rdp60BulkTables::kEndOfStream)
        return kTail && c.bp > endBits ? Failed("Failed to decode huffman literal") : Step::End;
    uint32_t offset, len;
    if (symbol < Rdp60BulkTables::kFirstCachedOffset) {
        const uint32_t o = tables.copyOffset[symbol - Rdp60BulkTables::kFirstCopyOffset];
        offset = (o & 0xFFFF) + (PeekLsb(in, c.bp) & ((1u << (o >> 16)) - 1));
        c.bp += o >> 16;
        cache.push(offset);
    } else if (symbol < Rdp60BulkTables::kLecSymbols) {
        offset = cache.use(symbol - Rdp60BulkTables::kFirstCachedOffset);
    } else {
        RdpTrace::print(1, "Invalid decompression value %u", symbol);
        return Step::Failed;
    }
    len = Rdp60Length(PeekLsb(in, c.bp), in, c.bp);
    if (kTail && c.bp > endBits) return Failed("Failed to decode huffman literal");
    const uint32_t pos = static_cast<uint32_t>(c.d - history);
    if (offset - 1 >= pos) return Failed("RDP 6.0 copy offset before the start of the history");
    if (len > static_cast<uint32_t>(historyEnd - c.d)) return Failed("RDP 6.0 output passes the history");
    Rdp60Copy(c.d, offset, len);
    c.d += len;
    return Step::Next;
}

}  // namespace

bool DecodeRdp60Narrow(unsigned char* history, uint32_t& pos, uint32_t* offsetCache, const unsigned char* in,
                       size_t length) {
    using T = Rdp60DecodeTables;
    length = ClampPayload(length);
    const T& tables = T::get();
    const uint32_t* const fast = tables.fast;
    constexpr uint32_t kFastMask = (1u << T::kFastBits) - 1;
    unsigned char* d = history + pos;
    unsigned char* const historyEnd = history + CMppcDecompressor::kHistorySize;
    // The cache in registers while the decoder runs, an empty entry (0) as kRdp60NoOffset, which
    // no output position reaches: the fast loop's offset test then needs no test for 0 (it takes
    // no new offset of 0 either).
    auto loaded = [](uint32_t offset) { return offset != 0 ? offset : kRdp60NoOffset; };
    uint32_t c0 = loaded(offsetCache[0]), c1 = loaded(offsetCache[1]), c2 = loaded(offsetCache[2]),
             c3 = loaded(offsetCache[3]);
    uint32_t bp = 0;
    const uint32_t fastBits = length > kNarrowTokenBytes ? static_cast<uint32_t>(length - kNarrowTokenBytes) * 8 : 0;
    Step step = Step::Next;
    while (bp < fastBits) {
        // Literals go unchecked: room for every one the loop below can produce is held back
        // behind the guard, where copies stop. A literal takes six bits at least and the loop
        // starts none at limitBits or later, so they are at most (limitBits + 11 - bp) / 6 + 1
        // (a pair's second starts at most 12 bits behind limitBits). The reserve is what all the
        // rest of the fast part needs where the history has that room, else half the room, for a
        // stretch of bits that cannot need more.
        const uint32_t room = static_cast<uint32_t>(historyEnd - d);
        uint32_t reserve = (fastBits + 11 - bp) / 6 + 1, limitBits = fastBits;
        if (room < reserve) {
            reserve = room / 2;
            limitBits = bp + 6 * reserve - 17;
        }
        // Too little room for stretches that pay: the checked token below takes the rest.
        unsigned char* const guard = historyEnd - reserve;
        if (reserve < kRdp60MinReserve) limitBits = bp;
        // The common tokens, with no call: the registers stay with the loop. A fast entry's kind
        // is one bit each: literal 31, new offset 30, cached copy 29.
        while (bp < limitBits) {
            uint32_t v = PeekLsb(in, bp);
            uint32_t vbp = bp;  // where v was read
            uint32_t f = fast[v & kFastMask];
            uint32_t offset, len;
            if (static_cast<int32_t>(f) < 0) {
                // A literal; the fast table's literal codes take 11 bits at most, so the word holds the
                // next 12.
                const unsigned n = (f >> 8) & 31;
                d[0] = static_cast<unsigned char>(f);
                v >>= n;
                bp += n;
                f = fast[v & kFastMask];
                if (static_cast<int32_t>(f) < 0) {
                    d[1] = static_cast<unsigned char>(f);
                    bp += (f >> 8) & 31;
                    d += 2;
                    continue;
                }
                ++d;
                // A cached copy is whole in those 12 bits; a new offset needs its own word.
                if (static_cast<int32_t>(f << 1) < 0) v = PeekLsb(in, bp), vbp = bp;
                else if (static_cast<int32_t>(f << 2) >= 0) continue;
            }
            if (static_cast<int32_t>(f << 1) < 0) {
                // A new offset. Its code takes ten bits at most, so its extra bits (14 at most)
                // are in v. So is the length of match where the word still holds its nine bits
                // (most often); else it has a word of its own.
                offset = ((f >> 10) & 0xFFFF) + ((v << (f & 31)) >> ((f >> 5) & 31) >> 1);
                const uint32_t used = 32 - (f & 31);
                bp += used;
                c3 = c2, c2 = c1, c1 = c0, c0 = offset;
                const uint32_t w = (vbp & 7) + used <= 23 ? v >> used : PeekLsb(in, bp);
                len = Rdp60Length(w, in, bp);
            } else if (static_cast<int32_t>(f << 2) < 0) {
                bp += f & 15;
                len = (f >> 8) & 0xFFFF;
                offset = c0;
                // An entry but the first swaps with it (as Rdp60Cache::promote, on the entry's
                // field as it stands).
                const uint32_t index = f & 0x30;
                if (__builtin_expect(index != 0, 0)) {
                    if (index == 0x10) offset = c1, c1 = c0;
                    else if (index == 0x20) offset = c2, c2 = c0;
                    else offset = c3, c3 = c0;
                    c0 = offset;
                }
            } else {
                break;  // a long code or the end
            }
            // Both bounds in one test: offset <= output position, output up to the guard (offsets
            // here are not 0). Each difference is negative exactly when its bound is broken (all
            // are far from 2^31, kRdp60NoOffset lies beyond it).
            const int32_t outside = static_cast<int32_t>((d - history) - offset) |
                                    static_cast<int32_t>((guard - d) - len);
            if (__builtin_expect(outside < 0, 0)) {
                step = Rdp60CopyOutside(d, offset, len, history);
                if (step == Step::Next) {  // past the guard only: the room is weighed again
                    Rdp60Copy(d, offset, len);
                    d += len;
                }
                break;
            }
            Rdp60Copy(d, offset, len);
            d += len;
        }
        if (step != Step::Next || bp >= fastBits) break;
        // Long codes, the end, the token behind a stretch or a copy that met the guard, and every
        // token in the history's last bytes.
        NarrowCursor c{bp, d};
        Rdp60Cache held{c0, c1, c2, c3};
        step = Rdp60CheckedToken<false>(in, c, 0, held, history, historyEnd);
        c0 = held.c0, c1 = held.c1, c2 = held.c2, c3 = held.c3;
        bp = c.bp;
        d = c.d;
        if (step != Step::Next) break;
    }
    NarrowCursor c{bp, d};
    Rdp60Cache cache{c0, c1, c2, c3};
    if (step == Step::Next) {
        // The last bytes in front of zeros, which stand for the bits past the payload.
        unsigned char tail[2 * kNarrowTokenBytes + 8] = {};
        const size_t first = c.bp >> 3;
        if (length > first) std::memcpy(tail, in + first, length - first);  // an empty payload may have no bytes at all
        const uint32_t endBits = static_cast<uint32_t>(length - first) * 8;
        c.bp &= 7;
        do {
            if (c.bp > endBits) step = Failed("Failed to decode huffman literal");
            else step = Rdp60CheckedToken<true>(tail, c, endBits, cache, history, historyEnd);
        } while (step == Step::Next);
    }
    auto stored = [](uint32_t offset) { return offset != kRdp60NoOffset ? offset : 0; };
    offsetCache[0] = stored(cache.c0);
    offsetCache[1] = stored(cache.c1);
    offsetCache[2] = stored(cache.c2);
    offsetCache[3] = stored(cache.c3);
    pos = static_cast<uint32_t>(c.d - history);
    return step == Step::End;
}
}  // namespace RDP
