/*
 * Checks the conversions between UTF-8, UTF-16LE and Windows-1252, the unit counter and the
 * upper-casing function against fixed tables, with the C library's iconv as a second opinion where
 * it is available. The helpers go through the unit load and store functions, so tables can be
 * written as plain 16-bit numbers whatever the host's byte order. Both UTF helpers call a
 * converter twice, first without a destination to learn the size and then to fill a buffer of
 * exactly that size. Later tests pass short buffers, null pointers and unterminated text directly
 * to pin down the limits.
 */
#include "Utils/RdpUnicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

// The capacity and the result count 16-bit units, not bytes, hence the 2 * n byte buffer. The
// first call has no room at all and still returns the full need. The second must return the same
// number, and a mismatch is recorded as a failure of the calling test without stopping it.
std::vector<uint16_t> Utf8To16(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = RDP::Utf8ToUtf16LE(p, s.size(), nullptr, 0);
    std::vector<unsigned char> bytes(2 * n);
    EXPECT_EQ(RDP::Utf8ToUtf16LE(p, s.size(), bytes.data(), n), n);
    std::vector<uint16_t> units(n);
    for (size_t i = 0; i < n; ++i) units[i] = RDP::Utf16LEUnitAt(bytes.data(), i);
    return units;
}

// The index passed to the store function counts units: unit i fills bytes 2i and 2i + 1, low byte
// first, so 0x20AC becomes AC 20.
std::vector<unsigned char> LE(const std::vector<uint16_t>& units) {
    std::vector<unsigned char> bytes(2 * units.size());
    for (size_t i = 0; i < units.size(); ++i) RDP::Utf16LEStoreUnit(bytes.data(), i, units[i]);
    return bytes;
}

// Here the input length counts units while the result counts bytes. The converter's result is
// compared by length, with no terminator involved, so a zero unit inside the text survives into
// the string.
std::string Utf16To8(const std::vector<uint16_t>& units) {
    auto bytes = LE(units);
    size_t n = RDP::Utf16LEToUtf8(bytes.data(), units.size(), nullptr, 0);
    std::string out(n, '\0');
    EXPECT_EQ(RDP::Utf16LEToUtf8(bytes.data(), units.size(), &out[0], n), n);
    return out;
}

// Converts with the C library's iconv; false when this system's iconv lacks the encodings.
bool Iconv(const char* to, const char* from, const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four times the input plus 16 is more than these conversions need: a two-byte unit gives at
    // most three bytes of UTF-8 or one of Windows-1252. A failed call therefore points to the
    // input and not to a full buffer.
    out.assign(in.size() * 4 + 16, 0);
    char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
    size_t srcLeft = in.size();
    char* dst = reinterpret_cast<char*>(out.data());
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        out.clear();
        return true;  // unmappable input: an empty result says so
    }
    // iconv lowers dstLeft by what it writes, so the size less the remainder is the converted
    // length.
    out.resize(out.size() - dstLeft);
    return true;
}

constexpr uint16_t R = 0xFFFD;

}  // namespace

TEST(Utf8ToUtf16, DecodesWellFormedText) {
    struct Case {
        const char* utf8;
        std::vector<uint16_t> units;
    } cases[] = {
        {"", {}},
        {"a/\\", {0x61, 0x2F, 0x5C}},
        {"\xC3\xA9", {0xE9}},                  // é
        {"\xD0\xAF", {0x42F}},                 // Я
        {"\xE2\x82\xAC", {0x20AC}},            // €
        {"\xEF\xBF\xBF", {0xFFFF}},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},  // U+1F600 as a surrogate pair
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},  // U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8To16(c.utf8), c.units) << c.utf8;
}

