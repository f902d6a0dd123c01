#include "Session/Bulk/CMppcDecompressor.h"

#include <cstring>

#include "PAL/RdpTrace.h"
#include "Session/Bulk/Rdp60BulkTables.h"

namespace RDP {

namespace {

inline uint64_t LoadLe64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint64_t LoadBe64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Bit readers over [p, end). After refill() at least 56 bits are buffered (24 with a 32-bit word)
// unless the input is nearly used up; a decoder takes at most 50 bits per token, so with the 64-bit
// word it refills once per token. Bits
// past the end of the input read as zero and drive `bits` negative: the decoder checks that before
// it trusts a token. Neither reader ever loads a byte at or past `end`.

inline uint32_t LoadBe32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}
inline uint64_t LoadBe(const unsigned char* p, uint64_t) { return LoadBe64(p); }
inline uint32_t LoadBe(const unsigned char* p, uint32_t) { return LoadBe32(p); }

// MPPC: most significant bit first; the next bit is the top bit of acc. As for RDP 6.0 below, the
// word is 32 bits on a 32-bit machine, where it holds at least 24 bits after a refill and is
// topped up inside a token (topUp() does nothing for the 64-bit word).
template <class Acc>
struct MsbBitReader {
    static constexpr int kBytes = sizeof(Acc);
    static constexpr int kBits = 8 * sizeof(Acc);
    static constexpr int kFull = kBits - 8;
    const unsigned char* p;
    const unsigned char* end;
    Acc acc = 0;
    int bits = 0;  // valid bits at the top of acc

    MsbBitReader(const unsigned char* begin, const unsigned char* stop) : p(begin), end(stop) {}
    void refill() {
        if (end - p >= kBytes) {
            // Loads a whole word but counts only the bytes that fit; the rest are loaded again.
            acc |= LoadBe(p, Acc{}) >> bits;
            p += (kBits - 1 - bits) >> 3;
            bits |= kFull;
        } else {
            while (bits <= kFull && p < end) {
                acc |= static_cast<Acc>(*p++) << (kFull - bits);
                bits += 8;
            }
        }
    }
    void topUp() {
        if (kBytes < 8 && bits >= 0 && bits < kFull) refill();
    }
    void skip(unsigned n) {
        acc <<= n;
        bits -= static_cast<int>(n);
    }
    // Skips a prefix of `prefix` bits and takes the `width`-bit field behind it.
    uint32_t field(unsigned prefix, unsigned width) {
        const uint32_t v = static_cast<uint32_t>((acc << prefix) >> (kBits - width));
        skip(prefix + width);
        return v;
    }
    // Leading one bits, at most kBits - 1.
    unsigned ones() const {
        const Acc inverted = static_cast<Acc>(~acc | 1);
        return kBytes == 8 ? static_cast<unsigned>(__builtin_clzll(inverted))
                           : static_cast<unsigned>(__builtin_clz(static_cast<uint32_t>(inverted)));
    }
};

inline uint32_t LoadLe32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}
inline uint64_t LoadLe(const unsigned char* p, uint64_t) { return LoadLe64(p); }
inline uint32_t LoadLe(const unsigned char* p, uint32_t) { return LoadLe32(p); }

// RDP 6.0: least significant bit first; the next bit is bit 0 of acc. The word is 64 bits where
// registers have them; on a 32-bit machine a 64-bit shift takes several instructions, so there the
// word is 32 bits, refilled to at least 24 (the most any one field takes plus nothing to spare)
// again inside a token: topUp() does that and is nothing for the wide word.
template <class Acc>
struct LsbBitReader {
    static constexpr int kBytes = sizeof(Acc);
    static constexpr int kFull = 8 * sizeof(Acc) - 8;  // bits buffered after a refill: 56 or 24
    const unsigned char* p;
    const unsigned char* end;
    Acc acc = 0;
    int bits = 0;

    LsbBitReader(const unsigned char* begin, const unsigned char* stop) : p(begin), end(stop) {}
    // Needs kBytes left and 0 <= bits < 8 * kBytes.
    void refillWord() {
        acc |= LoadLe(p, Acc{}) << bits;
        p += (8 * kBytes - 1 - bits) >> 3;
        bits |= kFull;
    }
    void refill() {
        if (end - p >= kBytes) {
            refillWord();
        } else {
            while (bits <= kFull && p < end) {
                acc |= static_cast<Acc>(*p++) << bits;
                bits += 8;
            }
        }
    }
    // Before a field that may not be buffered yet. Once the input has run out, bits may be
    // negative; the decoder refuses the token then.
    void topUp() {
        if (kBytes < 8 && bits >= 0) refill();
    }
    void skip(unsigned n) {
        acc >>= n;
        bits -= static_cast<int>(n);
    }
    uint32_t take(unsigned n) {  // n <= 16
        const uint32_t v = static_cast<uint32_t>(acc) & ((1u << n) - 1);
        skip(n);
        return v;
    }
};

