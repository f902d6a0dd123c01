#pragma once
// Test-only encoders for the bulk compression formats, written from the published formats, and a
// plain byte-at-a-time model of the history that the tests compare the decoder with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace BulkTest {

using Bytes = std::vector<uint8_t>;

// MPPC token writer (most significant bit first). Pads the last byte with zero bits.
class MppcWriter {
public:
    explicit MppcWriter(bool window64K) : m_window64K(window64K) {}
    MppcWriter& literal(uint8_t byte);
    MppcWriter& literals(const std::string& text);
    // Offsets up to the largest encodable one (8511 or 67903), lengths 3-65535.
    MppcWriter& copy(uint32_t offset, uint32_t length);
    MppcWriter& offsetOnly(uint32_t offset);
    MppcWriter& lengthOnly(uint32_t length);
    MppcWriter& bits(uint32_t value, unsigned count);
    size_t bitCount() const { return m_bits; }
    Bytes finish() const { return m_out; }

private:
    bool m_window64K;
    Bytes m_out;
    size_t m_bits = 0;
};

// RDP 6.0 token writer (least significant bit first), from the published code tables.
class Rdp60Writer {
public:
    Rdp60Writer& literal(uint8_t byte);
    Rdp60Writer& literals(const std::string& text);
    Rdp60Writer& copy(uint32_t offset, uint32_t length);  // a new offset, 0-65535
    Rdp60Writer& cached(unsigned index, uint32_t length);  // offset cache entry 0-3
    Rdp60Writer& end();
    Rdp60Writer& lecSymbol(unsigned symbol);
    Rdp60Writer& lomCode(unsigned code);
    Rdp60Writer& length(uint32_t length);  // 2-16385
    Rdp60Writer& bits(uint32_t value, unsigned count);
    size_t bitCount() const { return m_bits; }
    Bytes finish() const { return m_out; }

private:
    Bytes m_out;
    size_t m_bits = 0;
};

// The history as a byte-by-byte decoder sees it.
struct HistoryModel {
    Bytes history = Bytes(65536, 0);
    uint32_t pos = 0;
    uint32_t cache[4] = {0, 0, 0, 0};

    void literal(uint8_t byte) { history[pos++] = byte; }
    // MPPC: the source index wraps inside the window.
    void mppcCopy(uint32_t offset, uint32_t length, uint32_t window) {
        for (uint32_t i = 0; i < length; ++i, ++pos) history[pos] = history[(pos - offset) & (window - 1)];
    }
    void rdp60Copy(uint32_t offset, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i, ++pos) history[pos] = history[pos - offset];
    }
};

// Reads a whole file; empty when it is missing.
Bytes ReadFile(const std::string& path);
// Inflates a gzip file; empty when it is missing or zlib is not built in.
Bytes ReadGzipFile(const std::string& path);
bool HaveZlib();

// One record of the independent compressor's stream files.
struct StreamRecord {
    uint8_t flags;
    uint32_t decompressedLength;
    Bytes payload;
};
std::vector<StreamRecord> ReadStream(const std::string& path);

}  // namespace BulkTest
