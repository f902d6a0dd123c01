/*
 * Runs the wide formatter through its entry points: _vsntprintf by way of the helper F, _sntprintf
 * on a fixed buffer, CStringW::Format and _ftprintf. The cases pin down Windows meanings (%s wide,
 * %S narrow UTF-8) and the failure rules. A refused format gives -1 from the buffer functions and
 * an empty string from Format.
 */
#include "General/PlatformCore/CStringT.h"
#include "General/PlatformCore/Win32Compat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Turns a negative result into the text "<failed>", so refusals can be compared like ordinary
// output. Formatted text must fit 512 units including the terminator.
std::wstring F(const wchar_t* format, ...) {
    wchar_t buf[512];
    va_list args;
    va_start(args, format);
    const int n = _vsntprintf(buf, 512, format, args);
    va_end(args);
    if (n < 0) return L"<failed>";
    // The returned count excludes the terminator; this check runs for each successful call, in
    // addition to the caller's own comparison.
    EXPECT_EQ(static_cast<size_t>(n), wcslen(buf)) << format;
    return buf;
}

struct Row {
    const char* what;
    std::wstring got;
    std::wstring want;
};

TEST(WideFormat, WindowsConventionsWithFlagsWidthAndNonAscii) {
    // Width and precision count characters, not bytes: the euro sign takes three UTF-8 bytes, yet
    // %-5S adds four spaces. The h and hh sizes wrap their arguments: 70000 - 65536 = 4464 and 257
    // - 256 = 1.
    const Row rows[] = {
        {"%s is wide", F(L"[%s]", L"d\u00e9j\u00e0"), L"[d\u00e9j\u00e0]"},
        {"%S is narrow UTF-8", F(L"[%S]", "d\xc3\xa9j\xc3\xa0"), L"[d\u00e9j\u00e0]"},
        {"%S four-byte", F(L"%S", "\xf0\x9f\x98\x80"), L"\U0001F600"},
        {"%c is wide", F(L"%c%c", L'\u20ac', L'x'), L"\u20acx"},
        {"%C is narrow", F(L"%C", 'y'), L"y"},
        {"%%s stays literal", F(L"%%s %%S %%%s", L"x"), L"%s %S %x"},
        {"%10s pads wide", F(L"[%10s]", L"\u00e9t\u00e9"), L"[       \u00e9t\u00e9]"},
        {"%-5S pads narrow by characters", F(L"[%-5S]", "\xe2\x82\xac"), L"[\u20ac    ]"},
        {"%.2S cuts by characters", F(L"[%.2S]", "\xc3\xa9\xc3\xa9\xc3\xa9"), L"[\u00e9\u00e9]"},
        {"%.3s cuts wide", F(L"[%.3s]", L"abcdef"), L"[abc]"},
        {"%*s width from argument", F(L"[%*s]", 4, L"a"), L"[   a]"},
        {"%-*s negative width left-justifies", F(L"[%*s]", -3, L"a"), L"[a  ]"},
        {"h forces narrow, l wide", F(L"%hs/%ls/%hS/%lS", "n", L"w", "N", L"W"), L"n/w/N/W"},
        {"null strings", F(L"%s|%S", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
         L"(null)|(null)"},
        {"undecodable narrow text is empty", F(L"[%S]", "ab\xc3"), L"[]"},
        {"integers", F(L"%d %5i|%-4u|%x %X %o %#x", -7, 42, 3u, 255u, 255u, 8u, 16u), L"-7    42|3   |ff FF 10 0x10"},
        {"64-bit", F(L"%lld %llu %I64d %I64u", -5LL, 18446744073709551615ULL, 1LL << 40, 7ULL),
         L"-5 18446744073709551615 1099511627776 7"},
        {"sizes and longs", F(L"%zu %ld %lu %hd %hhu", size_t(9), -3L, 4UL, 70000, 257), L"9 -3 4 4464 1"},
        {"floats", F(L"%.2f %e %g %5.1f|", 3.14159, 1.5, 0.25, -2.0), L"3.14 1.500000e+00 0.25  -2.0|"},
        {"pointer", F(L"%p", reinterpret_cast<void*>(0x10)), L"0x10"},
        {"arguments after a narrow string stay in step", F(L"%S %d %s %c", "\xc3\xa9", 5, L"x", L'z'),
         L"\u00e9 5 x z"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

TEST(WideFormat, RefusesWhatItCannotDoSafely) {
    int sink = 0;
    EXPECT_EQ(F(L"%n", &sink), L"<failed>");
    EXPECT_EQ(F(L"%1$s", L"x"), L"<failed>");
    EXPECT_EQ(F(L"%*1$d", 1), L"<failed>");
    EXPECT_EQ(F(L"abc%"), L"<failed>");
    // A sink still at zero shows that %n was refused before anything was stored through the
    // pointer.
    EXPECT_EQ(sink, 0);
}

TEST(WideFormat, TooSmallRoomFailsAndStaysTerminated) {
    wchar_t buf[6];
    wmemset(buf, L'#', 6);
    // Six characters need seven units with the terminator, so this fails, while "abcde" below
    // fills the six exactly.
    EXPECT_EQ(_sntprintf(buf, 6, L"%s", L"abcdef"), -1);
    EXPECT_EQ(buf[5], 0);
    EXPECT_EQ(_sntprintf(buf, 6, L"%d", 123456), -1);
    EXPECT_LT(wcslen(buf), 6u);
    EXPECT_EQ(_sntprintf(buf, 6, L"%s", L"abcde"), 5);
    EXPECT_STREQ(buf, L"abcde");
    // Nothing to do: nothing written but the terminator.
    EXPECT_EQ(_sntprintf(buf, 6, L""), 0);
    EXPECT_EQ(buf[0], 0);
    // A null buffer or zero room yields 0 rather than the -1 of text that is too long.
    EXPECT_EQ(_sntprintf(nullptr, 6, L"x"), 0);
    EXPECT_EQ(_sntprintf(buf, 0, L"x"), 0);
}

TEST(WideFormat, FormatXGrowsPastTheStackRoom) {
    std::wstring big(5000, L'q');
    CStringW s;
    s.Format(L"<%s>", big.c_str());
    EXPECT_EQ(s.GetLength(), 5002);
    // The allocation is the 5002 characters plus one terminator, with no slack left from growing.
    EXPECT_EQ(s.GetAllocLength(), 5003);
    EXPECT_EQ(std::wstring(s.GetString()), L"<" + big + L">");
}

// A narrow argument with non-ASCII text is the case that made the C library's formatter fail and
// the room double without end; a refused or impossible text must also end.
TEST(WideFormat, FormatXWithNonAsciiNarrowArgumentStaysBounded) {
    CStringW s;
    s.Format(L"%S", "h\xc3\xa9llo w\xc3\xb6rld \xe2\x82\xac");
    EXPECT_STREQ(s, L"h\u00e9llo w\u00f6rld \u20ac");
    s.Format(L"%S-%d", "\xff\xfe", 3);
    EXPECT_STREQ(s, L"-3");
    // The old text is put in first so that an empty result proves a failed Format clears the
    // string.
    s = L"old";
    s.Format(L"%*s", INT_MAX, L"x");  // far beyond the cap: empty, not endless
    EXPECT_TRUE(s.IsEmpty());
    s = L"old";
    s.Format(L"%n", static_cast<int*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
}

TEST(WideFormat, FtprintfWritesUtf8AndKeepsTheStreamByteOriented) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    // The result counts characters: é, =, € and the line feed make 4, though they take 7 bytes in
    // the file.
    EXPECT_EQ(_ftprintf(f, L"%s=%S\n", L"\u00e9", "\xe2\x82\xac"), 4);
    // Mode 0 queries the orientation without setting it. A positive answer would mean a wide
    // stream, on which the fputs below could not be relied upon.
    EXPECT_LE(fwide(f, 0), 0);
    std::string big(3000, 'z');
    EXPECT_EQ(_ftprintf(f, L"%S", big.c_str()), 3000);  // past the first 2048-character room
    fputs("|narrow", f);
    rewind(f);
    char buf[4096] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), "\xc3\xa9=\xe2\x82\xac\n" + big + "|narrow");
    EXPECT_EQ(_ftprintf(nullptr, L"x"), 0);
}

}  // namespace
