/*
 * Checks the string class in both widths: conversion between UTF-8 and wide text, formatting,
 * trimming, searching and writing straight into its block. Two sizes are followed throughout: the
 * length without the terminator and the allocated size with it, both in characters. Most
 * operations leave a block that fits exactly, while GetBuffer may leave spare room that later
 * appends use. Several cases let the source of an operation lie inside the string that is being
 * changed.
 */
#include "General/PlatformCore/CStringT.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The pointer is usable even without any text, because a block of one terminator exists from the
// start.
TEST(CStringT, EmptyStringIsOneZeroCharacter) {
    CStringW w;
    CStringA a;
    EXPECT_EQ(w.GetLength(), 0);
    EXPECT_EQ(w.GetAllocLength(), 1);
    ASSERT_NE(w.GetString(), nullptr);
    EXPECT_EQ(w.GetString()[0], 0);
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(a.GetAllocLength(), 1);
    ASSERT_NE(a.GetString(), nullptr);
    EXPECT_EQ(a.GetString()[0], 0);
}

TEST(CStringT, NullAssignments) {
    CStringW w(L"keep");
    w = static_cast<const char*>(nullptr);  // other width: unchanged
    EXPECT_STREQ(w, L"keep");
    w = static_cast<const wchar_t*>(nullptr);  // same width: emptied
    EXPECT_TRUE(w.IsEmpty());
    CStringA a("keep");
    a = static_cast<const wchar_t*>(nullptr);
    EXPECT_STREQ(a, "keep");
    // A constructor has no earlier text to keep, so null gives an empty string here.
    CStringW fromNull(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.IsEmpty());
}

TEST(CStringT, WideFromNarrowUsesTheLenientDecoder) {
    struct {
        const char* in;
        const wchar_t* want;
    } rows[] = {
        {"plain", L"plain"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", L"caf\u00e9 \u20ac \U0001F600"},
        {"ends in lead \xc3", L""},             // a lone lead byte: the whole text is lost
        {"a\x80z", L"a\u0080z"},                // a stray continuation byte is U+0080
        {"", L""},
    };
    // Construction and assignment must decode alike. The assigned string starts with other text,
    // so input that fails to decode is seen to empty it, unlike a null pointer of the other width,
    // which changes nothing.
    for (const auto& r : rows) {
        CStringW w(r.in);
        EXPECT_STREQ(w, r.want) << r.in;
        // Sizes count wide characters and not source bytes: the accented row has 15 bytes but 8
        // characters, so 9 are allocated.
        EXPECT_EQ(w.GetAllocLength(), w.GetLength() + 1);
        CStringW assigned(L"previous");
        assigned = r.in;
        EXPECT_STREQ(assigned, r.want);
    }
}

TEST(CStringT, NarrowFromWide) {
    struct {
        std::wstring in;
        const char* want;
    } rows[] = {
        {L"ascii", "ascii"},
        {L"\u00e9\u00e9\u00e9", "\xc3\xa9\xc3\xa9\xc3\xa9"},                      // needs the second attempt
        {L"\U0001F600\U0001F600", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},              // needs the third
        {std::wstring(L"ok") + wchar_t(0x110000), ""},                             // not encodable: empty
        {std::wstring(1, wchar_t(0x7F000041)), "A"},                               // top byte dropped
    };
    for (const auto& r : rows) {
        CStringA a(r.in.c_str());
        EXPECT_STREQ(a, r.want);
        // The block ends up exact whichever attempt succeeded. Three accented letters take 6
        // bytes, so 7 are allocated.
        EXPECT_EQ(a.GetAllocLength(), a.GetLength() + 1);
    }
}

TEST(CStringT, TrimRight) {
    CStringW s(L"text \t\n");
    s.TrimRight();
    EXPECT_STREQ(s, L"text");
    // Trimming also shrinks the block: from 7 characters plus terminator down to 4 plus
    // terminator.
    EXPECT_EQ(s.GetAllocLength(), 5);
    CStringW spaces(L"   ");
    spaces.TrimRight();
    EXPECT_TRUE(spaces.IsEmpty());
    CStringW letter(L"abc");
    // With nothing to trim, even the address must stay the same, so pointers taken earlier remain
    // valid.
    const wchar_t* block = letter.GetString();
    letter.TrimRight();
    EXPECT_EQ(letter.GetString(), block);  // untouched
    CStringA narrow("x  ");
    narrow.TrimRight();
    EXPECT_STREQ(narrow, "x");
}

TEST(CStringT, FormatSetsExactSizes) {
    CStringW w;
    w.Format(L"%d-%s", 12, L"ab");
    EXPECT_STREQ(w, L"12-ab");
    EXPECT_EQ(w.GetLength(), 5);
    EXPECT_EQ(w.GetAllocLength(), 6);
    // In a wide format %S takes narrow text; its two UTF-8 bytes become one character.
    w.AppendFormat(L"+%S", "\xc3\xa9");
    EXPECT_STREQ(w, L"12-ab+\u00e9");
    CStringA a;
    a.Format("%s:%u", "port", 3389u);
    EXPECT_STREQ(a, "port:3389");
    // Nine characters plus the terminator.
    EXPECT_EQ(a.GetAllocLength(), 10);
    a.AppendFormat("/%02x", 10);
    EXPECT_STREQ(a, "port:3389/0a");
}

TEST(CStringT, SelfAssignmentOfTailAndAppendOfSelf) {
    CStringW s(L"head:tail");
    // The source points 5 characters into the string's own block, so the tail has to be copied
    // before that block is released.
    s = s.GetString() + 5;
    EXPECT_STREQ(s, L"tail");
    EXPECT_EQ(s.GetAllocLength(), 5);
    s += s.GetString();  // the source moves when the block grows
    EXPECT_STREQ(s, L"tailtail");
    // Twice "tail" is 8 characters, plus the terminator.
    EXPECT_EQ(s.GetAllocLength(), 9);
}

TEST(CStringT, CopiesAreIndependent) {
    CStringW a(L"one");
    CStringW b(a);
    b += L"two";
    EXPECT_STREQ(a, L"one");
    EXPECT_STREQ(b, L"onetwo");
    a = b;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == L"onetwo");
    EXPECT_TRUE(a != L"one");
    // Equal text, but separate blocks, so a later change to one cannot reach the other.
    EXPECT_NE(a.GetString(), b.GetString());
}

