/*
 * Exercises a string that holds its text as UTF-8, as UTF-16 bytes, or as both, and converts on
 * request. Lengths and indexes count UTF-16 units, while the byte lengths include the terminator.
 * Since asking for UTF-16 can drop the narrow form, and with it pointers handed out earlier, the
 * helpers convert copies and Storage looks at which forms exist. Several operations are also run
 * with an input as the output, which works only if the input is read before it is overwritten.
 */
#include "Utils/RdpString.h"

#include "Android/AndroidString.h"
#include "Utils/RdpBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using RDP::RdpString;
using RDP::RdpStringHelpers;

namespace {

// Builds a string from UTF-16 units (u"..." literals), stored as the UTF-16 form only.
RdpString U(const std::u16string& text) {
    std::vector<unsigned char> bytes;
    for (char16_t c : text) {
        // Low byte first, whatever the byte order of the host: U+0141 is stored as 41 01.
        bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    bytes.push_back(0);  // keeps data() valid for the empty text
    RdpBuffer src(bytes.data(), bytes.size());
    RdpString s;
    // The length passed leaves out the extra zero byte, so that byte never becomes part of the
    // text.
    EXPECT_TRUE(s.setFromUnicode(&src, static_cast<unsigned>(2 * text.size())));
    return s;
}

std::u16string UnitsOf(const RdpString& s) {
    RdpString copy(s);  // reading must not disturb the string under test
    RdpReader view;
    copy.ToUnicode(view);
    std::u16string out;
    // Both bytes of a unit must lie inside the view. The view ends before the terminator, so no
    // zero unit is added to the result.
    for (const unsigned char* p = view.p; p + 1 < view.end; p += 2) out.push_back(static_cast<char16_t>(p[0] | (p[1] << 8)));
    return out;
}

// The std::string is built before the temporary RdpString dies, so the pointer from ToUtf8 is
// still valid while it is copied.
std::string Utf8Of(const RdpString& s) { return RdpString(s).ToUtf8(); }

// The cast relies on the platform string being an AndroidString. The reference points into s, so s
// must outlive it.
const AndroidString& Storage(const RdpString& s) { return *static_cast<const AndroidString*>(s.getPlatformString()); }

}  // namespace

TEST(RdpString, AsciiIsExactInBothForms) {
    RdpString a("a");
    EXPECT_STREQ(a.ToUtf8(), "a");
    EXPECT_EQ(a.Length(), 1u);
    // One unit of two bytes plus a two-byte terminator.
    EXPECT_EQ(a.UnicodeByteLength(), 4u);
    const unsigned char* w = a.ToUnicode();
    EXPECT_EQ(0, std::memcmp(w, "a\0\0\0", 4));
    // ToUnicode left the UTF-16 form, so this text has been converted back from it.
    EXPECT_STREQ(a.ToUtf8(), "a");
}

TEST(RdpString, EmptyAndNoTextLookTheSame) {
    RdpString none;
    RdpString empty("");
    RdpString fromNull(static_cast<const char*>(nullptr));
    for (const RdpString* s : {&none, &empty, &fromNull}) {
        EXPECT_EQ(s->Length(), 0u);
        // The terminator is counted even without text: two bytes in UTF-16, one in UTF-8. The
        // conversions therefore have to return a readable terminator and not null.
        EXPECT_EQ(s->UnicodeByteLength(), 2u);
        EXPECT_EQ(s->Utf8ByteLength(), 1u);
        EXPECT_EQ(0, std::memcmp(s->ToUnicode(), "\0\0", 2));
        EXPECT_STREQ(s->ToUtf8(), "");
        EXPECT_TRUE(s->IsEqualToUTF8String(""));
        EXPECT_TRUE(s->IsEqualToUTF8String(nullptr));
        EXPECT_FALSE(s->IsEqualToUTF8String("a"));  // no text equals only the empty text
    }
}

TEST(RdpString, ConvertsRealUtf8AndUtf16) {
    struct Case {
        const char* name;
        std::u16string units;
        std::string utf8;
    } cases[] = {
        {"Latin-1", u"\u00E9", "\xC3\xA9"},
        {"not narrowed to its low byte", u"\u0141", "\xC5\x81"},
        {"Cyrillic", u"\u042F/\u0444", "\xD0\xAF/\xD1\x84"},
        {"surrogate pair", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
    };
    // Each pair is converted in both directions. For the surrogate pair case, 4 units give 2 * 4 +
    // 2 = 10 UTF-16 bytes, and 1 + 4 + 1 UTF-8 bytes plus the terminator give 7.
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8Of(U(c.units)), c.utf8) << c.name;
        RdpString narrow(c.utf8.c_str());
        EXPECT_EQ(UnitsOf(narrow), c.units) << c.name;
        EXPECT_EQ(narrow.Length(), c.units.size()) << c.name;
        EXPECT_EQ(narrow.UnicodeByteLength(), 2 * c.units.size() + 2) << c.name;
        EXPECT_EQ(narrow.Utf8ByteLength(), c.utf8.size() + 1) << c.name;
    }
    // Malformed input is replaced, not dropped or refused. E9 lacks its continuation bytes and
    // becomes one U+FFFD; C0 AF, an overlong '/', becomes two and never turns into a separator.
    EXPECT_EQ(UnitsOf(RdpString("Jos\xE9 \xC0\xAF")), u"Jos\uFFFD \uFFFD\uFFFD");
    // A surrogate without its partner becomes U+FFFD, EF BF BD in UTF-8. The literal is split so
    // that the hex escape does not swallow the b.
    EXPECT_EQ(Utf8Of(U(u"a\xD800" "b")), "a\xEF\xBF\xBD" "b");
}

