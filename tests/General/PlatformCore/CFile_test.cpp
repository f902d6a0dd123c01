/*
 * Runs the file class against real files in a temporary directory and checks open modes,
 * positions, lengths and removal, then the exception and time types. Files are prepared and
 * inspected with narrow paths through helpers, while CFile receives the wide form of the same
 * path. Results on disk are mostly read after Close, once the buffered bytes have been written.
 * The exception tests also fix who frees the object and how much room a message needs.
 */
#include "General/PlatformCore/CException.h"
#include "General/PlatformCore/CFile.h"
#include "General/PlatformCore/CFileException.h"
#include "General/PlatformCore/TempDir_helpers.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <sys/stat.h>

namespace {

// GoogleTest makes a new fixture object for each test, so file names can repeat between tests
// without clashing.
class CFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::wstring Path(const wchar_t* name) const { return dir.wfile(name); }
};

TEST_F(CFileTest, OpenModes) {
    // The low digit selects the access, 0x1000 adds create and 0x2000 keeps existing content. So
    // 0x3001 on a file with "old" opens it, truncates nothing and ends as "oldnew".
    struct {
        unsigned flags;
        bool existing;  // whether the file is there before Open
        bool opens;
        const char* after;  // the file's bytes after writing "new" (or nullptr: not written)
    } rows[] = {
        {0x0000, true, true, nullptr},
        {0x0000, false, false, nullptr},
        {0x0001, false, false, nullptr},   // write without create needs the file
        {0x0001, true, true, "oldnew"},    // and appends
        {0x0002, true, true, "oldnew"},
        {0x1001, false, true, "new"},
        {0x1001, true, true, "new"},       // create truncates
        {0x1002, true, true, "new"},
        {0x3001, true, true, "oldnew"},    // unless told not to
        {0x3002, false, true, "new"},
        {0x2001, true, false, nullptr},    // no-truncate without create is refused
        {0x0003, true, false, nullptr},
    };
    int i = 0;
    for (const auto& r : rows) {
        const std::wstring name = Path((L"f" + std::to_wstring(i)).c_str());
        // The index moves on only here, after both spellings were built from it, so they name the
        // same file and each row gets a fresh one.
        const std::string utf8 = dir.file("f" + std::to_string(i++));
        if (r.existing) {
            ASSERT_TRUE(WriteFileBytes(utf8, "old"));
        }
        CFile f;
        EXPECT_EQ(f.Open(name.c_str(), r.flags), r.opens) << std::hex << r.flags;
        // The path is stored exactly when the open succeeds; a refused open leaves it different
        // from the name.
        EXPECT_EQ(f.GetFilePath() == name.c_str(), r.opens);
        // Covers the refused opens and also the read-only one, which succeeds but must not be
        // written to.
        if (!r.after) continue;
        f.Write("new", 3);
        f.Close();
        EXPECT_TRUE(f.GetFilePath().IsEmpty());
        EXPECT_EQ(ReadFileBytes(utf8), r.after) << std::hex << r.flags;
    }
}

TEST_F(CFileTest, ReadLengthAndSeek) {
    std::string bytes;
    // Each byte equals its own offset, so the first byte read tells where the position was.
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>(i));
    ASSERT_TRUE(WriteFileBytes(dir.file("data"), bytes));
    CFile f;
    ASSERT_TRUE(f.Open(Path(L"data").c_str(), CFile::modeRead));
    unsigned char buf[10];
    EXPECT_EQ(f.Read(buf, 10), 10u);
    EXPECT_EQ(f.GetLength(), 100u);
    EXPECT_EQ(f.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], 10);  // the length query left the position alone
    EXPECT_EQ(f.Seek(5, 3), -1);  // unknown origin: no move
    EXPECT_EQ(f.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], 11);
    // Seek returns 0 for success and not the new position. Three back from 100 is 97, so the read
    // of 10 gets only the 3 bytes left.
    EXPECT_EQ(f.Seek(-3, CFile::end), 0);
    EXPECT_EQ(f.Read(buf, 10), 3u);
    EXPECT_EQ(buf[0], 97);
    // A target before the start of the file is refused.
    EXPECT_EQ(f.Seek(-1, CFile::begin), -1);
    f.SeekToBegin();
    EXPECT_EQ(f.Seek(20, CFile::current), 0);
    EXPECT_EQ(f.Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], 20);
    EXPECT_EQ(f.SeekToEnd(), 100u);

    // Without an open file the calls report 0 or -1. The last two have no result to check; they
    // only have to return.
    CFile closed;
    EXPECT_EQ(closed.Read(buf, 1), 0u);
    EXPECT_EQ(closed.Seek(0, CFile::begin), -1);
    EXPECT_EQ(closed.SeekToEnd(), 0u);
    EXPECT_EQ(closed.GetLength(), 0u);
    EXPECT_EQ(closed.SetLength(0), -1);  // no file: not a success
    closed.Write("x", 1);
    closed.SeekToBegin();
}

