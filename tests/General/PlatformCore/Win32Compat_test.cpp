/*
 * Checks Win32-named functions on a POSIX system: text conversion, number parsing, path splitting
 * and joining, file operations, and system and time queries. Many cases fill the output with '#'
 * beforehand, which separates "left untouched" from "set to empty". The file tests share a fixture
 * holding a temporary directory; they act through wide paths and confirm the effect through narrow
 * UTF-8 ones, so the name conversion is tested along the way.
 */
#include "General/PlatformCore/Win32Compat.h"
#include "General/PlatformCore/TempDir_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The size argument is in bytes of the output, so with four-byte wchar_t the 16 bytes of out hold
// four units. Success returns 2; 0 covers both failures and an empty source, so the buffer has to
// be checked as well.
TEST(Win32Text, CsrtowcsrRules) {
    wchar_t out[4];
    wmemset(out, L'#', 4);
    // The answer is in units, not bytes: three characters and the terminator make 4. The query
    // leaves the buffer alone.
    EXPECT_EQ(csrtowcsr(out, "abc", 0), 4u);  // size query
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(csrtowcsr(out, nullptr, 16), 0u);
    EXPECT_EQ(csrtowcsr(out, "abc", 15), 0u);  // not whole units
    EXPECT_EQ(csrtowcsr(nullptr, "abc", 16), 0u);
    EXPECT_EQ(csrtowcsr(out, "", 16), 0u);
    EXPECT_EQ(out[0], 0);
    wmemset(out, L'#', 4);
    EXPECT_EQ(csrtowcsr(out, "abc", 4), 0u);  // room for the terminator only
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(csrtowcsr(out, "abc", 16), 2u);
    EXPECT_STREQ(out, L"abc");
    wmemset(out, L'#', 4);
    // Four characters and a terminator need five units, but 16 bytes hold four.
    EXPECT_EQ(csrtowcsr(out, "abcd", 16), 0u);  // one unit short: fails, still terminated
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(csrtowcsr(out, "\xc3\xa9\xe2\x82\xac", 16), 2u);
    EXPECT_STREQ(out, L"\u00e9\u20ac");
}

// Here the size is the number of bytes in the narrow output. An empty source, or room for a single
// byte, leaves the buffer untouched, unlike csrtowcsr, which terminates it in the matching cases.
TEST(Win32Text, WcsrtocsrRules) {
    char out[5];
    memset(out, '#', 5);
    EXPECT_EQ(wcsrtocsr(out, L"", 5), 0u);
    EXPECT_EQ(out[0], '#');  // an empty source writes nothing
    EXPECT_EQ(wcsrtocsr(out, L"a", 1), 0u);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(wcsrtocsr(nullptr, L"a", 5), 0u);
    EXPECT_EQ(wcsrtocsr(out, nullptr, 5), 0u);
    EXPECT_EQ(wcsrtocsr(out, L"abcd", 5), 2u);
    EXPECT_STREQ(out, "abcd");
    // Five characters need six bytes with the terminator; the call fails but still ends the buffer
    // at its last byte.
    EXPECT_EQ(wcsrtocsr(out, L"abcde", 5), 0u);
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(wcsrtocsr(out, L"\u20ac", 5), 2u);
    EXPECT_STREQ(out, "\xe2\x82\xac");
    // 0x110000 is one past the last Unicode code point, 0x10FFFF, so it has no UTF-8 form and the
    // whole conversion fails.
    const wchar_t beyond[] = {L'a', wchar_t(0x110000), 0};
    EXPECT_EQ(wcsrtocsr(out, beyond, 5), 0u);
    // The count is in wide characters, and unlike the C library's wcslen this one accepts null.
    EXPECT_EQ(PlatformCore::wcslen(L"\u00e9ab"), 3u);
    EXPECT_EQ(PlatformCore::wcslen(nullptr), 0u);
}