TEST(RdpString, ToUnicodeReplacesTheNarrowFormAndToUtf8MakesItAgain) {
    RdpString s("abc");
    const char* first = s.ToUtf8();
    EXPECT_EQ(Storage(s).NarrowForm(), first);
    s.ToUnicode();
    // Code that needs both forms should call ToUnicode first and ToUtf8 second, because the
    // reverse order loses the narrow pointer.
    EXPECT_EQ(Storage(s).NarrowForm(), nullptr);  // `first` is dead now
    EXPECT_STREQ(s.ToUtf8(), "abc");
    EXPECT_NE(Storage(s).NarrowForm(), nullptr);
    EXPECT_NE(Storage(s).UnicodeForm(), nullptr);  // making the narrow form keeps both
}

TEST(RdpString, ReadingOperationsKeepEarlierPointersValid) {
    RdpString s("Jos\xC3\xA9\\dom");
    const char* narrow = s.ToUtf8();
    RdpString out;
    EXPECT_EQ(s.Length(), 8u);
    // The accented letter is two bytes but one unit, so the backslash is at 4 and not at 5.
    EXPECT_EQ(s.Find('\\'), 4);
    s.Substring(out, 0, 3);
    RdpString upper;
    s.ToUppercase(upper);
    // The same address as before shows that none of these calls rebuilt the narrow form.
    EXPECT_EQ(Storage(s).NarrowForm(), narrow);
    EXPECT_STREQ(narrow, "Jos\xC3\xA9\\dom");
}

TEST(RdpString, SettersFromACursorStayWithinIt) {
    unsigned char wire[] = {'a', 0, 'b', 0, 0, 0, 'c', 0};
    RdpBuffer all(wire, sizeof wire);
    RdpString s;
    ASSERT_TRUE(s.setFromUnicode(&all, 6));
    EXPECT_EQ(all.p, wire);  // not advanced
    EXPECT_EQ(s.Length(), 3u);  // the zero unit inside is kept
    // Three units and the terminator: 2 * 3 + 2. The UTF-8 text compared next looks shorter
    // because a C string comparison stops at the embedded zero.
    EXPECT_EQ(s.UnicodeByteLength(), 8u);
    EXPECT_STREQ(s.ToUtf8(), "ab");

    RdpBuffer shortOne(wire, 4);
    // Six bytes are asked for and four are there. The call takes nothing rather than a part, and
    // the old text stays.
    EXPECT_FALSE(s.setFromUnicode(&shortOne, 6));
    EXPECT_EQ(s.Length(), 3u);  // unchanged
    ASSERT_TRUE(s.setFromUnicode(&shortOne, 3));  // half a unit is dropped
    EXPECT_EQ(UnitsOf(s), u"a");
    ASSERT_TRUE(s.setFromUnicode(&shortOne, 0));
    EXPECT_EQ(s.Length(), 0u);

    // Zero bytes from a cursor with data empties the string, as above. From a null cursor the same
    // request is refused and the text is kept.
    RdpReader null;
    s = "keep";
    EXPECT_FALSE(s.setFromUnicode(&null, 0));
    EXPECT_FALSE(s.setFromUtf8(&null, 0));
    EXPECT_FALSE(s.setFromUtf8(static_cast<const RdpReader*>(nullptr), 0));
    EXPECT_STREQ(s.ToUtf8(), "keep");

    unsigned char name[8] = {'r', 'd', 'p', 'd', 'r', 0, 0, 0};  // a zero-padded fixed field
    RdpBuffer field(name, sizeof name);
    // The padding is not part of the name: the result equals the five letters alone.
    ASSERT_TRUE(s.setFromUtf8(&field, 8));
    EXPECT_TRUE(s.IsEqualToUTF8String("rdpdr"));
    // The stated field size has to fit in the cursor, even though a shorter text could be read
    // from it.
    RdpBuffer cut(name, 3);
    EXPECT_FALSE(s.setFromUtf8(&cut, 8));
    EXPECT_TRUE(s.IsEqualToUTF8String("rdpdr"));
}

