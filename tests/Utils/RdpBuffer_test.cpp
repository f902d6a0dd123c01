#include "Utils/RdpBuffer.h"

#include <gtest/gtest.h>

#include <vector>

TEST(RdpBuffer, ReadsLittleAndBigEndianFieldsAtAnyOffset) {
    unsigned char bytes[] = {0xAA, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0xF0, 0xFF};
    RdpBuffer b(bytes, sizeof bytes);
    EXPECT_EQ(b.in_uint8(), 0xAA);
    EXPECT_EQ(b.in_uint32_le(), 0x12345678u);  // misaligned on purpose
    EXPECT_EQ(b.in_uint16_be(), 0x0102);
    EXPECT_EQ(b.in_sint16_le(), -16);
    EXPECT_TRUE(b.ok());
    EXPECT_TRUE(b.empty());
}

TEST(RdpBuffer, ShortReadFailsWithoutMovingOrTouchingMemory) {
    unsigned char bytes[] = {1, 2, 3};
    RdpBuffer b(bytes, sizeof bytes);
    EXPECT_EQ(b.in_uint32_le(), 0u);
    EXPECT_FALSE(b.ok());
    EXPECT_EQ(b.p, bytes);
    unsigned char out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(b.in_copy(out, 8));
    for (unsigned char c : out) EXPECT_EQ(c, 0);
    RdpBuffer sub;
    EXPECT_FALSE(b.in_sub(sub, 4));
    EXPECT_TRUE(sub.empty());
    EXPECT_FALSE(b.in_skip(static_cast<size_t>(-1)));  // huge lengths never wrap the pointer
}

TEST(RdpBuffer, DefaultAndNullCursorsHoldNothing) {
    RdpBuffer d;
    EXPECT_EQ(d.remaining(), 0u);
    EXPECT_EQ(d.in_uint8(), 0);
    EXPECT_FALSE(d.ok());
    RdpBuffer n(nullptr, size_t{16});
    EXPECT_EQ(n.remaining(), 0u);
    EXPECT_FALSE(n.out_uint8(1));
}

TEST(RdpBuffer, WritesStopAtTheEnd) {
    std::vector<unsigned char> bytes(7, 0);
    RdpBuffer b(bytes.data(), bytes.size());
    EXPECT_TRUE(b.out_uint32_le(0x11223344));
    EXPECT_TRUE(b.out_uint16_be(0x5566));
    EXPECT_FALSE(b.out_uint16_le(0x7788));
    EXPECT_TRUE(b.out_uint8(0x99));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0x99}));
    EXPECT_FALSE(b.ok());
}

TEST(RdpBuffer, SubCursorIsBoundedToItsRange) {
    unsigned char bytes[] = {1, 2, 3, 4, 5, 6};
    RdpBuffer b(bytes, sizeof bytes);
    RdpBuffer body;
    ASSERT_TRUE(b.in_sub(body, 2));
    EXPECT_EQ(body.in_uint16_le(), 0x0201);
    EXPECT_EQ(body.in_uint8(), 0);
    EXPECT_FALSE(body.ok());
    EXPECT_TRUE(b.ok());
    EXPECT_EQ(b.in_uint8(), 3);
    EXPECT_EQ(b.peek_uint8(2), 6);
    EXPECT_EQ(b.peek_uint8(3), 0);
}