// Two words, from the start and from the end of the range (they may overlap): an exact copy of
// sizeof(W) to 2 * sizeof(W) bytes.
template <typename W>
inline void CopyWordPair(unsigned char* d, const unsigned char* s, uint32_t len) {
    W a, b;
    std::memcpy(&a, s, sizeof a);
    std::memcpy(&b, s + len - sizeof b, sizeof b);
    std::memcpy(d, &a, sizeof a);
    std::memcpy(d + len - sizeof b, &b, sizeof b);
}

// Copies that cannot overlap: s + len <= d.
inline void CopyDisjoint(unsigned char* d, const unsigned char* s, uint32_t len) {
    if (len > 16) {
        std::memcpy(d, s, len);
    } else if (len >= 8) {
        CopyWordPair<uint64_t>(d, s, len);
    } else if (len >= 4) {
        CopyWordPair<uint32_t>(d, s, len);
    } else if (len >= 2) {
        CopyWordPair<uint16_t>(d, s, len);
    } else if (len == 1) {
        d[0] = s[0];
    }
}

// A source `dist` bytes behind the destination with dist < len: byte by byte the copy repeats the
// last dist bytes. Any multiple of dist is the same period, so the period is widened to at least 8
// and the copy proceeds in 8-byte steps whose sources are always complete. Never writes past d+len.
inline void CopyRepeating(unsigned char* d, uint32_t dist, uint32_t len) {
    if (dist == 1) {
        std::memset(d, d[-1], len);
        return;
    }
    unsigned char* const e = d + len;
    if (dist < 8) {
        uint32_t period = dist;
        while (period < 8) period += dist;
        // Byte-wise until `period` bytes of the pattern exist behind the cursor.
        unsigned char* const head = d + (period - dist < len ? period - dist : len);
        while (d < head) {
            *d = *(d - dist);
            ++d;
        }
        dist = period;
    }
    while (e - d >= 8) {
        std::memcpy(d, d - dist, 8);
        d += 8;
    }
    while (d < e) {
        *d = *(d - dist);
        ++d;
    }
}

// Copies len bytes inside the history from src to dst as a byte-by-byte forward copy would.
inline void CopyForward(unsigned char* history, uint32_t dst, uint32_t src, uint32_t len) {
    if (src > dst) {
        std::memmove(history + dst, history + src, len);  // reads stay ahead of writes
    } else if (dst - src >= len) {
        CopyDisjoint(history + dst, history + src, len);
    } else {
        CopyRepeating(history + dst, dst - src, len);
    }
}

bool Fail(const char* what) {
    RdpTrace::print(1, "Bulk decompression failed: %s", what);
    return false;
}

// ---- MPPC with the narrow word ----
//
// A 32-bit in-order machine pays for every instruction, and shifting a buffered word plus its
// bookkeeping is a good part of a literal's cost. So the narrow decoder keeps no buffer: it keeps
// the bit position and loads the four bytes under it for every token (two unaligned loads and a
// byte swap), which gives 25 bits or more: two literals come out of one load. Near the end of the
// payload the rest is copied in front of zeros, where loads need no check.