// Parsing is all or nothing: "12a" gives 0, not 12, and a number out of range gives 0 rather than
// the nearest limit. A caller therefore can't tell a bad text from a real zero. The table holds
// values on which the three parsers agree; the limits where they differ follow it.
TEST(Win32Text, Numbers) {
    struct {
        const wchar_t* text;
        long long want;
    } rows[] = {
        {L"12", 12}, {L"-5", -5}, {L"12a", 0}, {L"", 0}, {L"abc", 0}, {L"2147483647", 2147483647},
        {L"1234567890123456789012345678901234567890", 0}, {L"\u0661", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(_wtol(r.text), r.want) << r.text;
        EXPECT_EQ(_wtoi(r.text), r.want) << r.text;
        EXPECT_EQ(_wtoi64(r.text), r.want) << r.text;
    }
    EXPECT_EQ(_wtol(nullptr), 0);
    // One above the largest 32-bit int, hence 0.
    EXPECT_EQ(_wtoi(L"2147483648"), 0);
    EXPECT_EQ(_wtoi64(L"9223372036854775807"), LLONG_MAX);
    EXPECT_EQ(_wtoi64(L"9223372036854775808"), 0);

    wchar_t out[21];
    // The expected text is decimal although 16 is passed as the radix. Its 20 digits and the
    // terminator fill the 21 units exactly, which is why a size of 20 fails below.
    EXPECT_EQ(_ui64tow_s(18446744073709551615ULL, out, 21, 16), 0);
    EXPECT_STREQ(out, L"18446744073709551615");
    EXPECT_EQ(_ui64tow_s(18446744073709551615ULL, out, 20, 10), -1);
    // The minimum is written as a subtraction because 9223372036854775808 doesn't fit a long long
    // literal. A sign and 19 digits again need 21 units.
    EXPECT_EQ(_i64tow_s(-9223372036854775807LL - 1, out, 21, 10), 0);
    EXPECT_STREQ(out, L"-9223372036854775808");
}

TEST(Win32Text, Tcsncpy) {
    wchar_t out[4];
    wmemset(out, L'#', 4);
    // Text longer than the room is cut to three characters and still reported as success; a caller
    // who cares about truncation must compare lengths.
    EXPECT_EQ(_tcsncpy_s(out, 4, L"abcdef", 10), 0);
    EXPECT_STREQ(out, L"abc");
    EXPECT_EQ(_tcsncpy_s(out, 4, L"abcdef", 2), 0);
    EXPECT_STREQ(out, L"ab");
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(_tcsncpy_s(out, 4, nullptr, 2), -1);
    EXPECT_EQ(_tcsncpy_s(nullptr, 4, L"a", 2), -1);
}

// The separators are dropped: the directory comes back without its final slash and the extension
// without its dot. The last dot after the last slash divides name from extension, so "b.c.d" gives
// "b.c" and "d". A part that is absent is left unwritten, whereas "/file.txt" writes an empty
// directory and "a/.profile" an empty name.
TEST(Win32Text, SplitPath) {
    struct {
        const char* path;
        const char* dir;  // "#" = not written
        const char* fname;
        const char* ext;
    } rows[] = {
        {"/a/b.c.d", "/a", "b.c", "d"},
        {"name", "#", "name", "#"},
        {"dir/", "dir", "#", "#"},
        {"/file.txt", "", "file", "txt"},
        {"a/.profile", "a", "", "profile"},
        {"a/x.", "a", "x", "#"},
        {"", "#", "#", "#"},
    };
    for (const auto& r : rows) {
        char dir[260] = "#", fname[256] = "#", ext[256] = "#", drive[4] = "#";
        _splitpath(r.path, drive, dir, fname, ext);
        EXPECT_STREQ(dir, r.dir) << r.path;
        EXPECT_STREQ(fname, r.fname) << r.path;
        EXPECT_STREQ(ext, r.ext) << r.path;
        // The drive buffer is left as it was, whatever the path.
        EXPECT_STREQ(drive, "#");
        wchar_t wdir[260] = L"#", wfname[256] = L"#", wext[256] = L"#";
        // Widening byte by byte is correct here because the table's paths are plain ASCII.
        std::wstring wpath(r.path, r.path + strlen(r.path));
        _wsplitpath(wpath.c_str(), nullptr, wdir, wfname, wext);
        EXPECT_EQ(std::wstring(wdir), std::wstring(r.dir, r.dir + strlen(r.dir)));
        EXPECT_EQ(std::wstring(wfname), std::wstring(r.fname, r.fname + strlen(r.fname)));
        EXPECT_EQ(std::wstring(wext), std::wstring(r.ext, r.ext + strlen(r.ext)));
    }
    // 300 characters exceed both the 260 units for the directory and the 256 for the name. Those
    // parts come back empty rather than cut, and the short extension is still delivered.
    std::string longDir(300, 'd'), longName(300, 'n');
    char dir[260] = "#", fname[256] = "#", ext[256] = "#";
    _splitpath((longDir + "/" + longName + ".e").c_str(), nullptr, dir, fname, ext);
    EXPECT_STREQ(dir, "");
    EXPECT_STREQ(fname, "");
    EXPECT_STREQ(ext, "e");
}

// The drive "C:" leaves no trace in the results. An extension without a name is dropped, so "d"
// with "x" gives just "d". With neither directory nor name, the output is emptied if an extension
// string is given, even an empty one, and left untouched if it is null.
TEST(Win32Text, MakePath) {
    struct {
        const char* dir;
        const char* fname;
        const char* ext;
        const char* want;  // "#" = not written
    } rows[] = {
        {"", "f", "x", "f.x"},     {"d", "f", "", "d/f"},     {"d", "f", "x", "d/f.x"},
        {"d", nullptr, "x", "d"},  {"", "", "", ""},          {nullptr, nullptr, nullptr, "#"},
        {"", "", nullptr, "#"},
        {"d", "", "x", "d"},
    };
    for (const auto& r : rows) {
        char out[260] = "#";
        _makepath(out, "C:", r.dir, r.fname, r.ext);
        EXPECT_STREQ(out, r.want) << (r.dir ? r.dir : "null") << "|" << (r.fname ? r.fname : "null");
    }
    // 258 characters, a slash and "f" make 260, which leaves no place for a terminator within 260.
    // The array has 400, so the refusal comes from the function's own limit.
    std::string longDir(258, 'd');
    char out[400] = "#";
    _makepath(out, nullptr, longDir.c_str(), "f", nullptr);  // 260 characters: refused
    EXPECT_STREQ(out, "#");
    wchar_t wout[260] = L"#";
    _wmakepath(wout, nullptr, L"/tmp", L"\u00e9", L"txt");
    EXPECT_STREQ(wout, L"/tmp/\u00e9.txt");
}

// GoogleTest builds a new fixture object for each test, so each starts with its own TempDir.
class Win32Files : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Win32Files, MoveDeleteAndAttributes) {
    ASSERT_TRUE(WriteFileBytes(dir.file("a"), "data"));
    EXPECT_EQ(GetFileAttributes(dir.wfile(L"a").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributes(dir.wpath().c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributes(dir.wfile(L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributes(L""), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(GetFileAttributes(dir.wfile(L"link").c_str()), FILE_ATTRIBUTE_DIRECTORY);  // follows links
    // A FIFO exists but is neither a regular file nor a directory, and is reported like a missing
    // path.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(GetFileAttributes(dir.wfile(L"fifo").c_str()), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(MoveFile(dir.wfile(L"a").c_str(), dir.wfile(L"\u00e9t\u00e9").c_str()), 1);
    EXPECT_TRUE(PathExists(dir.file("\xc3\xa9t\xc3\xa9")));
    // "a" was renamed by the first move, so this one has no source and must fail.
    EXPECT_EQ(MoveFile(dir.wfile(L"a").c_str(), dir.wfile(L"b").c_str()), 0);
    EXPECT_EQ(MoveFile(L"", dir.wfile(L"b").c_str()), 0);
    EXPECT_EQ(DeleteFile(dir.wfile(L"\u00e9t\u00e9").c_str()), 1);
    EXPECT_EQ(DeleteFile(dir.wfile(L"\u00e9t\u00e9").c_str()), 0);
    EXPECT_EQ(DeleteFile(nullptr), 0);

    EXPECT_EQ(CreateDirectory(dir.wfile(L"sub").c_str(), nullptr), 1);
    EXPECT_EQ(CreateDirectory(dir.wfile(L"sub").c_str(), nullptr), 0);
    // The reason is read from errno directly after the failed call, before another call can
    // overwrite it.
    EXPECT_EQ(errno, EEXIST);

    struct stat st;
    EXPECT_EQ(_wstat(dir.wfile(L"sub").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(_wstat(L"", &st), -1);
}

TEST_F(Win32Files, UnixSocketIsNotAFile) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir.file("s");
    // The strict comparison leaves room for the terminator, which the zeroed addr supplies since
    // memcpy copies the path without it.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(GetFileAttributes(dir.wfile(L"s").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(closesocket(fd), 0);
    // The error code itself is returned, not -1. The descriptor number must not have been reused
    // between the two calls, or this would close somebody else's descriptor.
    EXPECT_EQ(closesocket(fd), EBADF);
    EXPECT_EQ(closesocket(-1), EBADF);
}

TEST_F(Win32Files, CopyFile) {
    const std::string payload(5000, 'x');  // several chunks
    ASSERT_TRUE(WriteFileBytes(dir.file("src"), payload));
    ASSERT_TRUE(WriteFileBytes(dir.file("dst"), "old"));
    ASSERT_TRUE(WriteFileBytes(dir.file("empty"), ""));
    // A last argument of 1 refuses to replace an existing target, whose content must survive; 0
    // overwrites it.
    EXPECT_EQ(CopyFile(dir.wfile(L"src").c_str(), dir.wfile(L"dst").c_str(), 1), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("dst")), "old");
    EXPECT_EQ(CopyFile(dir.wfile(L"src").c_str(), dir.wfile(L"dst").c_str(), 0), 1);
    EXPECT_EQ(ReadFileBytes(dir.file("dst")), payload);
    // An empty source has no data to write, yet the target must still be created, so its existence
    // is checked separately from its content.
    EXPECT_EQ(CopyFile(dir.wfile(L"empty").c_str(), dir.wfile(L"copy").c_str(), 1), 1);
    EXPECT_TRUE(PathExists(dir.file("copy")));
    EXPECT_EQ(ReadFileBytes(dir.file("copy")), "");
    EXPECT_EQ(CopyFile(dir.wfile(L"missing").c_str(), dir.wfile(L"x").c_str(), 0), 0);
    EXPECT_EQ(CopyFile(dir.wpath().c_str(), dir.wfile(L"y").c_str(), 0), 0);  // a directory cannot be read
}

TEST_F(Win32Files, TfopenNonAsciiPath) {
    FILE* f = _tfopen(dir.wfile(L"\u20ac.txt").c_str(), L"w");
    ASSERT_NE(f, nullptr);
    fputs("hi", f);
    fclose(f);
    EXPECT_EQ(ReadFileBytes(dir.file("\xe2\x82\xac.txt")), "hi");
    EXPECT_EQ(_tfopen(dir.wfile(L"missing").c_str(), L"r"), nullptr);
    // An overlong mode string is refused with null instead of being cut to something valid.
    EXPECT_EQ(_tfopen(dir.wfile(L"x").c_str(), L"this mode is far too long"), nullptr);
}

// Changes the working directory for a scope and restores it on destruction. The setting belongs to
// the whole process, so leaving it changed would affect later tests in the same run.
class CurrentDir {
public:
    // The old directory is read in the initializer list, before the body changes it; the other way
    // round, the new one would be saved.
    explicit CurrentDir(const std::string& path) : m_old(PlatformCore::get_current_dir_name()) {
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~CurrentDir() {
        if (m_old) {
            EXPECT_EQ(chdir(m_old), 0);
        }
        free(m_old);
    }

private:
    // Heap memory owned by this object and released with free; null if the directory could not be
    // read, in which case nothing is restored.
    char* m_old;
};

TEST_F(Win32Files, FullPathAndModuleFolder) {
    ASSERT_EQ(mkdir(dir.file("d\xc3\xa9").c_str(), 0700), 0);
    // As a local, this is destroyed at the end of the test body, before the fixture's dir member,
    // so the process has left the directory by then.
    CurrentDir cwd(dir.file("d\xc3\xa9"));
    char real[4096];
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    const std::wstring base = dir.wpath() + L"/d\u00e9";

    wchar_t out[4096];
    wchar_t* part = nullptr;
    // The 9 added characters are the slash and the eight of "name.txt".
    EXPECT_EQ(GetFullPathName(L"name.txt", 4096, out, &part), base.size() + 9);
    EXPECT_EQ(std::wstring(out), base + L"/name.txt");
    ASSERT_NE(part, nullptr);
    EXPECT_STREQ(part, L"name.txt");
    // A relative path that already contains a slash comes back as given, without the working
    // directory in front. part points into out, so it is valid just as long as that buffer's
    // content.
    EXPECT_EQ(GetFullPathName(L"a/b", 4096, out, &part), 3u);
    EXPECT_STREQ(out, L"a/b");
    EXPECT_STREQ(part, L"b");
    EXPECT_EQ(GetFullPathName(L"name.txt", 5, out, &part), 0u);  // does not fit: no cut path
    EXPECT_STREQ(out, L"");
    EXPECT_EQ(part, nullptr);

    // A null module gives the working directory with a slash added, but the returned length
    // doesn't count that slash. Another module value returns 0.
    EXPECT_EQ(GetModuleFileName(nullptr, out, 4096), base.size());
    EXPECT_EQ(std::wstring(out), base + L"/");
    EXPECT_EQ(GetModuleFileName(reinterpret_cast<void*>(1), out, 4096), 0u);

    char* name = PlatformCore::get_current_dir_name();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, real);
    free(name);
}

TEST(Win32System, Queries) {
    wchar_t name[80];
    unsigned size = 80;
    ASSERT_EQ(GetComputerName(name, &size), 1);
    char host[65] = {};
    gethostname(host, 64);
    EXPECT_EQ(std::wstring(name), std::wstring(host, host + strlen(host)));
    // A single unit has room for the terminator alone, so the call succeeds just when the host
    // name is empty. The buffer ends up empty either way.
    unsigned tiny = 1;
    EXPECT_EQ(GetComputerName(name, &tiny), host[0] ? 0 : 1);
    EXPECT_EQ(name[0], 0);

    EXPECT_GT(getPhysMemory(), 1024ull * 1024);
    EXPECT_EQ(PlatformCore::inet_addr(L"1.2.3.4"), htonl(0x01020304));
    // An empty address gives 0, not the INADDR_NONE returned for the overlong one.
    EXPECT_EQ(PlatformCore::inet_addr(L""), 0u);
    EXPECT_EQ(PlatformCore::inet_addr(std::wstring(600, L'1').c_str()), INADDR_NONE);
    EXPECT_EQ(PlatformCore::iswdigit(L'7'), 1);
    EXPECT_EQ(PlatformCore::iswdigit(L'x'), 0);
    EXPECT_EQ(PlatformCore::gethostbyname(L""), nullptr);
}

TEST(Win32System, TimeFunctions) {
    const uint32_t t0 = GetTickCount();
    Sleep(30);
    // Unsigned subtraction gives the right interval even if the tick counter wraps to zero between
    // the two readings.
    const uint32_t elapsed = GetTickCount() - t0;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 30000u);

    _SYSTEMTIME st;
    GetSystemTime(&st);
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    // The fields are compared with local time, not UTC, and the milliseconds are expected to be
    // zero.
    EXPECT_EQ(st.wYear, lt.tm_year + 1900);
    EXPECT_GE(st.wMonth, 1);
    EXPECT_LE(st.wMonth, 12);
    EXPECT_EQ(st.wMilliseconds, 0);
    GetSystemTime(nullptr);

    const time_t epoch = 0;
    char expect[64];
    ASSERT_NE(ctime_r(&epoch, expect), nullptr);
    wchar_t out[32];
    ASSERT_EQ(_tctime_s(out, 32, &epoch), 0);
    EXPECT_EQ(std::wstring(out), std::wstring(expect, expect + strlen(expect)));
    EXPECT_EQ(out[wcslen(out) - 1], L'\n');
    // The ctime text has 25 characters including its line feed, so 32 units are enough and 10 are
    // not.
    EXPECT_EQ(_tctime_s(out, 10, &epoch), -1);  // does not fit
    EXPECT_EQ(_tctime_s(nullptr, 32, &epoch), -1);
}

}  // namespace
