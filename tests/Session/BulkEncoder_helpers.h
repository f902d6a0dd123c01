#pragma once
// The bulk tests' helpers: a plain byte-at-a-time model of the history that the tests compare the
// decoder with, and readers of the stream files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/TestSupport/BulkEncoder.h"

namespace BulkTest {

using Bytes = std::vector<uint8_t>;

// The token writers live with the test compressor.
using qeltest::MppcWriter;
using qeltest::Rdp60Writer;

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

// The records of a stream file (qeltest::ParseBulk); empty when it is missing or damaged.
std::vector<qeltest::BulkPacket> ReadStream(const std::string& path);

}  // namespace BulkTest