TEST(RdpString, Substring) {
    const RdpString abcd("abcd");
    struct Case {
        // Both ends are included, so {2, 2} is one unit. A range that is reversed or runs past the
        // last unit is refused as a whole, not clipped: {0, 4} on four units leaves out alone.
        unsigned first, last;
        const char* expected;  // nullptr: out unchanged
    } cases[] = {{2, 2, "c"}, {0, 3, "abcd"}, {1, 2, "bc"}, {3, 2, nullptr}, {0, 4, nullptr}, {4, 4, nullptr}};
    for (const auto& c : cases) {
        RdpString out("before");
        abcd.Substring(out, c.first, c.last);
        EXPECT_STREQ(out.ToUtf8(), c.expected ? c.expected : "before") << c.first << ".." << c.last;
    }
    RdpString out;
    // The units are U+042F at 0, the surrogate pair at 1 and 2, and x at 3. A range that cut the
    // pair would leave half a character.
    U(u"\u042F\U0001F600x").Substring(out, 1, 2);  // indexes are units
    EXPECT_EQ(UnitsOf(out), u"\U0001F600");
    RdpString self("hello");
    self.Substring(self, 1, 3);
    EXPECT_STREQ(self.ToUtf8(), "ell");
}

TEST(RdpString, Find) {
    const RdpString abcb("abcb");
    EXPECT_EQ(abcb.Find('b'), 1);
    // The result counts from the start index, not from the beginning of the text. A caller has to
    // add the start back: 1 + 0 is the b at index 1.
    EXPECT_EQ(abcb.Find('b', 1), 0);
    EXPECT_EQ(abcb.Find('b', 2), 1);
    EXPECT_EQ(abcb.Find('x'), -1);
    // A start at or beyond the end finds nothing and is not an error.
    EXPECT_EQ(abcb.Find('a', 4), -1);
    EXPECT_EQ(RdpString("abc").Find('x', 9), -1);
    EXPECT_EQ(RdpString().Find('a'), -1);
    // Non-ASCII text before the match counts in units, in both forms.
    EXPECT_EQ(RdpString("\xD0\xAF\xF0\x9F\x98\x80@x").Find('@'), 3);
    EXPECT_EQ(U(u"\u042F\U0001F600@x").Find('@'), 3);
    EXPECT_EQ(U(u"\u042F").Find('/'), -1);  // U+042F's low byte is '/'
}

