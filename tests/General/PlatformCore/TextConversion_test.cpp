/*
 * Checks conversions between wide strings, little-endian UTF-16 bytes and UTF-8, mostly at their
 * edges: odd or short lengths, missing terminators, buffers one unit too small and characters
 * beyond 16 bits. UTF-16 lengths are given in bytes.
 */
#include "General/PlatformCore/TextConversion.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

TEST(TextConversion, Utf16ToString) {
    const unsigned char ab[] = {'a', 0, 'b', 0, 0, 0};
    EXPECT_STREQ(ConvertUTF16ToString(ab, 6), L"ab");
    EXPECT_STREQ(ConvertUTF16ToString(ab, 5), L"");  // odd
    EXPECT_STREQ(ConvertUTF16ToString(ab, 2), L"");  // below 3
    // A length of -1 means that the text runs up to its terminator.
    EXPECT_STREQ(ConvertUTF16ToString(ab, -1), L"ab");
    EXPECT_STREQ(ConvertUTF16ToString(nullptr, 6), L"");
    const unsigned char unterminated[] = {'x', 0, 'y', 0, 'z', 0};
    EXPECT_STREQ(ConvertUTF16ToString(unterminated, 6), L"xy");  // the last unit stands for the terminator
    // Not aligned, a surrogate pair kept as two units, and more than the stack room.
    unsigned char raw[1 + 8] = {0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
    // Starting at raw + 1 makes the address unaligned for 16-bit access. Eight bytes are four
    // units: E9, D83D, DE00 and the terminator, so the length is 3.
    const CStringW odd = ConvertUTF16ToString(raw + 1, 8);
    ASSERT_EQ(odd.GetLength(), 3);
    EXPECT_EQ(odd.GetString()[0], 0xE9);
    EXPECT_EQ(odd.GetString()[1], 0xD83D);
    EXPECT_EQ(odd.GetString()[2], 0xDE00);
    // 600 units plus a terminator take 1202 bytes.
    Bytes big(2 * 600 + 2, 0);
    for (size_t i = 0; i < 600; ++i) big[2 * i] = 'q';
    EXPECT_EQ(ConvertUTF16ToString(big.data(), static_cast<int>(big.size())).GetLength(), 600);
}

TEST(TextConversion, StringToUtf16) {
    Bytes out;
    EXPECT_EQ(ConvertStringToUTF16(CStringW(L"ab"), &out), 1);
    EXPECT_EQ(out, (Bytes{0x61, 0, 0x62, 0, 0, 0}));
    // U+20AC fits one unit and becomes AC 20; U+1F600 does not and becomes a single '?', so this
    // direction loses it.
    EXPECT_EQ(ConvertStringToUTF16(CStringW(L"\u20ac\U0001F600"), &out), 1);
    EXPECT_EQ(out, (Bytes{0xAC, 0x20, '?', 0, 0, 0}));
    EXPECT_EQ(ConvertStringToUTF16(CStringW(), &out), 1);
    EXPECT_EQ(out, (Bytes{0, 0}));
    EXPECT_EQ(ConvertStringToUTF16(CStringW(L"x"), nullptr), 0);
}

TEST(TextConversion, LowLevelUtf16Wrappers) {
    wchar_t wide[4];
    wmemset(wide, L'#', 4);
    const char in[] = {'h', 0, 'i', 0};
    EXPECT_EQ(utf16towc(wide, in, 4, 4), 0);  // room for the terminator only
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(utf16towc(wide, in, 3, 4), 0);  // less than one unit: nothing written
    // The third argument is the destination size in bytes. With a four-byte wchar_t, 12 bytes hold
    // 'h', 'i' and the terminator, while 8 leave no room for the terminator.
    EXPECT_EQ(utf16towc(wide, in, 12, 4), 1);
    EXPECT_STREQ(wide, L"hi");
    EXPECT_EQ(utf16towc(wide, in, 8, 4), 0);  // one unit short
    EXPECT_EQ(utf16towc(nullptr, in, 8, 4), 0);

    char out[6] = {'#', '#', '#', '#', '#', '#'};
    // Empty input returns 0 like a failure, yet the terminator is written.
    EXPECT_EQ(wctoutf16(out, L"", 6), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    out[0] = '#';
    EXPECT_EQ(wctoutf16(out, L"ab", 1), 0);  // below one unit: nothing written
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(wctoutf16(out, L"ab", 6), 2);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{'a', 0, 'b', 0, 0, 0}));
    EXPECT_EQ(wctoutf16(out, L"abc", 6), 0);
}

TEST(TextConversion, Utf8WithAndWithoutPrefix) {
    const CStringA tagged = ConvertStringToUTF8(L"x", 1);
    EXPECT_STREQ(tagged, "<UTF8>x");
    EXPECT_STREQ(ConvertUTF8ToString(tagged, 1), L"x");
    EXPECT_STREQ(ConvertUTF8ToString(tagged, 0), L"<UTF8>x");
    EXPECT_STREQ(ConvertStringToUTF8(L"\u00e9", 0), "\xc3\xa9");
    EXPECT_STREQ(ConvertStringToUTF8(nullptr, 0), "");
    EXPECT_STREQ(ConvertUTF8ToString(nullptr, 1), L"");
    // An incomplete prefix is ordinary text and is kept.
    EXPECT_STREQ(ConvertUTF8ToString("<UTF", 1), L"<UTF");
}

TEST(TextConversion, AnsiCompatibility) {
    // Accented letters and emoji pass too; the values refused below lie above 0x10FFFF, the last
    // Unicode code point.
    EXPECT_TRUE(IsAnsiCompatibleW(L"plain"));
    EXPECT_TRUE(IsAnsiCompatibleW(L"caf\u00e9 \U0001F600"));
    const wchar_t beyond[] = {L'a', wchar_t(0x110000), 0};
    EXPECT_FALSE(IsAnsiCompatibleW(beyond));
    // The low byte is 'A', so a check that ignored the top byte would let this value through.
    const wchar_t topByte[] = {wchar_t(0x01000041), 0};
    EXPECT_FALSE(IsAnsiCompatibleW(topByte));
    EXPECT_TRUE(IsAnsiCompatibleW(L""));
}

}  // namespace
