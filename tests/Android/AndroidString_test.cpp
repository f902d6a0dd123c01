/*
 * Exercises a string holder that keeps a narrow form and a UTF-16 form of one text and makes
 * either from the other on demand. ToANSI and ToUnicode create a missing form, while NarrowForm
 * and UnicodeForm only show what is held at the moment, so the order of calls inside a test is
 * part of what it checks. The setters, copies and byte export are then checked for null, empty and
 * undersized input. Expected UTF-16 is written out as little-endian bytes.
 */
#include "Android/AndroidString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

TEST(AndroidString, NoTextReadsAsTheSharedEmptyString) {
    AndroidString s;
    EXPECT_FALSE(s.HasText());
    EXPECT_EQ(s.ToANSI(), AndroidString::g_pszEmptyString);
    EXPECT_EQ(s.ToUnicode(), reinterpret_cast<const unsigned char*>(AndroidString::g_pszEmptyString));
    EXPECT_FALSE(s.HasText());  // reading made nothing
    EXPECT_EQ(s.Length(), 0u);
    // Two bytes are the UTF-16 terminator alone, which is counted even though there is no text.
    EXPECT_EQ(s.UnicodeByteLength(), 2u);
    unsigned char dst[4] = {9, 9, 9, 9};
    // Four bytes would hold a terminator, yet nothing is written: without text the call returns 0
    // and the 9s stay.
    EXPECT_EQ(s.GetZeroTerminatedUnicodeBytes(dst, sizeof dst), 0u);
    EXPECT_EQ(dst[0], 9);
}

TEST(AndroidString, WideningDropsTheNarrowForm) {
    AndroidString s;
    s.SetFromChar("A");
    EXPECT_EQ(s.UnicodeForm(), nullptr);
    // The explicit length 4 keeps the embedded zeros, which a plain C string constructor would
    // stop at.
    EXPECT_EQ(Bytes(s.ToUnicode(), 4), std::string("A\0\0\0", 4));
    EXPECT_EQ(s.NarrowForm(), nullptr);
    // UnicodeCount is in bytes with the terminator: (1 + 1) * 2 = 4. Length counts units without
    // it.
    EXPECT_EQ(s.UnicodeCount(), 4u);
    EXPECT_STREQ(s.ToANSI(), "A");  // made anew, both forms kept
    EXPECT_NE(s.UnicodeForm(), nullptr);

    AndroidString empty;
    empty.SetFromChar("");
    EXPECT_NE(empty.UnicodeForm(), nullptr);  // the empty text has both forms at once
    EXPECT_EQ(Bytes(empty.ToUnicode(), 2), std::string("\0\0", 2));
    EXPECT_STREQ(empty.NarrowForm(), "");
}

TEST(AndroidString, NarrowSettersCutAtTheFirstZeroByte) {
    AndroidString s;
    const unsigned char padded[] = {'a', 'b', 0, 0};
    EXPECT_TRUE(s.SetFromChar(padded, 4));
    EXPECT_STREQ(s.ToANSI(), "ab");
    const unsigned char zeros[3] = {};
    EXPECT_TRUE(s.SetFromChar(zeros, 3));
    EXPECT_STREQ(s.ToANSI(), "");
    EXPECT_EQ(s.Length(), 0u);

    // A lone 0xE9 is not UTF-8: it widens to U+FFFD, one unit.
    const unsigned char latin1[] = {0xE9, 0};
    EXPECT_TRUE(s.SetFromChar(latin1, 2));
    EXPECT_EQ(Bytes(s.ToUnicode(), 4), std::string("\xFD\xFF\0\0", 4));
    EXPECT_EQ(s.Length(), 1u);

    EXPECT_FALSE(s.SetFromChar(nullptr, 5));
    EXPECT_EQ(s.Length(), 1u);  // unchanged
    // A null without a length is accepted as the empty text, unlike the null with length 5 above,
    // which is refused.
    EXPECT_TRUE(s.SetFromChar(static_cast<const char*>(nullptr)));
    EXPECT_STREQ(s.ToANSI(), "");
}