// A bad sequence ends just before the first byte that cannot continue it, and that byte is
// examined afresh. In the first case F1 80 80 gives one replacement, E1 80 another and C2 a third,
// then 62 is read as text. E0 cannot be followed by 80, so E0 80 AF gives three. Literals such as
// "\xE2" "a" are split because the hex escape would otherwise take the letter as a digit.
TEST(Utf8ToUtf16, EachMaximalIllFormedSubpartBecomesOneReplacement) {
    struct Case {
        const char* name;
        std::string utf8;
        std::vector<uint16_t> units;
    } cases[] = {
        // The example of the Unicode standard (chapter 3, U+FFFD substitution of maximal subparts).
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {0x61, R, R, R, 0x62, R, 0x63, R, R, 0x64}},
        {"overlong slash is not a slash", "\xC0\xAF", {R, R}},
        {"overlong three-byte", "\xE0\x80\xAF", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"F5 lead", "\xF5\x80", {R, R}},
        {"truncated at the end", "a\xE2\x82", {0x61, R}},
        {"lead then ASCII", "\xE2" "a", {R, 0x61}},
        {"stray trail bytes", "\x80\xBF", {R, R}},
        {"Latin-1 byte", "Jos\xE9", {'J', 'o', 's', R}},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8To16(c.utf8), c.units) << c.name;
}

