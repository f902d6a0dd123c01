/*
 * Checks four converters between UTF-8, UTF-32 and UCS-2 that share one signature: input, its
 * length, output and its room, both in bytes. A table runs single cases through a function pointer
 * and compares the result, errno and each output byte. Two more tests send values there and back
 * and write to an unaligned address. UTF-32 and UCS-2 units are handled as little-endian bytes.
 */
#include "General/PlatformCore/QelConv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Conv = int (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t);

// One call and its full outcome. room is both the size of the buffer and the room passed on, so
// out must have exactly that many bytes. err is looked at only when result is -1.
struct Case {
    const char* name;
    Conv conv;
    Bytes in;
    uint32_t room;
    int result;
    int err;        // errno when result is -1
    Bytes out;      // the whole output room afterwards (0xEE marks bytes never written)
};

// Writes each unit with its lowest byte first, whatever the host's order: 0x20AC becomes AC 20 00
// 00.
Bytes u32(std::initializer_list<uint32_t> units) {
    Bytes b;
    for (uint32_t u : units)
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(u >> (8 * k)));
    return b;
}

// C3 A9 decodes as 3 * 64 + 0x29 = 0xE9. The decoder does not validate: the lead F8 contributes 8,
// so 8 << 18 plus 8 << 12 gives 0x208000. Decoding UTF-8 leaves zeros in the unused room, whereas
// encoding to UTF-8 leaves it untouched. On failure the output differs too: the UCS-2 converters
// refuse before writing anything, while the encoder keeps what it had written, even the first byte
// of a sequence that does not fit, such as C3.
const Case kCases[] = {
    {"utf8 ascii and two-byte, terminator zero-filled", qelconv_utf8_to_utf32, {0x41, 0xC3, 0xA9}, 12, 0, 0,
     u32({0x41, 0xE9, 0})},
    {"utf8 room for one unit only", qelconv_utf8_to_utf32, {0x41, 0xC3, 0xA9}, 4, -1, E2BIG, u32({0x41})},
    {"utf8 room below one unit", qelconv_utf8_to_utf32, {0x41}, 3, -1, E2BIG, {0, 0, 0}},
    {"utf8 empty input succeeds and clears", qelconv_utf8_to_utf32, {}, 4, 0, 0, u32({0})},
    {"utf8 truncated lead byte", qelconv_utf8_to_utf32, {0xC3}, 8, -1, EINVAL, u32({0, 0})},
    {"utf8 truncated three-byte after a letter", qelconv_utf8_to_utf32, {0x61, 0xE2, 0x82}, 12, -1, EINVAL,
     u32({0x61, 0, 0})},
    {"utf8 stray continuation byte is its own unit", qelconv_utf8_to_utf32, {0x80}, 4, 0, 0, u32({0x80})},
    {"utf8 five-byte lead decodes as four, unchecked", qelconv_utf8_to_utf32, {0xF8, 0x88, 0x80, 0x80}, 4, 0, 0,
     u32({0x208000})},
    {"utf8 emoji", qelconv_utf8_to_utf32, {0xF0, 0x9F, 0x98, 0x80}, 4, 0, 0, u32({0x1F600})},
    {"utf8 overlong and modified NUL pass", qelconv_utf8_to_utf32, {0xC1, 0x81, 0xC0, 0x80, 0x42}, 12, 0, 0,
     u32({0x41, 0, 0})},
    {"utf8 stops at embedded zero", qelconv_utf8_to_utf32, {0x61, 0x00, 0x62}, 12, 0, 0, u32({0x61, 0, 0})},
    {"utf8 surrogate value passes", qelconv_utf8_to_utf32, {0xED, 0xA0, 0x80}, 4, 0, 0, u32({0xD800})},

    {"utf32 emoji", qelconv_utf32_to_utf8, u32({0x1F600}), 4, 0, 0, {0xF0, 0x9F, 0x98, 0x80}},
    {"utf32 above the code space", qelconv_utf32_to_utf8, u32({0x110000}), 4, -1, EINVAL, {0, 0xEE, 0xEE, 0xEE}},
    {"utf32 top byte ignored", qelconv_utf32_to_utf8, u32({0x01000041}), 2, 0, 0, {0x41, 0xEE}},
    {"utf32 surrogate", qelconv_utf32_to_utf8, u32({0xD800}), 3, 0, 0, {0xED, 0xA0, 0x80}},
    {"utf32 exact fit at end of input", qelconv_utf32_to_utf8, u32({0x61, 0x62}), 2, 0, 0, {0x61, 0x62}},
    {"utf32 exact fit with input left", qelconv_utf32_to_utf8, u32({0x61, 0x62, 0}), 2, -1, E2BIG, {0x61, 0x62}},
    {"utf32 sequence does not fit", qelconv_utf32_to_utf8, u32({0x61, 0xE9}), 2, -1, E2BIG, {0x61, 0xC3}},
    {"utf32 zero unit writes one zero byte", qelconv_utf32_to_utf8, u32({0x61, 0, 0x62}), 4, 0, 0,
     {0x61, 0, 0xEE, 0xEE}},
    {"utf32 partial unit ignored", qelconv_utf32_to_utf8, {0x41, 0, 0, 0, 0x42}, 2, 0, 0, {0x41, 0xEE}},
    {"utf32 no room", qelconv_utf32_to_utf8, u32({0x41}), 0, -1, E2BIG, {}},

    {"ucs2 surrogate pair stays two units", qelconv_ucs2_to_utf32, {0x3D, 0xD8, 0x00, 0xDE}, 8, 0, 0,
     u32({0xD83D, 0xDE00})},
    {"ucs2 stops after zero unit", qelconv_ucs2_to_utf32, {0x61, 0, 0, 0, 0x62, 0}, 12, 0, 0, u32({0x61, 0, 0})},
    {"ucs2 room below twice the input", qelconv_ucs2_to_utf32, {0x61, 0}, 3, -1, E2BIG, {0xEE, 0xEE, 0xEE}},

    {"to ucs2 above 0xFFFF becomes ?", qelconv_utf32_to_ucs2, u32({0x1F600}), 2, 0, 0, {0x3F, 0x00}},
    {"to ucs2 zero unit ends", qelconv_utf32_to_ucs2, u32({0x61, 0, 0x62}), 6, 0, 0, {0x61, 0, 0, 0, 0, 0}},
    {"to ucs2 room below half", qelconv_utf32_to_ucs2, u32({0x61, 0x62}), 3, -1, E2BIG, {0xEE, 0xEE, 0xEE}},
};

