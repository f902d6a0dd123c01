#include "Session/Bulk/CMppcDecompressor.h"

#include <cstring>

#include "PAL/RdpTrace.h"
#include "Session/Bulk/BulkDecoding.h"
#include "Session/Bulk/NarrowBulkDecoders.h"
#include "Session/Bulk/Rdp60BulkTables.h"

namespace RDP {

using namespace BulkDecoding;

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

// The 64-bit readers over [p, end), for machines with 64-bit registers (32-bit ones take the
// decoders of NarrowBulkDecoders.h). After refill() at least 56 bits are buffered unless the input
// is nearly used up; a decoder takes at most 50 bits per token, so it refills once per token. Bits
// past the end of the input read as zero and drive `bits` negative: the decoder checks that before
// it trusts a token. Neither reader ever loads a byte at or past `end`.

// MPPC: most significant bit first; the next bit is the top bit of acc.
struct MsbBitReader {
    const unsigned char* p;
    const unsigned char* end;
    uint64_t acc = 0;
    int bits = 0;  // valid bits at the top of acc

    MsbBitReader(const unsigned char* begin, const unsigned char* stop) : p(begin), end(stop) {}
    void refill() {
        if (end - p >= 8) {
            // Loads a whole word but counts only the bytes that fit; the rest are loaded again.
            acc |= LoadBe64(p) >> bits;
            p += (63 - bits) >> 3;
            bits |= 56;
        } else {
            while (bits <= 56 && p < end) {
                acc |= static_cast<uint64_t>(*p++) << (56 - bits);
                bits += 8;
            }
        }
    }
    void skip(unsigned n) {
        acc <<= n;
        bits -= static_cast<int>(n);
    }
    // Skips a prefix of `prefix` bits and takes the `width`-bit field behind it.
    uint32_t field(unsigned prefix, unsigned width) {
        const uint32_t v = static_cast<uint32_t>((acc << prefix) >> (64 - width));
        skip(prefix + width);
        return v;
    }
    // Leading one bits, at most 63.
    unsigned ones() const { return static_cast<unsigned>(__builtin_clzll(~acc | 1)); }
};

// RDP 6.0: least significant bit first; the next bit is bit 0 of acc.
struct LsbBitReader {
    const unsigned char* p;
    const unsigned char* end;
    uint64_t acc = 0;
    int bits = 0;

