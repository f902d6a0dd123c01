#pragma once
// Test-only encoders for the bulk compression formats, written from the published formats: token
// writers for MPPC (8 KB and 64 KB windows) and RDP 6.0, and a compressor on top of them that
// finds matches the way a server's fast compressor does (greedy, hash chains of three-byte
// prefixes, RDP 6.0's four cached offsets tried first), so its streams mix literals and copies as
// real ones do. Used by the unit tests, the benchmarks and the instruction-count program.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Session/Bulk/Rdp60BulkTables.h"

namespace qeltest {

// MPPC token writer (most significant bit first). Pads the last byte with zero bits.
class MppcWriter {
public:
    explicit MppcWriter(bool window64K) : m_window64K(window64K) {}
    MppcWriter& bits(uint32_t value, unsigned count) {
        for (unsigned i = count; i-- > 0;) {
            if (m_bits % 8 == 0) m_out.push_back(0);
            if ((value >> i) & 1) m_out.back() |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
            ++m_bits;
        }
        return *this;
    }
    MppcWriter& literal(uint8_t byte) { return byte < 0x80 ? bits(byte, 8) : bits(0x100 | (byte & 0x7F), 9); }
    MppcWriter& literals(const std::string& text) {
        for (char c : text) literal(static_cast<uint8_t>(c));
        return *this;
    }
    // Offsets up to the largest encodable one (8511 or 67903).
    MppcWriter& offsetOnly(uint32_t offset) {
        if (m_window64K) {
            if (offset < 64) return bits(0x1F, 5).bits(offset, 6);
            if (offset < 320) return bits(0x1E, 5).bits(offset - 64, 8);
            if (offset < 2368) return bits(0xE, 4).bits(offset - 320, 11);
            return bits(0x6, 3).bits(offset - 2368, 16);
        }
        if (offset < 64) return bits(0xF, 4).bits(offset, 6);
        if (offset < 320) return bits(0xE, 4).bits(offset - 64, 8);
        return bits(0x6, 3).bits(offset - 320, 13);
    }
    // Lengths 3-65535.
    MppcWriter& lengthOnly(uint32_t length) {
        if (length == 3) return bits(0, 1);
        unsigned k = 1;
        while ((1u << (k + 2)) <= length) ++k;  // 2^(k+1) <= length < 2^(k+2)
        bits((1u << (k + 1)) - 2, k + 1);       // k ones and a zero
        return bits(length - (1u << (k + 1)), k + 1);
    }
    MppcWriter& copy(uint32_t offset, uint32_t length) { return offsetOnly(offset).lengthOnly(length); }
    size_t bitCount() const { return m_bits; }
    std::vector<uint8_t> finish() const { return m_out; }

private:
    bool m_window64K;
    std::vector<uint8_t> m_out;
    size_t m_bits = 0;
};

// RDP 6.0 token writer (least significant bit first), from the published code tables.
class Rdp60Writer {
public:
    using Tables = RDP::Rdp60BulkTables;
    Rdp60Writer& bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            if (m_bits % 8 == 0) m_out.push_back(0);
            if ((value >> i) & 1) m_out.back() |= static_cast<uint8_t>(1u << (m_bits % 8));
            ++m_bits;
        }
        return *this;
    }
    Rdp60Writer& lecSymbol(unsigned symbol) { return bits(Tables::HuffCodeLEC[symbol], Tables::HuffLengthLEC[symbol]); }
    Rdp60Writer& lomCode(unsigned code) { return bits(Tables::HuffCodeLOM[code], Tables::HuffLengthLOM[code]); }
    Rdp60Writer& literal(uint8_t byte) { return lecSymbol(byte); }
    Rdp60Writer& literals(const std::string& text) {
        for (char c : text) literal(static_cast<uint8_t>(c));
        return *this;
    }
    Rdp60Writer& end() { return lecSymbol(Tables::kEndOfStream); }
    // Lengths 2-16385: rows 0-27 cover 2-769 in order; longer lengths take row 28 (2 + 14 bits).
    Rdp60Writer& length(uint32_t length) {
        unsigned row = 28;
        for (unsigned i = 0; i < 28; ++i)
            if (Tables::LoMBaseLUT[i] <= length) row = i;
        if (length > 769) row = 28;
        lomCode(row);
        return bits(length - Tables::LoMBaseLUT[row], Tables::LoMBitsLUT[row]);
    }
    // A new offset, 0-65535.
    Rdp60Writer& copy(uint32_t offset, uint32_t len) {
        unsigned index = 0;
        for (unsigned i = 0; i < 32; ++i)
            if (Tables::CopyOffsetBaseLUT[i] <= offset + 1) index = i;
        lecSymbol(Tables::kFirstCopyOffset + index);
        bits(offset + 1 - Tables::CopyOffsetBaseLUT[index], Tables::CopyOffsetBitsLUT[index]);
        return length(len);
    }
    // Offset cache entry 0-3.
    Rdp60Writer& cached(unsigned index, uint32_t len) {
        lecSymbol(Tables::kFirstCachedOffset + index);
        return length(len);
    }
    size_t bitCount() const { return m_bits; }
    std::vector<uint8_t> finish() const { return m_out; }