TEST(RdpStringHelpers, SplitUsernameDomain) {
    struct Case {
        const char* text;
        // When nonzero, a name whose part after the '@' contains a dot stays whole as the user,
        // with no domain. A part without a dot, as in user@dom, is split in either mode.
        int keepUpn;
        const char* user;
        const char* domain;
    } cases[] = {
        {"DOM\\user", 0, "user", "DOM"},
        {"\\user", 0, "user", ""},
        {"user@dom", 0, "user", "dom"},
        {"user@dom", 1, "user", "dom"},
        {"user@dom.example", 0, "user", "dom.example"},
        {"user@dom.example", 1, "user@dom.example", ""},
        {"u@d", 0, "u", "d"},
        {"user", 0, "user", ""},
        {"user", 1, "user", ""},
        {"Jos\xC3\xA9\\dom", 0, "dom", "Jos\xC3\xA9"},
        {"\xD0\xAF\xD0\xBD@\xD0\xB4", 0, "\xD0\xAF\xD0\xBD", "\xD0\xB4"},
        {"a.b@dom", 1, "a.b", "dom"},  // a '.' before the '@' does not count
        // An empty part leaves that output as the caller had it.
        {"DOMAIN\\", 0, "previous", "DOMAIN"},
        {"user@", 0, "user", ""},
        {"@dom", 0, "previous", "dom"},
    };
    for (const auto& c : cases) {
        // The preset user text shows whether that output was written. An empty user part leaves
        // "previous" standing, so a caller must not expect it to be cleared.
        RdpString user("previous"), domain;
        RdpStringHelpers::SplitUsernameDomain(RdpString(c.text), user, domain, c.keepUpn);
        EXPECT_STREQ(user.ToUtf8(), c.user) << c.text << " keepUpn " << c.keepUpn;
        EXPECT_STREQ(domain.ToUtf8(), c.domain) << c.text << " keepUpn " << c.keepUpn;
    }
    RdpString user("DOM\\me"), domain;
    // Writing the user part first would destroy the text the domain still has to come from.
    RdpStringHelpers::SplitUsernameDomain(user, user, domain, 0);  // the text may be an output
    EXPECT_STREQ(user.ToUtf8(), "me");
    EXPECT_STREQ(domain.ToUtf8(), "DOM");
}

TEST(RdpStringHelpers, MakeUPNUsernameAndJoin) {
    RdpString out;
    RdpStringHelpers::MakeUPNUsername(out, RdpString("user"), RdpString("dom"));
    EXPECT_STREQ(out.ToUtf8(), "user@dom");
    // With an empty domain no '@' is added.
    RdpStringHelpers::MakeUPNUsername(out, RdpString("user"), RdpString(""));
    EXPECT_STREQ(out.ToUtf8(), "user");
    // The user exists as UTF-16 and the domain as UTF-8, so the two forms have to be combined
    // without loss.
    RdpStringHelpers::MakeUPNUsername(out, U(u"\u042F"), RdpString("d\xC3\xB6m"));
    EXPECT_EQ(UnitsOf(out), u"\u042F@d\u00F6m");

    const RdpString a("user"), at("@"), d("dom");
    // The null entry is skipped, although it counts towards the 4 passed to Join.
    const RdpString* parts[] = {&a, &at, nullptr, &d};
    RdpString::Join(out, parts, 4);
    EXPECT_STREQ(out.ToUtf8(), "user@dom");
    // Joining nothing empties the output instead of leaving the previous result in it.
    RdpString::Join(out, parts, 0);
    EXPECT_EQ(out.Length(), 0u);
    EXPECT_STREQ(out.ToUtf8(), "");
    RdpString self("ab");
    const RdpString* twice[] = {&self, &self};
    // The output is also both inputs, so clearing or growing it before they are read would spoil
    // the result.
    RdpString::Join(self, twice, 2);
    EXPECT_STREQ(self.ToUtf8(), "abab");
}