TEST(AndroidString, UnicodeSetters) {
    AndroidString s;
    const unsigned char l_stroke[] = {0x41, 0x01};  // U+0141
    EXPECT_TRUE(s.SetFromUnicode(l_stroke, 2));
    // U+0141 takes two UTF-8 bytes: its top bits 00101 go into 0xC5 and its low six bits 000001
    // into 0x81.
    EXPECT_STREQ(s.ToANSI(), "\xC5\x81");  // not 'A', its low byte

    // A zero length sets the empty text whatever the pointer holds, and both forms exist
    // afterwards.
    EXPECT_TRUE(s.SetFromUnicode(l_stroke, 0));
    EXPECT_STREQ(s.NarrowForm(), "");
    ASSERT_NE(s.UnicodeForm(), nullptr);
    EXPECT_EQ(s.UnicodeCount(), 2u);

    const unsigned short units[] = {0x42F, 0x61, 0};
    EXPECT_TRUE(s.SetFromUnicode(units));
    EXPECT_EQ(s.Length(), 2u);
    EXPECT_EQ(Bytes(s.ToUnicode(), 6), std::string("\x2F\x04\x61\0\0\0", 6));
    // The size is in bytes and includes the terminator: (2 + 1) * 2 = 6.
    EXPECT_EQ(AndroidString::GetUnicodeStringSize(units), 6u);

    // Null is refused by both UTF-16 setters, and the two-unit text set before survives.
    EXPECT_FALSE(s.SetFromUnicode(static_cast<const unsigned short*>(nullptr)));
    EXPECT_FALSE(s.SetFromUnicode(static_cast<const unsigned char*>(nullptr), 4));
    EXPECT_EQ(s.Length(), 2u);
}

TEST(AndroidString, GetZeroTerminatedUnicodeBytesNeedsTheWholeCount) {
    AndroidString s;
    s.SetFromChar("abc");  // 8 bytes as UTF-16
    unsigned char dst[8];
    std::memset(dst, 0x77, sizeof dst);
    EXPECT_EQ(s.GetZeroTerminatedUnicodeBytes(dst, 7), 0u);
    EXPECT_EQ(dst[0], 0x77);
    EXPECT_EQ(s.NarrowForm(), nullptr);  // the UTF-16 form was made all the same
    EXPECT_EQ(s.GetZeroTerminatedUnicodeBytes(dst, 8), 8u);
    EXPECT_EQ(Bytes(dst, 8), std::string("a\0b\0c\0\0\0", 8));
}

TEST(AndroidString, IsEqualToUTF8String) {
    AndroidString s;
    s.SetFromChar("abc");
    EXPECT_TRUE(s.IsEqualToUTF8String("abc"));
    EXPECT_FALSE(s.IsEqualToUTF8String("abcd"));
    EXPECT_FALSE(s.IsEqualToUTF8String("ab"));
    AndroidString none;
    EXPECT_TRUE(none.IsEqualToUTF8String(""));
    EXPECT_FALSE(none.IsEqualToUTF8String("abc"));
}

TEST(AndroidString, CopiesAndAssignments) {
    AndroidString none;
    AndroidString fromNone(none);
    EXPECT_STREQ(fromNone.NarrowForm(), "");
    // A copy of a string without text gets an empty narrow form only, whereas SetFromChar("")
    // makes both forms.
    EXPECT_EQ(fromNone.UnicodeForm(), nullptr);

    AndroidString both;
    both.SetFromChar("xy");
    // Widening drops the narrow form and ToANSI then makes it anew, so this order leaves both
    // forms in place for the copy.
    both.ToUnicode();
    both.ToANSI();
    AndroidString copy(both);
    ASSERT_NE(copy.NarrowForm(), nullptr);
    ASSERT_NE(copy.UnicodeForm(), nullptr);
    EXPECT_NE(copy.NarrowForm(), both.NarrowForm());
    EXPECT_STREQ(copy.NarrowForm(), "xy");

    AndroidString target;
    target.SetFromChar("old");
    target = both;
    // Changing the source after the assignment shows that target has its own text.
    both.SetFromChar("changed");
    EXPECT_STREQ(target.ToANSI(), "xy");
    AndroidString& alias = target;
    // Self-assignment: an operator that freed its text before copying would lose "xy" here.
    target = alias;
    EXPECT_STREQ(target.ToANSI(), "xy");
}
