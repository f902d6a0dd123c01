/*
 * Checks the reading of PER lengths. A byte below 0x80 is the length itself; with the top bit set,
 * the low 15 bits of two big-endian bytes hold it, so 81 2C gives 0x12C.
 */
#include "Utils/PER.h"

#include <gtest/gtest.h>

#include <vector>

#include "PublishedVectors.h"

using PublishedVectors::Hex;

namespace {

TEST(PER, LengthForms) {
    const struct {
        const char* bytes;
        unsigned length;
        size_t consumed;
    } cases[] = {
        {"05", 5, 1}, {"7F", 0x7F, 1}, {"81 2C", 0x12C, 2}, {"80 00", 0, 2}, {"FF FF", 0x7FFF, 2}, {"2A 14", 42, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> bytes = Hex(c.bytes);
        RdpBuffer b(bytes.data(), bytes.size());
        // No case expects this value, so an output left unwritten is noticed.
        unsigned length = 12345;
        ASSERT_TRUE(RDP::PER::InLength(b, length));
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(static_cast<size_t>(b.p - bytes.data()), c.consumed);
        EXPECT_TRUE(b.ok());
    }
}

TEST(PER, TruncatedLengthFails) {
    for (const char* text : {"", "81", "FF"}) {
        SCOPED_TRACE(text);
        std::vector<uint8_t> bytes = Hex(text);
        RdpBuffer b(bytes.empty() ? nullptr : bytes.data(), bytes.size());
        unsigned length = 12345;
        EXPECT_FALSE(RDP::PER::InLength(b, length));
        // A failed read zeroes the output and leaves the cursor where it was, even when the first
        // of two bytes was there.
        EXPECT_EQ(length, 0u);
        EXPECT_FALSE(b.ok());
        EXPECT_EQ(b.p, bytes.empty() ? nullptr : bytes.data());
    }
}

}  // namespace