    LsbBitReader(const unsigned char* begin, const unsigned char* stop) : p(begin), end(stop) {}
    // Needs 8 bytes left and 0 <= bits < 64.
    void refillWord() {
        acc |= LoadLe64(p) << bits;
        p += (63 - bits) >> 3;
        bits |= 56;
    }
    void refill() {
        if (end - p >= 8) {
            refillWord();
        } else {
            while (bits <= 56 && p < end) {
                acc |= static_cast<uint64_t>(*p++) << bits;
                bits += 8;
            }
        }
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

}  // namespace

CMppcDecompressor::CMppcDecompressor() { std::memset(m_buffer, 0, sizeof m_buffer); }

void CMppcDecompressor::AtFront() { m_historyOffset = 0; }

bool CMppcDecompressor::AtFrontHalfSlide() {
    m_flushed = false;
    if (m_historyOffset < kHalfHistory) return false;
    const uint32_t kept = m_base + (m_historyOffset - kHalfHistory);
    if (kept + kHistorySize + kSlack <= kBufferSize) {
        m_base = kept;
    } else {
        std::memmove(m_buffer, m_buffer + kept, kHalfHistory);
        m_base = 0;
    }
    m_historyOffset = kHalfHistory;
    return true;
}

void CMppcDecompressor::Flush() {
    if (m_flushed) return;
    m_base = 0;
    std::memset(m_buffer, 0, kHistorySize + kSlack);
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
    const bool window64K = (flags & kWindow64K) != 0;
    m_outputStart = m_historyOffset;
    m_flushed = false;
    m_outputSize = 0;
    const size_t length = data.remaining();
    if (length == 0 || !data.ok()) return Fail("empty MPPC payload");
    if constexpr (sizeof(Word) < 8) {
        uint32_t end = m_historyOffset;
        return DecodeMppcNarrow(window64K, history(), end, data.p, length) && Finish(end);
    } else {
        return DecodeMppcWide(window64K, data.p, length);
    }
}

bool CMppcDecompressor::DecodeMppcWide(bool window64K, const unsigned char* data, size_t length) {
    constexpr int kTop = 63;

    // The history is a ring of the window's size: right after an at-front a copy may reach back
    // into the end of the window, as the compressor's own ring does.
    const uint32_t window = window64K ? 65536u : 8192u;
    const uint32_t windowMask = window - 1;
    const unsigned maxLengthOnes = window64K ? 14 : 11;
    unsigned char* const history = this->history();
    uint32_t pos = m_historyOffset;
    MsbBitReader in(data, data + length);

    for (;;) {
        if (in.bits < 0) return Fail("MPPC payload ends inside a token");
        in.refill();
        if (in.bits < 8) {
            // Fewer bits than the shortest token: the end, valid only as zero padding.
            if (in.acc != 0) return Fail("MPPC payload ends inside a token");
            break;
        }
        const uint64_t a = in.acc;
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
        const unsigned ones = in.ones();
        if (ones == 0) {
            len = 3;
            in.skip(1);
        } else {
            if (ones > maxLengthOnes) return Fail("MPPC length of match out of range");
            // the whole field is buffered: prefix and bits in one step
            len = (1u << (ones + 1)) | static_cast<uint32_t>((in.acc << (ones + 1)) >> (kTop - ones));
            in.skip(2 * ones + 2);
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
    if constexpr (sizeof(Word) < 8) {
        uint32_t end = m_historyOffset;
        return DecodeRdp60Narrow(history(), end, m_offsetCache, data.p, data.remaining()) && Finish(end);
    } else {
        return DecodeRdp60Wide(data.p, data.remaining());
    }
}

bool CMppcDecompressor::DecodeRdp60Wide(const unsigned char* data, size_t length) {
    using T = Rdp60DecodeTables;
    const T& tables = T::get();
    unsigned char* const history = this->history();
    uint32_t pos = m_historyOffset;
    // The offset cache lives in registers while the loop runs.
    Rdp60Cache cache{m_offsetCache[0], m_offsetCache[1], m_offsetCache[2], m_offsetCache[3]};
    LsbBitReader in(data, data + length);
    bool ok = false;

    const uint32_t* const fastTable = tables.fast;
    for (;;) {
        // A token takes at most 50 bits (13 + 14 + 9 + 14). Refilling every token costs less than
        // the mispredicted branch that would skip it.
        if (in.end - in.p >= 8) {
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
        if (static_cast<int32_t>(fast) < 0) {  // a literal
            in.skip((fast >> 8) & 31);
            if (pos >= kHistorySize) {
                Fail("RDP 6.0 output passes the history");
                break;
            }
            history[pos++] = static_cast<unsigned char>(fast);
            continue;
        }
        if (fast >= T::kFastCachedCopy && fast < T::kFastNewOffset) {
            in.skip(fast & 15);
            offset = cache.use((fast >> 4) & 3);
            len = (fast >> 8) & 0xFFFF;
        } else {
            if (fast != 0) {  // a new offset
                const unsigned total = 32 - (fast & 31);
                offset = ((fast >> 10) & 0xFFFF) +
                         ((static_cast<uint32_t>(in.acc) << (fast & 31)) >> ((fast >> 5) & 31) >> 1);
                in.skip(total);
                cache.push(offset);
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
                if (symbol < Rdp60BulkTables::kFirstCachedOffset) {
                    const uint32_t entry = tables.copyOffset[symbol - Rdp60BulkTables::kFirstCopyOffset];
                    offset = (entry & 0xFFFF) + in.take(entry >> 16);
                    cache.push(offset);
                } else if (symbol < Rdp60BulkTables::kLecSymbols) {
                    offset = cache.use(symbol - Rdp60BulkTables::kFirstCachedOffset);
                } else {
                    RdpTrace::print(1, "Invalid decompression value %u", symbol);
                    break;
                }
            }
            const uint32_t lom = tables.lom[in.acc & ((1u << T::kLomBits) - 1)];
            in.skip(lom & 15);
            if (lom & T::kLomNoRow) {
                Fail("RDP 6.0 length-of-match code without a table row");
                break;
            }
            len = (lom >> 8) + in.take((lom >> 4) & 15);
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
        if (len <= 16 && offset >= len) {
            // Loads 16 bytes, then stores them: the first len bytes are the copy, the rest land
            // behind the output (in the history or its slack), where nothing is read before it is
            // written. The same two words for every short length: a branch on the length would
            // mispredict on a machine that predicts (copies of 3 to 16 bytes come in any order).
            uint64_t a, b;
            std::memcpy(&a, d - offset, 8);
            std::memcpy(&b, d - offset + 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + 8, &b, 8);
        } else {
            CopyForward(history, pos, pos - offset, len);
        }
        pos += len;
    }

    m_offsetCache[0] = cache.c0;
    m_offsetCache[1] = cache.c1;
    m_offsetCache[2] = cache.c2;
    m_offsetCache[3] = cache.c3;
    return ok && Finish(pos);
}

template bool CMppcDecompressor::DecompressOnlyWith<uint32_t>(unsigned char, const RdpReader&);
template bool CMppcDecompressor::DecompressOnlyWith<uint64_t>(unsigned char, const RdpReader&);
template bool CMppcDecompressor::DecompressRdp60With<uint32_t>(const RdpReader&, unsigned);
template bool CMppcDecompressor::DecompressRdp60With<uint64_t>(const RdpReader&, unsigned);

}  // namespace RDP