// Positions past 4 GiB are neither cut to 32 bits nor refused (sparse file, nothing written there).
TEST_F(CFileTest, LargeOffsets) {
    CFile f;
    ASSERT_TRUE(f.Open(Path(L"big").c_str(), CFile::modeCreate | CFile::modeReadWrite));
    f.Write("head", 4);
    // This is 5368709243. Cut to 32 bits it would be 1073741947, so the length checks below would
    // notice.
    const unsigned long long big = (5ull << 30) + 123;
    EXPECT_EQ(f.SetLength(big), 0);
    EXPECT_EQ(f.GetLength(), big);
    EXPECT_EQ(f.Seek(static_cast<long long>(4ull << 30) + 7, CFile::begin), 0);
    f.Write("Z", 1);
    EXPECT_EQ(f.Seek(-1, CFile::current), 0);
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'Z');
    EXPECT_EQ(f.SeekToEnd(), big);
    CFileStatus st;
    // Closed first, because GetStatus and the second Open reach the file by name and need its
    // final state.
    f.Close();
    ASSERT_TRUE(CFile::GetStatus(Path(L"big").c_str(), st));
    EXPECT_EQ(st.m_size, big);
    ASSERT_TRUE(f.Open(Path(L"big").c_str(), CFile::modeRead));
    // One byte more than is read, zeroed, so the text is terminated for the string comparison.
    char head[5] = {};
    EXPECT_EQ(f.Read(head, 4), 4u);
    EXPECT_STREQ(head, "head");
}

TEST_F(CFileTest, SetLengthKeepsBufferedWrites) {
    CFile f;
    ASSERT_TRUE(f.Open(Path(L"t").c_str(), CFile::modeCreate | CFile::modeWrite));
    f.Write("0123456789", 10);
    // The ten bytes may still be in the buffer. If they were written out after the cut, the file
    // would grow back to ten.
    EXPECT_EQ(f.SetLength(4), 0);
    f.Close();
    EXPECT_EQ(ReadFileBytes(dir.file("t")), "0123");
}

TEST_F(CFileTest, ReopenClosesTheFirstStream) {
    ASSERT_TRUE(WriteFileBytes(dir.file("a"), "A"));
    ASSERT_TRUE(WriteFileBytes(dir.file("b"), "B"));
    CFile f;
    ASSERT_TRUE(f.Open(Path(L"a").c_str(), CFile::modeRead));
    ASSERT_TRUE(f.Open(Path(L"b").c_str(), CFile::modeRead));  // LeakSanitizer would see a lost stream
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'B');
}

TEST_F(CFileTest, StatusAndRemove) {
    // The narrow name is the UTF-8 form of U+00E9, so this also checks how the wide path is
    // converted.
    ASSERT_TRUE(WriteFileBytes(dir.file("\xc3\xa9"), "12345"));
    CFileStatus st;
    ASSERT_TRUE(CFile::GetStatus(Path(L"\u00e9").c_str(), st));
    EXPECT_EQ(st.m_size, 5u);
    // A plain file reports 0 here, a directory 0x10.
    EXPECT_EQ(st.m_attribute, 0);
    EXPECT_GT(st.m_mtime.GetTime(), 1000000000LL);
    ASSERT_TRUE(CFile::GetStatus(dir.wpath().c_str(), st));
    EXPECT_EQ(st.m_attribute, 0x10);
    // A failed query must not touch the caller's structure; the 77 would reveal a reset.
    CFileStatus untouched;
    untouched.m_size = 77;
    EXPECT_FALSE(CFile::GetStatus(Path(L"missing").c_str(), untouched));
    EXPECT_EQ(untouched.m_size, 77u);
    CFile::Remove(Path(L"\u00e9").c_str());
    EXPECT_FALSE(PathExists(dir.file("\xc3\xa9")));
    // A null name has to be ignored.
    CFile::Remove(nullptr);
}

TEST(CException, DeleteAndMessages) {
    CException kept(0);
    kept.Delete();  // not auto-deleting: nothing happens (a stack object would crash otherwise)

    // The text has 11 bytes but 10 characters, so with the terminator it needs room for 11. With
    // 10 the call fails and leaves the '#' filler alone.
    CFileException* e = new CFileException("disk \xc3\xa9rror");
    wchar_t buf[16];
    wmemset(buf, L'#', 16);
    EXPECT_FALSE(e->GetErrorMessage(buf, 10));  // exactly the character count: no room for the end
    EXPECT_EQ(buf[0], L'#');
    EXPECT_TRUE(e->GetErrorMessage(buf, 11));
    EXPECT_STREQ(buf, L"disk \u00e9rror");
    e->Delete();  // auto-delete: freed (LeakSanitizer checks)

    // A lone lead byte decodes to an empty text, for which one character of room is enough.
    CFileException bad("\xc3");
    EXPECT_TRUE(bad.GetErrorMessage(buf, 1));
    EXPECT_STREQ(buf, L"");
    // With no message the call fails even though the buffer is null and the size is 4, so nothing
    // may be written.
    CFileException none(nullptr);
    EXPECT_FALSE(none.GetErrorMessage(nullptr, 4));
}

TEST(CTime, Values) {
    CTime t;
    EXPECT_EQ(t.GetTime(), 0);
    // Needs more than 32 bits, so a narrower time field would lose it.
    t = 1LL << 40;
    EXPECT_EQ(t.GetTime(), 1LL << 40);
    EXPECT_EQ(CTime(-5).GetTime(), -5);
}

}  // namespace