// Appending puts one '/' between the parts whether neither or both bring one, and adds none for an
// empty component. Prefix and suffix differ when they equal the whole text: the prefix is removed
// and leaves nothing, while the suffix is kept, so "log" stays "log".
TEST(RdpString, PathHelpers) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this pointer type. They adapt the
        // helpers that take one input and ignore the second.
        void (*op)(RdpString&, const RdpString&, const RdpString&);
        RdpString a, b;
        std::u16string expected;
    } cases[] = {
        {"last component", [](RdpString& o, const RdpString& p, const RdpString&) { RdpString::GetLastPathComponent(o, p); },
         "a/b/c", "", u"c"},
        {"no separator", [](RdpString& o, const RdpString& p, const RdpString&) { RdpString::GetLastPathComponent(o, p); },
         "abc", "", u"abc"},
        {"trailing separator", [](RdpString& o, const RdpString& p, const RdpString&) { RdpString::GetLastPathComponent(o, p); },
         "a/", "", u""},
        {"U+042F is not '/'", [](RdpString& o, const RdpString& p, const RdpString&) { RdpString::GetLastPathComponent(o, p); },
         U(u"d/x\u042Fy"), "", u"x\u042Fy"},
        {"backslashes", [](RdpString& o, const RdpString& p, const RdpString&) { RdpString::GetNativeFileSystemPathFromWindows(o, p); },
         "C:\\x\\y", "", u"C:/x/y"},
        {"U+015C is not '\\'", [](RdpString& o, const RdpString& p, const RdpString&) { RdpString::GetNativeFileSystemPathFromWindows(o, p); },
         U(u"a\\\u015C"), "", u"a/\u015C"},
        {"append, both separators", RdpString::GetStringAppendingPathComponent, "dir/", "/file", u"dir/file"},
        {"append, none", RdpString::GetStringAppendingPathComponent, "dir", "file", u"dir/file"},
        {"append empty", RdpString::GetStringAppendingPathComponent, "dir", "", u"dir"},
        {"append to empty", RdpString::GetStringAppendingPathComponent, "", "file", u"/file"},
        {"append '/'", RdpString::GetStringAppendingPathComponent, "dir", "/", u"dir/"},
        {"append keeps U+042F", RdpString::GetStringAppendingPathComponent, U(u"d\u042F"), U(u"\u042Ff"), u"d\u042F/\u042Ff"},
        {"prefix", RdpString::GetStringRemovingPrefix, "abcdef", "abc", u"def"},
        {"prefix is all", RdpString::GetStringRemovingPrefix, "abc", "abc", u""},
        {"empty prefix", RdpString::GetStringRemovingPrefix, "abc", "", u"abc"},
        {"not a prefix", RdpString::GetStringRemovingPrefix, "abc", "abd", u"abc"},
        {"longer prefix", RdpString::GetStringRemovingPrefix, "ab", "abc", u"ab"},
        {"prefix is case-sensitive", RdpString::GetStringRemovingPrefix, "ABcd", "ab", u"ABcd"},
        {"suffix", RdpString::GetStringRemovingSuffix, "file.log", ".log", u"file"},
        {"suffix is all", RdpString::GetStringRemovingSuffix, "log", "log", u"log"},
        {"not a suffix", RdpString::GetStringRemovingSuffix, "file.txt", ".log", u"file.txt"},
        {"empty suffix", RdpString::GetStringRemovingSuffix, "abc", "", u"abc"},
        {"non-ASCII suffix", RdpString::GetStringRemovingSuffix, "f\xC3\xA9.log", U(u"\u00E9.log"), u"f"},
    };
    for (auto& c : cases) {
        // Old contents show whether a helper really writes its output when the answer is empty, as
        // for "a/".
        RdpString out("junk");
        c.op(out, c.a, c.b);
        EXPECT_EQ(UnitsOf(out), c.expected) << c.name;
    }
    RdpString path("C:\\x\\y");
    RdpString::GetNativeFileSystemPathFromWindows(path, path);
    EXPECT_STREQ(path.ToUtf8(), "C:/x/y");
}

TEST(RdpString, ToUppercaseMapsEveryUnit) {
    RdpString out;
    RdpString("jos\xC3\xA9 stra\xC3\x9F" "e").ToUppercase(out);
    EXPECT_STREQ(out.ToUtf8(), "JOS\xC3\x89 STRA\xC3\x9F" "E");  // U+00DF has no upper-case unit
    // Mapping goes unit by unit, so the two halves of the surrogate pair pass through unchanged
    // while U+0451 becomes U+0401.
    U(u"a\U0001F600\u0451").ToUppercase(out);
    EXPECT_EQ(UnitsOf(out), u"A\U0001F600\u0401");
    RdpString().ToUppercase(out);
    EXPECT_EQ(out.Length(), 0u);
}

TEST(RdpString, ComparisonsAndPrefixes) {
    RdpString abc("abc");
    EXPECT_TRUE(abc.IsEqualToUTF8String("abc"));
    EXPECT_FALSE(abc.IsEqualToUTF8String("abcd"));
    EXPECT_FALSE(abc.IsEqualToUTF8String("ab"));
    EXPECT_FALSE(abc.IsEqualToUTF8String("ABC"));
    // The left side was stored as UTF-16 and the right side is UTF-8, so comparing has to bridge
    // the two forms.
    EXPECT_TRUE(U(u"\u00E9t\u00E9").IsEqualToUTF8String("\xC3\xA9t\xC3\xA9"));
    EXPECT_TRUE(abc.HasUTF8PrefixString("ab"));
    // The empty text is a prefix of whatever the string holds.
    EXPECT_TRUE(abc.HasUTF8PrefixString(""));
    EXPECT_FALSE(abc.HasUTF8PrefixString("abcd"));
    EXPECT_FALSE(abc.HasUTF8PrefixString("b"));
}