private:
    std::vector<uint8_t> m_out;
    size_t m_bits = 0;
};

// ---- the compressor ----

enum class BulkFormat : uint8_t { Mppc8K = 0, Mppc64K = 1, Rdp60 = 2 };  // the compression type

struct BulkPacket {
    uint8_t flags;  // compressed, at front, flushed and the type, as the decompressor takes them
    uint32_t outputLength;
    std::vector<uint8_t> payload;
};

// One compressor per stream; Compress() takes the stream packet by packet. Every packet goes out
// compressed, even one that grows (noise): the streams are for measuring the decoder.
class BulkCompressor {
public:
    static constexpr uint8_t kCompressed = 0x20, kAtFront = 0x40, kFlushed = 0x80;

    explicit BulkCompressor(BulkFormat format) : m_format(format) {}

    // size at most 32768 (a packet must fit behind RDP 6.0's kept half history).
    BulkPacket Compress(const uint8_t* data, uint32_t size) {
        uint8_t flags = static_cast<uint8_t>(kCompressed | static_cast<uint8_t>(m_format));
        if (m_first) flags |= kFlushed;
        m_first = false;
        if (m_pos + size > historyLimit()) {
            flags |= kAtFront;
            if (m_format == BulkFormat::Rdp60) {
                // The decoder keeps the last half of its history and goes on behind it.
                std::memmove(m_history.data(), m_history.data() + m_pos - kHalf, kHalf);
                m_pos = kHalf;
            } else {
                m_pos = 0;
            }
            Reindex();
        }
        std::memcpy(m_history.data() + m_pos, data, size);
        const uint32_t end = m_pos + size;
        MppcWriter mppc(m_format == BulkFormat::Mppc64K);
        Rdp60Writer rdp60;
        while (m_pos < end) {
            uint32_t offset = 0, length = 0;
            int cacheIndex = -1;
            if (m_format == BulkFormat::Rdp60) FindCached(end, cacheIndex, length);
            uint32_t chainOffset = 0;
            const uint32_t chainLength = FindChained(end, chainOffset);
            if (chainLength > length + 1 || (cacheIndex < 0 && chainLength > 0)) {
                cacheIndex = -1;
                length = chainLength;
                offset = chainOffset;
            }
            if (length == 0) {
                if (m_format == BulkFormat::Rdp60) rdp60.literal(m_history[m_pos]);
                else mppc.literal(m_history[m_pos]);
                Insert(m_pos++);
                continue;
            }
            if (m_format != BulkFormat::Rdp60) {
                mppc.copy(offset, length);
            } else if (cacheIndex >= 0) {
                rdp60.cached(static_cast<unsigned>(cacheIndex), length);
                std::swap(m_cache[0], m_cache[cacheIndex]);
            } else {
                rdp60.copy(offset, length);
                std::memmove(m_cache + 1, m_cache, 3 * sizeof m_cache[0]);
                m_cache[0] = offset;
            }
            for (uint32_t i = 0; i < length; ++i) Insert(m_pos++);
        }
        if (m_format == BulkFormat::Rdp60) return {flags, size, rdp60.end().finish()};
        return {flags, size, mppc.finish()};
    }

private:
    static constexpr uint32_t kHistory = 65536, kHalf = 32768;
    static constexpr unsigned kHashBits = 15, kChainDepth = 16;