TEST(CStringT, PiecesAndSearches) {
    CStringW s(L"[fe80::1]:3389");
    EXPECT_STREQ(s.Left(4), L"[fe8");
    // Counts are clamped: more than the 14 characters gives the whole text, while zero or less
    // gives an empty string.
    EXPECT_STREQ(s.Left(100), L"[fe80::1]:3389");
    EXPECT_TRUE(s.Left(0).IsEmpty());
    EXPECT_TRUE(s.Left(-3).IsEmpty());
    EXPECT_STREQ(s.Mid(10), L"3389");
    EXPECT_STREQ(s.Right(4), L"3389");
    // The colons are at 5, 6 and 9. Searching from the front finds 5, starting at 8 finds 9, and
    // searching from the back also finds 9.
    EXPECT_EQ(s.Find(L':'), 5);
    EXPECT_EQ(s.Find(L':', 8), 9);
    EXPECT_EQ(s.Find(L"]:"), 8);
    EXPECT_EQ(s.Find(L"zz"), -1);
    EXPECT_EQ(s.ReverseFind(L':'), 9);
    EXPECT_STREQ(s + L"!", L"[fe80::1]:3389!");
}

TEST(CStringT, WritableRoom) {
    CStringA a;
    // Room for 47 characters plus the terminator, all zeroed.
    char* p = a.GetBuffer(47);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.GetAllocLength(), 48);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(p[i], 0);
    // No terminator is copied. The zero already at p[3] ends the text, and ReleaseBuffer takes the
    // length 3 from it.
    memcpy(p, "::1", 3);
    a.ReleaseBuffer();
    EXPECT_STREQ(a, "::1");
    EXPECT_EQ(a.GetLength(), 3);
    EXPECT_EQ(a.GetAllocLength(), 48);
    // Five characters and the terminator need 6 of the 48, so the block does not have to grow.
    a += "/x";
    EXPECT_STREQ(a, "::1/x");
    EXPECT_EQ(a.GetAllocLength(), 48);  // written in place
}

}  // namespace
