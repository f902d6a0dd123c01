/*
 * Checks the path helpers: joining, finding a module's folder, clearing and creating files, and
 * building or removing directory trees. The joining and folder tests work mostly on text and spell
 * out the edge cases in tables. The others touch the disk, mostly inside a TempDir, and look at
 * the result with separate file calls instead of relying on the return value alone.
 */
#include "General/PlatformCore/Paths.h"
#include "General/PlatformCore/TempDir_helpers.h"
#include "General/PlatformCore/Win32Compat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Paths, PathAppend) {
    // A slash is inserted when neither side has one, but two are not merged: "/a/" and "/b" give
    // "/a//b". Leading dots before a slash are dropped, so "./a" turns into "/a". A base that does
    // not lead to a slash this way is refused and left as it was, while an empty base simply takes
    // the second part.
    struct {
        const wchar_t* base;
        const wchar_t* more;
        bool ok;
        const wchar_t* want;
    } rows[] = {
        {L"/a", L"b", true, L"/a/b"},     {L"/a/", L"b", true, L"/a/b"},   {L"/a", L"/b", true, L"/a/b"},
        {L"/a/", L"/b", true, L"/a//b"},  {L"a", L"b", false, L"a"},       {L"./a", L"b", true, L"/a/b"},
        {L"../a", L"b", true, L"/a/b"},   {L".", L"b", false, L"."},       {L"..", L"b", false, L".."},
        {L"/a", L"", true, L"/a"},        {L"", L"b", true, L"b"},         {L"/", L"b", true, L"/b"},
        {L".hidden", L"b", false, L".hidden"},
    };
    for (const auto& r : rows) {
        wchar_t base[4096];
        // PathAppend changes its first argument in place, so each row works on a copy in a
        // full-sized buffer.
        wcscpy(base, r.base);
        EXPECT_EQ(PathAppend(base, r.more), r.ok) << r.base << " + " << r.more;
        EXPECT_STREQ(base, r.want) << r.base << " + " << r.more;
    }
}

TEST(Paths, PathAppendLimits) {
    wchar_t base[4096];
    std::wstring b = L"/" + std::wstring(4093, L'x');  // 4094 characters
    wcscpy(base, b.c_str());
    EXPECT_FALSE(PathAppend(base, L"y"));  // "/" and "y" would make 4096
    EXPECT_EQ(std::wstring(base), b);
    b.pop_back();
    wcscpy(base, (L"." + b).c_str());      // the leading "." would go, but the join still does not fit
    EXPECT_FALSE(PathAppend(base, L"yy"));
    EXPECT_EQ(std::wstring(base), L"." + b);  // unchanged on failure
    // b now has 4093 characters; the slash and "y" bring it to 4095, which is refused. One
    // character less gives 4094, the longest result accepted here.
    wcscpy(base, b.c_str());
    EXPECT_FALSE(PathAppend(base, L"y"));  // 4095 characters: one short of the limit's margin
    b.pop_back();
    wcscpy(base, b.c_str());
    EXPECT_TRUE(PathAppend(base, L"y"));
    EXPECT_EQ(wcslen(base), 4094u);
    // A full buffer: 4095 characters and the terminator. The base already ends in a slash, so even
    // the single "y" finds no room.
    std::wstring full(4095, L'/');
    wcscpy(base, full.c_str());
    EXPECT_FALSE(PathAppend(base, L"y"));
}

TEST(Paths, ModuleFolder) {
    // The text is cut at the last separator, and a backslash counts as one when no slash follows
    // it. Without a separator the folder is ".", and directly under the root the slash itself
    // stays.
    struct {
        const wchar_t* source;
        const wchar_t* want;
    } rows[] = {
        {L"/x/y/z.so", L"/x/y"}, {L"z.so", L"."}, {L"c:\\dir\\lib.so", L"c:\\dir"}, {L"/a\\b/c", L"/a\\b"},
        {L"/z.so", L"/"},
    };
    for (const auto& r : rows) {
        wchar_t out[4096];
        EXPECT_TRUE(GetQ9ModuleFolder(r.source, out, 4096));
        EXPECT_STREQ(out, r.want);
    }
    wchar_t small[5];
    EXPECT_TRUE(GetQ9ModuleFolder(L"/abc/defgh", small, 5));  // copied at most 4 characters: "/abc"
    // The shortened text "/abc" has its only slash at the start, so the folder found is the root.
    EXPECT_STREQ(small, L"/");

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::wstring wcwd(cwd, cwd + strlen(cwd));
    wchar_t out[4096];
    // A null source means the current directory.
    EXPECT_TRUE(GetQ9ModuleFolder(nullptr, out, 4096));
    EXPECT_EQ(std::wstring(out), wcwd == L"/" ? L"/" : wcwd);
    EXPECT_TRUE(GetQ9CommonAppDataPath(out, L"trusted.pem"));
    // For the root the expected text drops the folder, since "/" followed by "/trusted.pem" would
    // double the slash.
    EXPECT_EQ(std::wstring(out), (wcwd == L"/" ? L"" : wcwd) + L"/trusted.pem");
}