// An unpaired surrogate costs one replacement and does not consume its neighbour: in D83D D83D
// DE00 the first unit is replaced and the second still pairs with DE00. The case with a zero unit
// builds its expected string with a length, since a plain literal would end at the zero.
TEST(Utf16ToUtf8, PairsSurrogatesAndReplacesUnpairedOnes) {
    struct Case {
        const char* name;
        std::vector<uint16_t> units;
        std::string utf8;
    } cases[] = {
        {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {"high at the end", {0x61, 0xD83D}, "a\xEF\xBF\xBD"},
        {"lone low", {0xDE00, 0x61}, "\xEF\xBF\xBD" "a"},
        {"high before non-low", {0xD83D, 0x41}, "\xEF\xBF\xBD" "A"},
        {"reversed pair", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"Cyrillic Ya", {0x42F}, "\xD0\xAF"},
        {"zero unit is text here", {0x61, 0, 0x62}, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf16To8(c.units), c.utf8) << c.name;
}

TEST(Utf16ToUtf8, AgreesWithTheCLibraryOverEveryCodePoint) {
    std::vector<uint16_t> units;
    for (uint32_t cp = 1; cp < 0x10000; ++cp) {
        if (cp < 0xD800 || cp > 0xDFFF) units.push_back(static_cast<uint16_t>(cp));
    }
    // Above the basic plane the code points are sampled 63 apart. The step is below 1024, so every
    // high surrogate occurs, and it shares no factor with 1024, so the low halves keep shifting.
    // The second sample, 0x1003F, gives D800 DC3F.
    for (uint32_t cp = 0x10000; cp <= 0x10FFFF; cp += 0x3F) {
        units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
        units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    const std::string ours = Utf16To8(units);
    std::vector<unsigned char> theirs;
    // A skip leaves the test here, so the round trip below is not run either. A conversion that
    // iconv rejects returns true with an empty result and fails the size check instead.
    if (!Iconv("UTF-8", "UTF-16LE", LE(units), theirs)) GTEST_SKIP() << "no iconv for UTF-16LE";
    // This has to stop the test on a mismatch, because memcmp reads ours.size() bytes from both
    // buffers.
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(0, std::memcmp(ours.data(), theirs.data(), ours.size()));
    EXPECT_EQ(Utf8To16(ours), units);  // and back again
}

TEST(Utf8ToUtf16, WritesOnlyWhatFitsAndNeverHalfAPair) {
    const std::string text = "a\xF0\x9F\x98\x80";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char out[8];
    // The filler makes untouched bytes recognisable: bytes 2 and 3 would hold the high surrogate
    // if the pair were cut.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(RDP::Utf8ToUtf16LE(p, text.size(), out, 2), 3u);  // room for 'a' and half the pair
    EXPECT_EQ(RDP::Utf16LEUnitAt(out, 0), 0x61);
    EXPECT_EQ(out[2], 0xCC);
    EXPECT_EQ(out[3], 0xCC);

    const auto units = LE({0x61, 0x20AC});
    char narrow[4];
    std::memset(narrow, 0x55, sizeof narrow);
    EXPECT_EQ(RDP::Utf16LEToUtf8(units.data(), 2, narrow, 3), 4u);  // '€' needs 3, only 2 left
    EXPECT_EQ(narrow[0], 'a');
    EXPECT_EQ(narrow[1], 0x55);
}

TEST(UcStrlen, CountsUnitsBeforeTheZeroUnit) {
    const unsigned short text[] = {0x42F, 0x61, 0, 0x62};
    EXPECT_EQ(uc_strlen(text), 2);
    EXPECT_EQ(uc_strlen(nullptr), 0);
    const unsigned short empty[] = {0};
    EXPECT_EQ(uc_strlen(empty), 0);
}

// Walks the 16-bit units one at a time and compares the result with the table, then with iconv
// where the two are comparable. The walk starts at 1 because a zero unit ends the source and would
// convert to nothing.
TEST(Windows1252, MapsEveryUnitAsTheCodePageDoes) {
    // The 27 code points at bytes 0x80-0x9F; 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined.
    const std::pair<uint16_t, unsigned char> high[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
        {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
        {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
        {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
        {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    };
    // Units below 0x80 and from 0xA0 to 0xFF keep their value, and the listed ones take their
    // table byte. The rest become a question mark, including units 0x80 to 0x9F, which are not the
    // characters at those bytes.
    auto expected = [&](uint16_t u) -> unsigned char {
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<unsigned char>(u);
        for (const auto& h : high) {
            if (h.first == u) return h.second;
        }
        return '?';
    };
    iconv_t probe = iconv_open("WINDOWS-1252", "UTF-16LE");
    const bool haveIconv = probe != reinterpret_cast<iconv_t>(-1);
    if (haveIconv) iconv_close(probe);
    for (uint32_t u = 1; u < 0x10000; ++u) {
        const unsigned short src[2] = {static_cast<unsigned short>(u), 0};
        // Filled with ones so that a zero in dst[1] shows the terminator was written.
        char dst[4] = {1, 1, 1, 1};
        ASSERT_EQ(uc_UTF16LE_to_Windows1252(src, 2, dst, sizeof dst), 1u);
        ASSERT_EQ(static_cast<unsigned char>(dst[0]), expected(static_cast<uint16_t>(u))) << std::hex << u;
        ASSERT_EQ(dst[1], '\0');
        // Lone surrogates are left out of the comparison because they are not valid UTF-16 input
        // for iconv; the table check above still covers them.
        if (haveIconv && (u < 0xD800 || u > 0xDFFF)) {
            std::vector<unsigned char> theirs;
            Iconv("WINDOWS-1252", "UTF-16LE", LE({static_cast<uint16_t>(u)}), theirs);
            // An empty result means iconv could not map the unit, which corresponds to the
            // question mark here.
            const unsigned char ref = theirs.size() == 1 ? theirs[0] : '?';
            // glibc maps U+0080-U+009F to themselves (the C1 controls); the code page has no such bytes.
            if (u < 0x80 || u > 0x9F) {
                ASSERT_EQ(static_cast<unsigned char>(dst[0]), ref) << std::hex << u;
            }
        }
    }
    const unsigned short telling[] = {0x20AC, 0xE9, 0x100, 0x85, 0};
    char out[8];
    EXPECT_EQ(uc_UTF16LE_to_Windows1252(telling, 5, out, sizeof out), 4u);
    EXPECT_STREQ(out, "\x80\xE9??");
}

// The destination size includes the terminator and the returned count does not: size 4 yields
// "abc" and 3, size 1 yields only the terminator and 0, and size 0 writes nothing. The source ends
// at its count or at a zero unit, whichever comes first.
TEST(Windows1252, StaysWithinTheSourceCountAndTheDestinationSize) {
    const unsigned short text[] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no terminator
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(uc_UTF16LE_to_Windows1252(text, 6, dst, 4), 3u);
    EXPECT_STREQ(dst, "abc");
    EXPECT_EQ(dst[4], 'x');

    EXPECT_EQ(uc_UTF16LE_to_Windows1252(text, 2, dst, sizeof dst), 2u);
    EXPECT_STREQ(dst, "ab");

    const unsigned short stop[] = {'a', 0, 'b'};
    EXPECT_EQ(uc_UTF16LE_to_Windows1252(stop, 3, dst, sizeof dst), 1u);
    EXPECT_STREQ(dst, "a");

    // Earlier calls left 'a' here, so the marker is set again to show that size 0 leaves the
    // buffer alone.
    dst[0] = 'x';
    EXPECT_EQ(uc_UTF16LE_to_Windows1252(text, 6, dst, 0), 0u);
    EXPECT_EQ(dst[0], 'x');
    EXPECT_EQ(uc_UTF16LE_to_Windows1252(text, 6, dst, 1), 0u);
    EXPECT_EQ(dst[0], '\0');
    EXPECT_EQ(uc_UTF16LE_to_Windows1252(nullptr, 6, dst, sizeof dst), 0u);
    EXPECT_EQ(uc_UTF16LE_to_Windows1252(text, 6, nullptr, 8), 0u);
}

// Pairs with equal members matter as much as the others, since they pin units that must stay
// unchanged beside neighbours that change: 0x1F51 maps to 0x1F59 while 0x1F50 and 0x1F52 stay.
TEST(UcToupper, TellingMembersAndEdgeCases) {
    const std::pair<uint16_t, uint16_t> cases[] = {
        {'a', 'A'},       {'z', 'Z'},       {'A', 'A'},       {'0', '0'},       {0x00E9, 0x00C9},
        {0x00F7, 0x00F7}, {0x00FF, 0x0178}, {0x00B5, 0x00B5}, {0x0101, 0x0100}, {0x012F, 0x012E},
        {0x0100, 0x0100}, {0x0102, 0x0102}, {0x0131, 0x0131}, {0x017F, 0x017F}, {0x01C6, 0x01C4},
        {0x01C5, 0x01C5}, {0x03C3, 0x03A3}, {0x03C2, 0x03C2}, {0x03AC, 0x0386}, {0x03CC, 0x038C},
        {0x0430, 0x0410}, {0x044F, 0x042F}, {0x0451, 0x0401}, {0x0450, 0x0450}, {0x045D, 0x045D},
        {0x1F51, 0x1F59}, {0x1F50, 0x1F50}, {0x1F52, 0x1F52}, {0x1F57, 0x1F5F}, {0x1F70, 0x1F70},
        {0x10D0, 0x10A0}, {0x10F5, 0x10C5}, {0x24D0, 0x24B6}, {0x24E9, 0x24CF}, {0xFF41, 0xFF21},
        {0xFF5A, 0xFF3A}, {0x0253, 0x0181}, {0x0292, 0x01B7}, {0x0561, 0x0531}, {0x1E95, 0x1E94},
        {0xD800, 0xD800}, {0xDC00, 0xDC00}, {0xFFFF, 0xFFFF}, {0x0000, 0x0000},
    };
    for (const auto& c : cases) EXPECT_EQ(uc_toupper(c.first), c.second) << std::hex << c.first;
}

TEST(UcToupper, IsTheFixedTableNotCurrentUnicode) {
    // Lower-case letters that current Unicode upper-cases (to the value in the comment) but the
    // table leaves alone; NTLM peers using the same table hash these names unchanged.
    const uint16_t unchanged[] = {
        0x00B5,  // U+039C
        0x0131,  // U+0049
        0x017F,  // U+0053
        0x0180,  // U+0243
        0x01C5,  // U+01C4
        0x01C8,  // U+01C7
        0x01F2,  // U+01F1
        0x0219,  // U+0218
        0x03C2,  // U+03A3
        0x0450,  // U+0400
        0x045D,  // U+040D
        0x04CF,  // U+04C0
        0x1F70,  // U+1FBA
        0x2170,  // U+2160
        0xA641,  // U+A640
    };
    for (uint16_t u : unchanged) EXPECT_EQ(uc_toupper(u), u) << std::hex << u;
    // Georgian goes to the old capitals, not to Mtavruli (U+1C90) as current Unicode has it.
    EXPECT_EQ(uc_toupper(0x10D0), 0x10A0);
}

// The chosen cases cannot notice an extra or missing mapping elsewhere, but the total over all
// 65,536 units does. The counter is 32 bits wide because a 16-bit one would wrap to zero and never
// end the loop.
TEST(UcToupper, ChangesExactly665Units) {
    unsigned changed = 0;
    for (uint32_t u = 0; u < 0x10000; ++u) {
        if (uc_toupper(static_cast<uint16_t>(u)) != u) ++changed;
    }
    EXPECT_EQ(changed, 665u);
}