TEST(RdpString, ZeroTerminatedUnicodeBytesNeedRoomInCapAndCursor) {
    RdpString s("ab");  // 6 bytes with the terminator
    unsigned char out[8];
    std::memset(out, 0xEE, sizeof out);
    RdpBuffer dst(out, sizeof out);
    // The cursor has room for 8 bytes but the cap of 5 is below the 6 needed. The next call turns
    // this round: the cap is ample and the cursor is short. In both cases nothing is written, not
    // even a shortened text.
    EXPECT_EQ(s.GetZeroTerminatedUnicodeBytes(&dst, 5), 0u);
    EXPECT_EQ(out[0], 0xEE);
    RdpBuffer small(out, 5);
    EXPECT_EQ(s.GetZeroTerminatedUnicodeBytes(&small, 64), 0u);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(s.GetZeroTerminatedUnicodeBytes(&dst, 6), 6u);
    EXPECT_EQ(0, std::memcmp(out, "a\0b\0\0\0", 6));
    EXPECT_EQ(dst.p, out);  // not advanced
    // Here a string without text differs from an empty one: the first writes nothing, the second
    // writes its two-byte terminator. A result of 0 can therefore mean no text as well as no room.
    EXPECT_EQ(RdpString().GetZeroTerminatedUnicodeBytes(&dst, 8), 0u);
    EXPECT_EQ(RdpString("").GetZeroTerminatedUnicodeBytes(&dst, 8), 2u);
}

TEST(RdpString, ViewsSpanBytes) {
    RdpString s("\xD0\xAF" "b");
    RdpReader narrow;
    s.ToANSI(narrow);
    // D0 AF and 62 make three bytes. The view leaves out the terminator, unlike Utf8ByteLength().
    EXPECT_EQ(narrow.remaining(), 3u);  // bytes, while Length() is 2
    RdpReader wide;
    s.ToUnicode(wide);
    EXPECT_EQ(wide.remaining(), 4u);
    EXPECT_EQ(s.Length(), 2u);
}

TEST(RdpString, CopiesAreDeep) {
    RdpString a("one");
    RdpString b(a);
    b = "two";
    EXPECT_STREQ(a.ToUtf8(), "one");
    RdpString c;
    c = a;
    // Changing the source after the assignment would show through in c if the two shared storage.
    a.setFromUtf8("three");
    EXPECT_STREQ(c.ToUtf8(), "one");
    const RdpString& same = c;  // assignment to itself, past the compiler's warning
    c = same;
    EXPECT_STREQ(c.ToUtf8(), "one");
    RdpString none;
    RdpString copyOfNone(none);
    // Copying a string without text creates an empty narrow form, so the copy holds a pointer and
    // not null.
    EXPECT_STREQ(Storage(copyOfNone).NarrowForm(), "");  // the empty narrow text

    RdpString wide(U(u"\u042F"));
    RdpString wideCopy(wide);
    EXPECT_EQ(UnitsOf(wideCopy), u"\u042F");
    // This constructor takes no length, so the zero unit is what ends the text.
    const unsigned short units[] = {0x61, 0x42F, 0};
    EXPECT_EQ(UnitsOf(RdpString(units)), u"a\u042F");
    AndroidString platform;
    platform.SetFromChar("from Java");
    RdpString p;
    p.setFromPlatformString(&platform);
    // p has to keep its own copy, because the platform object may change or go away after the
    // call.
    platform.SetFromChar("changed");
    EXPECT_STREQ(p.ToUtf8(), "from Java");
}

TEST(RdpString, StringWithFormat) {
    RdpString out;
    EXPECT_TRUE(RdpString::StringWithFormat(out, "%s_%d_%d.kex", "host", 3, 42));
    EXPECT_STREQ(out.ToUtf8(), "host_3_42.kex");
    // Long enough to show that the result is not cut to a small fixed size: 5000 letters, two
    // brackets and the terminator make 5003.
    std::string big(5000, 'x');
    EXPECT_TRUE(RdpString::StringWithFormat(out, "<%s>", big.c_str()));
    EXPECT_EQ(out.Utf8ByteLength(), 5003u);
}