// The 32 bits from bit `bp` on, most significant first; at least the top 25 are the payload's.
inline uint32_t PeekMsb(const unsigned char* in, uint32_t bp) {
    // Through a packed record: the compiler then keeps the unaligned word in a register.
    struct Unaligned {
        uint32_t v;
    } __attribute__((packed)) u;
    std::memcpy(&u, in + (bp >> 3), sizeof u);
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    u.v = __builtin_bswap32(u.v);
#endif
    return u.v << (bp & 7);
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

// The whole payload [in, in + length) into history from pos on; pos is moved to the end of the
// output on success.
template <bool kWindow64K>
__attribute__((noinline)) bool MppcNarrow(unsigned char* history, uint32_t& pos, const unsigned char* in, size_t length) {
    if (length > (1u << 24)) return Fail("MPPC payload too large");  // bit positions stay far from 2^31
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

CMppcDecompressor::CMppcDecompressor() { std::memset(m_history, 0, sizeof m_history); }

void CMppcDecompressor::AtFront() { m_historyOffset = 0; }

bool CMppcDecompressor::AtFrontHalfSlide() {
    m_flushed = false;
    if (m_historyOffset < kHalfHistory) return false;
    std::memmove(m_history, m_history + (m_historyOffset - kHalfHistory), kHalfHistory);
    m_historyOffset = kHalfHistory;
    return true;
}

void CMppcDecompressor::Flush() {
    if (m_flushed) return;
    std::memset(m_history, 0, sizeof m_history);
    for (uint32_t& entry : m_offsetCache) entry = 0;
    m_historyOffset = 0;
    m_flushed = true;
}

bool CMppcDecompressor::Finish(uint32_t position) {
    if (position > m_outputStart) {
        m_outputSize = position - m_outputStart;
        m_historyOffset = position;
        return true;
    }
    m_outputSize = 0;
    m_historyOffset = 0;
    return Fail("payload produced no output");
}

bool CMppcDecompressor::DecompressOnly(unsigned char flags, const RdpReader& data) {
    return sizeof(void*) >= 8 ? DecompressOnlyWith<uint64_t>(flags, data) : DecompressOnlyWith<uint32_t>(flags, data);
}

template <class Word>
bool CMppcDecompressor::DecompressOnlyWith(unsigned char flags, const RdpReader& data) {
    using Reader = MsbBitReader<Word>;
    constexpr int kTop = Reader::kBits - 1;
    const bool window64K = (flags & kWindow64K) != 0;
    m_outputStart = m_historyOffset;
    m_flushed = false;
    m_outputSize = 0;
    const size_t length = data.remaining();
    if (length == 0 || !data.ok()) return Fail("empty MPPC payload");
    if (sizeof(Word) < 8) {
        uint32_t end = m_historyOffset;
        const bool ok = window64K ? MppcNarrow<true>(m_history, end, data.p, length)
                                  : MppcNarrow<false>(m_history, end, data.p, length);
        return ok && Finish(end);
    }

    // The history is a ring of the window's size: right after an at-front a copy may reach back
    // into the end of the window, as the compressor's own ring does.
    const uint32_t window = window64K ? 65536u : 8192u;
    const uint32_t windowMask = window - 1;
    const unsigned maxLengthOnes = window64K ? 14 : 11;
    unsigned char* const history = m_history;
    uint32_t pos = m_historyOffset;
    Reader in(data.p, data.p + length);

    for (;;) {
        if (in.bits < 0) return Fail("MPPC payload ends inside a token");
        in.refill();
        if (in.bits < 8) {
            // Fewer bits than the shortest token: the end, valid only as zero padding.
            if (in.acc != 0) return Fail("MPPC payload ends inside a token");
            break;
        }
        const Word a = in.acc;
        if ((a >> kTop) == 0) {  // 0 + 7 bits
            if (pos >= kHistorySize) return Fail("MPPC output passes the history");
            history[pos++] = static_cast<unsigned char>(a >> (kTop - 7));
            in.skip(8);
            continue;
        }
        if ((a >> (kTop - 1)) == 2) {  // 10 + 7 bits
            if (pos >= kHistorySize) return Fail("MPPC output passes the history");
            history[pos++] = static_cast<unsigned char>(0x80 | ((a >> (kTop - 8)) & 0x7F));
            in.skip(9);
            continue;
        }

        // Copy offset: a prefix, then a field added to the prefix's base.
        uint32_t offset;
        if (window64K) {
            const unsigned top = static_cast<unsigned>(a >> (kTop - 4));
            if (top == 31) offset = in.field(5, 6);  // 11111 + 6 bits
            else if (top == 30) offset = in.field(5, 8) + 64;  // 11110 + 8 bits
            else if (top >= 28) offset = in.field(4, 11) + 320;  // 1110 + 11 bits
            else offset = in.field(3, 16) + 2368;  // 110 + 16 bits
        } else {
            const unsigned top = static_cast<unsigned>(a >> (kTop - 3));
            if (top == 15) offset = in.field(4, 6);  // 1111 + 6 bits
            else if (top == 14) offset = in.field(4, 8) + 64;  // 1110 + 8 bits
            else offset = in.field(3, 13) + 320;  // 110 + 13 bits
        }

        // Length of match: 0 for 3, else k ones, a zero and k + 1 bits for 2^(k+1) + those bits.
        uint32_t len;
        in.topUp();
        const unsigned ones = in.ones();
        if (ones == 0) {
            len = 3;
            in.skip(1);
        } else {
            if (ones > maxLengthOnes) return Fail("MPPC length of match out of range");
            if (Reader::kBytes == 8) {
                // the whole field is buffered: prefix and bits in one step
                len = (1u << (ones + 1)) | static_cast<uint32_t>((in.acc << (ones + 1)) >> (kTop - ones));
                in.skip(2 * ones + 2);
            } else {
                in.skip(ones + 1);
                in.topUp();
                len = (1u << (ones + 1)) | static_cast<uint32_t>(in.acc >> (Reader::kBits - (ones + 1)));
                in.skip(ones + 1);
            }
        }
        if (in.bits < 0) return Fail("MPPC payload ends inside a token");
        if (offset == 0 || offset >= window) return Fail("MPPC copy offset outside the window");
        if (len > kHistorySize - pos) return Fail("MPPC output passes the history");

        uint32_t src = (pos - offset) & windowMask;
        if (src < pos && src + len <= window) {
            CopyForward(history, pos, src, len);
            pos += len;
        } else {
            // The source wraps around the window's end.
            while (len != 0) {
                const uint32_t run = len < window - src ? len : window - src;
                CopyForward(history, pos, src, run);
                pos += run;
                src = (src + run) & windowMask;
                len -= run;
            }
        }
    }
    return Finish(pos);
}

bool CMppcDecompressor::DecompressRdp60(const RdpReader& data, unsigned flags) {
    return sizeof(void*) >= 8 ? DecompressRdp60With<uint64_t>(data, flags) : DecompressRdp60With<uint32_t>(data, flags);
}

template <class Word>
bool CMppcDecompressor::DecompressRdp60With(const RdpReader& data, unsigned flags) {
    m_flushed = false;
    m_outputSize = 0;
    if ((flags & 0x40) != 0 && !AtFrontHalfSlide()) {
        m_outputStart = m_historyOffset;
        return Fail("RDP 6.0 at-front with less than half a history");
    }
    m_outputStart = m_historyOffset;
    if (!data.ok()) return Fail("RDP 6.0 payload unreadable");

    using T = Rdp60DecodeTables;
    const T& tables = T::get();
    unsigned char* const history = m_history;
    uint32_t pos = m_historyOffset;
    // The offset cache lives in registers: entry 0 is by far the most used and leaves it as it is.
    uint32_t cache0 = m_offsetCache[0], cache1 = m_offsetCache[1];
    uint32_t cache2 = m_offsetCache[2], cache3 = m_offsetCache[3];
    auto useCached = [&](unsigned index) {
        uint32_t offset = cache0;
        if (__builtin_expect(index == 0, 1)) return offset;
        switch (index) {
            case 1: offset = cache1; cache1 = cache0; cache0 = offset; break;
            case 2: offset = cache2; cache2 = cache0; cache0 = offset; break;
            default: offset = cache3; cache3 = cache0; cache0 = offset; break;
        }
        return offset;
    };
    LsbBitReader<Word> in(data.p, data.p + data.remaining());
    bool ok = false;

    const uint32_t* const fastTable = tables.fast;
    for (;;) {
        // A token takes at most 50 bits (13 + 14 + 9 + 14). With the wide word, refilling every
        // token costs less than the mispredicted branch that would skip it; the narrow word (an
        // in-order 32-bit machine) refills only when the first code of a token might not be there.
        if (LsbBitReader<Word>::kBytes < 8 && in.bits >= 13) {
            // 13 bits or more buffered: the token's first code is there
        } else if (in.end - in.p >= LsbBitReader<Word>::kBytes) {
            in.refillWord();
        } else {
            if (in.bits < 0) {
                Fail("Failed to decode huffman literal");
                break;
            }
            in.refill();
        }
        uint32_t offset, len;
        const uint32_t fast = fastTable[in.acc & ((1u << T::kFastBits) - 1)];
        const unsigned kind = (fast >> 5) & 7;
        if (kind == T::kFastLiteral) {
            in.skip(fast & 31);
            if (pos >= kHistorySize) {
                Fail("RDP 6.0 output passes the history");
                break;
            }
            history[pos++] = static_cast<unsigned char>(fast >> 8);
            continue;
        }
        if (kind == T::kFastCachedCopy) {
            in.skip(fast & 31);
            offset = useCached((fast >> 8) & 3);
            len = fast >> 16;
        } else {
            unsigned entry = tables.lec[in.acc & ((1u << T::kLecBits) - 1)];
            if (entry == 0) entry = tables.lecLong[(in.acc >> T::kLecBits) & ((1u << T::kLecLongBits) - 1)];
            in.skip(entry >> T::kLengthShift);
            const unsigned symbol = entry & T::kSymbolMask;
            if (symbol < 256) {
                if (pos >= kHistorySize) {
                    Fail("RDP 6.0 output passes the history");
                    break;
                }
                history[pos++] = static_cast<unsigned char>(symbol);
                continue;
            }
            if (symbol == Rdp60BulkTables::kEndOfStream) {
                if (in.bits < 0) {
                    Fail("Failed to decode huffman literal");
                    break;
                }
                ok = true;
                break;
            }
            in.topUp();
            if (symbol < Rdp60BulkTables::kFirstCachedOffset) {
                const unsigned index = symbol - Rdp60BulkTables::kFirstCopyOffset;
                offset = Rdp60BulkTables::CopyOffsetBaseLUT[index] - 1 +
                         in.take(Rdp60BulkTables::CopyOffsetBitsLUT[index]);
                cache3 = cache2;
                cache2 = cache1;
                cache1 = cache0;
                cache0 = offset;
            } else if (symbol < Rdp60BulkTables::kLecSymbols) {
                offset = useCached(symbol - Rdp60BulkTables::kFirstCachedOffset);
            } else {
                RdpTrace::print(1, "Invalid decompression value %u", symbol);
                break;
            }
            in.topUp();
            const unsigned lom = tables.lom[in.acc & ((1u << T::kLomBits) - 1)];
            in.skip(lom >> T::kLomLengthShift);
            in.topUp();
            const unsigned code = lom & T::kLomSymbolMask;
            if (code >= Rdp60BulkTables::kLomRows) {
                Fail("RDP 6.0 length-of-match code without a table row");
                break;
            }
            len = Rdp60BulkTables::LoMBaseLUT[code] + in.take(Rdp60BulkTables::LoMBitsLUT[code]);
        }

        if (in.bits < 0) {
            Fail("Failed to decode huffman literal");
            break;
        }
        if (offset == 0 || offset > pos) {
            Fail("RDP 6.0 copy offset before the start of the history");
            break;
        }
        if (len > kHistorySize - pos) {
            Fail("RDP 6.0 output passes the history");
            break;
        }
        unsigned char* const d = history + pos;
        if (sizeof(Word) == 8 && len <= 16 && offset >= len) {
            // Loads 16 bytes, then stores them: the first len bytes are the copy, the rest land
            // behind the output (in the history or its slack), where nothing is read before it is
            // written. The same two words for every short length: a branch on the length would
            // mispredict on a machine that predicts (copies of 3 to 16 bytes come in any order).
            uint64_t a, b;
            std::memcpy(&a, d - offset, 8);
            std::memcpy(&b, d - offset + 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + 8, &b, 8);
        } else if (sizeof(Word) == 8) {
            CopyForward(history, pos, pos - offset, len);
        } else if (len <= 16 && offset >= len) {
            // The narrow word's machine (an in-order 32-bit core) pays per instruction, and an
            // unaligned word costs two loads or stores there: as few words as cover the copy.
            if (len <= 4) {
                uint32_t a;
                std::memcpy(&a, d - offset, 4);
                std::memcpy(d, &a, 4);
            } else if (len <= 8) {
                uint32_t a, b;
                std::memcpy(&a, d - offset, 4);
                std::memcpy(&b, d - offset + 4, 4);
                std::memcpy(d, &a, 4);
                std::memcpy(d + 4, &b, 4);
            } else {
                uint64_t a, b;
                std::memcpy(&a, d - offset, 8);
                std::memcpy(&b, d - offset + 8, 8);
                std::memcpy(d, &a, 8);
                std::memcpy(d + 8, &b, 8);
            }
        } else if (len <= 16) {
            // A short repeat of the last few bytes: byte by byte, as the format defines it.
            const unsigned char* const from = d - offset;
            for (uint32_t i = 0; i < len; ++i) d[i] = from[i];
        } else {
            CopyForward(history, pos, pos - offset, len);
        }
        pos += len;
    }

    m_offsetCache[0] = cache0;
    m_offsetCache[1] = cache1;
    m_offsetCache[2] = cache2;
    m_offsetCache[3] = cache3;
    return ok && Finish(pos);
}

template bool CMppcDecompressor::DecompressOnlyWith<uint32_t>(unsigned char, const RdpReader&);
template bool CMppcDecompressor::DecompressOnlyWith<uint64_t>(unsigned char, const RdpReader&);
template bool CMppcDecompressor::DecompressRdp60With<uint32_t>(const RdpReader&, unsigned);
template bool CMppcDecompressor::DecompressRdp60With<uint64_t>(const RdpReader&, unsigned);

}  // namespace RDP
