/*
 * Pins down the bounds rules of the two cursors, RdpReader for const bytes and RdpBuffer for
 * writable ones. An access that does not fit yields zero or false, leaves the position alone and
 * clears ok(), which later successful calls do not set again. Compile-time checks keep writers and
 * writable sub-ranges away from readers.
 */
#include "Utils/RdpBuffer.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

TEST(RdpBuffer, ReadsLittleAndBigEndianFieldsAtAnyOffset) {
    unsigned char bytes[] = {0xAA, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0xF0, 0xFF};
    RdpBuffer b(bytes, sizeof bytes);
    EXPECT_EQ(b.in_uint8(), 0xAA);
    EXPECT_EQ(b.in_uint32_le(), 0x12345678u);  // misaligned on purpose
    EXPECT_EQ(b.in_uint16_be(), 0x0102);
    // The bytes F0 FF form 0xFFF0, which is -16 as a signed 16-bit value.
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
    // The failed copy clears the whole destination, so a caller that ignores the result sees zeros
    // and not the old 9s.
    for (unsigned char c : out) EXPECT_EQ(c, 0);
    RdpReader sub;
    EXPECT_FALSE(b.in_sub(sub, 4));
    EXPECT_TRUE(sub.empty());
    EXPECT_FALSE(b.in_skip(static_cast<size_t>(-1)));  // huge lengths never wrap the pointer
}

TEST(RdpBuffer, DefaultAndNullCursorsHoldNothing) {
    RdpReader d;
    EXPECT_EQ(d.remaining(), 0u);
    EXPECT_EQ(d.in_uint8(), 0);
    EXPECT_FALSE(d.ok());
    // A null base counts as an empty range whatever size comes with it.
    RdpBuffer n(nullptr, size_t{16});
    EXPECT_EQ(n.remaining(), 0u);
    EXPECT_FALSE(n.out_uint8(1));
}

TEST(RdpBuffer, WritesStopAtTheEnd) {
    std::vector<unsigned char> bytes(7, 0);
    RdpBuffer b(bytes.data(), bytes.size());
    EXPECT_TRUE(b.out_uint32_le(0x11223344));
    EXPECT_TRUE(b.out_uint16_be(0x5566));
    // Six of the seven bytes are used, so two more do not fit. The one-byte write after it still
    // succeeds, because an earlier failure does not block later calls.
    EXPECT_FALSE(b.out_uint16_le(0x7788));
    EXPECT_TRUE(b.out_uint8(0x99));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11, 0x55, 0x66, 0x99}));
    EXPECT_FALSE(b.ok());
}

TEST(RdpBuffer, SubCursorIsBoundedToItsRange) {
    unsigned char bytes[] = {1, 2, 3, 4, 5, 6};
    RdpBuffer b(bytes, sizeof bytes);
    RdpReader body;
    ASSERT_TRUE(b.in_sub(body, 2));
    EXPECT_EQ(body.in_uint16_le(), 0x0201);
    // The third byte exists in the parent but lies outside the sub-range. The failure stays with
    // body, and b remains ok.
    EXPECT_EQ(body.in_uint8(), 0);
    EXPECT_FALSE(body.ok());
    EXPECT_TRUE(b.ok());
    EXPECT_EQ(b.in_uint8(), 3);
    // Peeking counts from the current position: 4, 5, 6 are left, so offset 2 gives 6 and offset 3
    // is past the end.
    EXPECT_EQ(b.peek_uint8(2), 6);
    EXPECT_EQ(b.peek_uint8(3), 0);
}

// What a reader may not do is a compile error, not a convention.
template <class C, class = void>
struct CanWrite : std::false_type {};
// This specialization is picked when the expression inside void_t compiles. Otherwise it drops out
// silently and the primary template answers false.
template <class C>
struct CanWrite<C, std::void_t<decltype(std::declval<C&>().out_uint8(0))>> : std::true_type {};
template <class C, class Sub, class = void>
struct CanTakeSub : std::false_type {};
template <class C, class Sub>
struct CanTakeSub<C, Sub, std::void_t<decltype(std::declval<C&>().in_sub(std::declval<Sub&>(), 1))>>
    : std::true_type {};

static_assert(!CanWrite<RdpReader>::value, "a reader has no writers");
static_assert(CanWrite<RdpBuffer>::value, "a buffer writes");
static_assert(!std::is_convertible<decltype(RdpReader::p), unsigned char*>::value, "a reader's bytes are const");
static_assert(!std::is_constructible<RdpBuffer, const unsigned char*, size_t>::value,
              "const bytes never make a writable cursor");
static_assert(!CanTakeSub<RdpReader, RdpBuffer>::value, "a reader's sub-range is a reader");
static_assert(CanTakeSub<RdpBuffer, RdpBuffer>::value && CanTakeSub<RdpBuffer, RdpReader>::value,
              "a buffer hands out either");
static_assert(std::is_convertible<RdpBuffer&, RdpReader&>::value, "a buffer passes wherever a reader is asked for");

TEST(RdpReader, ReadsConstBytesAndAdvancesTheBufferItWasGiven) {
    static const unsigned char bytes[] = {0x34, 0x12, 0xFF, 9};
    RdpReader r(bytes, sizeof bytes);
    RdpReader field;
    ASSERT_TRUE(r.in_sub(field, 2));
    EXPECT_EQ(field.in_uint16_le(), 0x1234);
    EXPECT_EQ(r.in_sint8(), -1);
    EXPECT_FALSE(r.in_sub(field, 2));  // one byte left
    // The failed in_sub also marks its output as failed, so the earlier good contents of field
    // cannot be mistaken for the new range.
    EXPECT_FALSE(field.ok());

    // A parser written against RdpReader moves the caller's writable cursor along.
    unsigned char mutableBytes[] = {1, 2, 3};
    RdpBuffer b(mutableBytes, sizeof mutableBytes);
    // The parameter must be a reference. By value, the parser would advance a copy and b would
    // still stand at the first byte.
    auto skipOne = [](RdpReader& in) { return in.in_uint8(); };
    EXPECT_EQ(skipOne(b), 1);
    EXPECT_EQ(b.out_ptr(), mutableBytes + 1);
    EXPECT_TRUE(b.out_uint8(7));
    EXPECT_EQ(mutableBytes[1], 7);
}