TEST(QelConv, CaseTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The filler makes untouched bytes visible, so the comparison below also catches writes
        // where none belong.
        Bytes out(c.room, 0xEE);
        errno = 0;
        const int r = c.conv(c.in.data(), static_cast<uint32_t>(c.in.size()), out.data(), c.room);
        EXPECT_EQ(r, c.result);
        if (c.result == -1) {
            EXPECT_EQ(errno, c.err);
        }
        EXPECT_EQ(out, c.out);
    }
}

// Every value of the code space survives UTF-32 -> UTF-8 -> UTF-32 and UCS-2 values survive
// UTF-32 -> UCS-2 -> UTF-32.
TEST(QelConv, RoundTripsTheCodeSpace) {
    // Each value below 0x1000 is tried, which takes in the changes of length at 0x80 and 0x800;
    // beyond that, steps of 97 keep the run short. Zero is left out because a zero unit ends a
    // conversion. Surrogate values are included, as the converters let them pass.
    for (uint32_t v = 1; v < 0x110000; v += (v < 0x1000 ? 1 : 97)) {
        const Bytes wide = u32({v});
        unsigned char utf8[4];
        ASSERT_EQ(qelconv_utf32_to_utf8(wide.data(), 4, utf8, 4), 0) << v;
        // The call reports success, not a length, so the length follows from the value: 0x20AC
        // lies below 0x10000 and takes 3 bytes.
        const uint32_t n = v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
        unsigned char back[4];
        // Room for exactly one unit is enough; no place for a terminator is needed.
        ASSERT_EQ(qelconv_utf8_to_utf32(utf8, n, back, 4), 0) << v;
        ASSERT_EQ(Bytes(back, back + 4), wide) << v;
        // Higher values turn into a question mark in UCS-2 and cannot come back.
        if (v <= 0xFFFF) {
            unsigned char ucs2[2], again[4];
            ASSERT_EQ(qelconv_utf32_to_ucs2(wide.data(), 4, ucs2, 2), 0);
            ASSERT_EQ(qelconv_ucs2_to_utf32(ucs2, 2, again, 4), 0);
            ASSERT_EQ(Bytes(again, again + 4), wide) << v;
        }
    }
}

TEST(QelConv, OutputNeedNotBeAligned) {
    // Starting one byte into the array puts the 32-bit units at an address that is not a multiple
    // of four if the array itself is aligned. The room of 12 bytes holds three units, of which the
    // two decoded ones are compared.
    unsigned char raw[13] = {};
    const unsigned char in[] = {0xE2, 0x82, 0xAC, 0x41};
    ASSERT_EQ(qelconv_utf8_to_utf32(in, sizeof in, raw + 1, 12), 0);
    EXPECT_EQ(Bytes(raw + 1, raw + 9), u32({0x20AC, 0x41}));
}

}  // namespace