TEST(Paths, RelativeAndClear) {
    EXPECT_FALSE(IsRelativePath(L"/a"));
    EXPECT_TRUE(IsRelativePath(L"a/b"));
    EXPECT_TRUE(IsRelativePath(L""));
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.file("f"), "content"));
    // Clearing empties an existing file and creates one that is absent; it does not create absent
    // parent directories.
    EXPECT_TRUE(ClearFile(dir.wfile(L"f").c_str()));
    EXPECT_EQ(ReadFileBytes(dir.file("f")), "");
    EXPECT_TRUE(ClearFile(dir.wfile(L"new").c_str()));
    EXPECT_TRUE(PathExists(dir.file("new")));
    EXPECT_FALSE(ClearFile(dir.wfile(L"no/such/dir").c_str()));
}

TEST(Paths, MakeTempPath) {
    CStringW name(L"previous");
    ASSERT_TRUE(MakeTempPath(&name));
    const std::wstring w(name.GetString());
    // Nine characters of fixed prefix, double slash included, and six that vary. The earlier
    // contents of name are replaced, not extended.
    ASSERT_EQ(w.size(), 15u);
    EXPECT_EQ(w.substr(0, 9), L"/tmp//qel");
    const std::string utf8(w.begin(), w.end());
    struct stat st;
    // The call creates the file as well as naming it, so removing it is left to the caller.
    ASSERT_EQ(stat(utf8.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(unlink(utf8.c_str()), 0);
}

TEST(Paths, RecursiveCreateAndDelete) {
    TempDir dir;
    const std::wstring root = dir.wpath();
    // The part after the last slash is taken as a file name and not created. The trailing slash
    // here makes c a directory; in the next call, without one, creation stops at y.
    EXPECT_TRUE(RecursiveCreateDirectory(CStringW((root + L"/a/b/c/").c_str())));
    EXPECT_TRUE(PathExists(dir.file("a/b/c")));
    EXPECT_TRUE(RecursiveCreateDirectory(CStringW((root + L"/x/y/z").c_str())));
    EXPECT_TRUE(PathExists(dir.file("x/y")));
    EXPECT_FALSE(PathExists(dir.file("x/y/z")));
    EXPECT_TRUE(RecursiveCreateDirectory(CStringW()));
    ASSERT_TRUE(WriteFileBytes(dir.file("plain"), "f"));
    EXPECT_FALSE(RecursiveCreateDirectory(CStringW((root + L"/plain/sub/").c_str())));

    // A tree with files, sub-directories and a link to something outside, which must survive.
    ASSERT_TRUE(WriteFileBytes(dir.file("a/f1"), "1"));
    ASSERT_TRUE(WriteFileBytes(dir.file("a/b/c/f2"), "2"));
    ASSERT_TRUE(WriteFileBytes(dir.file("outside"), "keep"));
    // The link points to a directory with contents. Deletion must remove the link itself;
    // following it would empty x.
    ASSERT_EQ(symlink(dir.file("x").c_str(), dir.file("a/b/link").c_str()), 0);
    EXPECT_FALSE(RecursiveDeleteDirectory(L"relative/path"));
    // Empty and null paths count as nothing to do and succeed, unlike a relative or a missing
    // path, which fails.
    EXPECT_TRUE(RecursiveDeleteDirectory(L""));
    EXPECT_TRUE(RecursiveDeleteDirectory(nullptr));
    EXPECT_TRUE(RecursiveDeleteDirectory((root + L"/a///").c_str()));
    EXPECT_FALSE(PathExists(dir.file("a")));
    EXPECT_TRUE(PathExists(dir.file("x/y")));
    EXPECT_EQ(ReadFileBytes(dir.file("outside")), "keep");
    EXPECT_FALSE(RecursiveDeleteDirectory((root + L"/missing").c_str()));
    char onlySlashes[] = "///";
    // Slashes alone would name the root directory, so they are refused.
    EXPECT_FALSE(recursive_rmdir(onlySlashes));
}

}  // namespace