    uint32_t historyLimit() const { return m_format == BulkFormat::Mppc8K ? 8192 : kHistory; }
    uint32_t maxLength() const {
        switch (m_format) {
            case BulkFormat::Mppc8K: return 8191;
            case BulkFormat::Mppc64K: return 65535;
            default: return 16385;
        }
    }
    uint32_t MatchLength(uint32_t from, uint32_t end) const {
        const uint32_t limit = std::min(end - m_pos, maxLength());
        uint32_t n = 0;
        while (n < limit && m_history[from + n] == m_history[m_pos + n]) ++n;  // overlaps repeat, as decoded
        return n;
    }
    static uint32_t Hash(const uint8_t* p) {
        return ((uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]) * 2654435761u) >> (32 - kHashBits);
    }
    void Insert(uint32_t at) {
        if (at + 3 > kHistory) return;
        uint32_t& head = m_head[Hash(&m_history[at])];
        m_prev[at] = head;
        head = at + 1;  // 0: empty
    }
    void Reindex() {
        std::fill(std::begin(m_head), std::end(m_head), 0u);
        // MPPC starts over at the front; RDP 6.0 keeps the half it slid (its last two bytes have
        // no three-byte prefix yet, as before the slide).
        if (m_format == BulkFormat::Rdp60)
            for (uint32_t at = 0; at + 2 < m_pos; ++at) Insert(at);
    }
    // The longest match at least three bytes long through the hash chain, or 0.
    uint32_t FindChained(uint32_t end, uint32_t& offset) const {
        if (end - m_pos < 3) return 0;
        const uint32_t window = m_format == BulkFormat::Mppc8K ? 8192 : kHistory;
        uint32_t best = 0;
        uint32_t candidate = m_head[Hash(&m_history[m_pos])];
        for (unsigned depth = 0; candidate != 0 && depth < kChainDepth; ++depth) {
            const uint32_t from = candidate - 1;
            if (m_pos - from >= window) break;
            const uint32_t n = MatchLength(from, end);
            if (n >= 3 && n > best) {
                best = n;
                offset = m_pos - from;
            }
            candidate = m_prev[from];
        }
        return best;
    }
    // RDP 6.0: the longest match of at least two bytes at a cached offset.
    void FindCached(uint32_t end, int& index, uint32_t& length) const {
        for (int i = 0; i < 4; ++i) {
            const uint32_t offset = m_cache[i];
            if (offset == 0 || offset > m_pos) continue;
            const uint32_t n = MatchLength(m_pos - offset, end);
            if (n >= 2 && n > length) {
                length = n;
                index = i;
            }
        }
    }

    BulkFormat m_format;
    bool m_first = true;
    uint32_t m_pos = 0;
    uint32_t m_cache[4] = {0, 0, 0, 0};
    std::vector<uint8_t> m_history = std::vector<uint8_t>(kHistory);
    std::vector<uint32_t> m_prev = std::vector<uint32_t>(kHistory);
    uint32_t m_head[1u << kHashBits] = {};
};

// A whole source in packets of up to packetLimit bytes (servers send up to about 16000).
inline std::vector<BulkPacket> CompressBulk(const std::vector<uint8_t>& source, BulkFormat format,
                                           uint32_t packetLimit) {
    BulkCompressor compressor(format);
    std::vector<BulkPacket> packets;
    for (size_t at = 0; at < source.size(); at += packetLimit) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(packetLimit, source.size() - at));
        packets.push_back(compressor.Compress(source.data() + at, n));
    }
    return packets;
}

// The stream files' records: [u32 LE payload length][u32 LE output length][u8 flags][3 zero bytes][payload].
inline std::vector<uint8_t> SerializeBulk(const std::vector<BulkPacket>& packets) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (const BulkPacket& p : packets) {
        u32(static_cast<uint32_t>(p.payload.size()));
        u32(p.outputLength);
        out.push_back(p.flags);
        out.insert(out.end(), 3, 0);
        out.insert(out.end(), p.payload.begin(), p.payload.end());
    }
    return out;
}

inline std::vector<BulkPacket> ParseBulk(const std::vector<uint8_t>& file) {
    std::vector<BulkPacket> packets;
    auto u32 = [&](size_t o) {
        return static_cast<uint32_t>(file[o] | file[o + 1] << 8 | file[o + 2] << 16) | uint32_t{file[o + 3]} << 24;
    };
    size_t at = 0;
    while (at + 12 <= file.size()) {
        const uint32_t length = u32(at);
        if (length > file.size() - at - 12) return {};
        packets.push_back({file[at + 8], u32(at + 4),
                           std::vector<uint8_t>(file.begin() + static_cast<long>(at + 12),
                                                file.begin() + static_cast<long>(at + 12 + length))});
        at += 12 + length;
    }
    if (at != file.size()) return {};
    return packets;
}

}  // namespace qeltest
