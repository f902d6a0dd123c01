// The redirected drive's requests end to end through the channel, in a temporary root: the create
// decision, reads and writes at 64-bit offsets, information classes, renames, deletion, times,
// attributes and listings.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "VChannel/Device/NtStatus.h"
#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;
namespace St = RDP;

namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// next request runs. The parent directory has to exist.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so a link is reported as itself and not as its target. The structure starts zeroed:
// for a missing path the mode stays 0, and the S_ISREG, S_ISDIR and S_ISLNK checks all fail.
struct stat64 Stat(const std::string& path) {
    struct stat64 st = {};
    lstat64(path.c_str(), &st);
    return st;
}

class Drive : public ::testing::Test {
protected:
    void SetUp() override {
        // The modes expected of created entries, 0644 for files and 0755 for directories, hold
        // under this mask, whatever mask the test runner was started with.
        umask(022);
        ASSERT_TRUE(r.Start());
    }
    // Takes a path relative to the root, with no leading slash and with forward slashes; requests
    // name the same entry with a leading backslash.
    std::string P(const std::string& rel) const { return tree.root + "/" + rel; }
    TempTree tree;
    // Must stay declared after tree: members are initialised in declaration order and this one
    // reads tree.root. Destruction runs the other way, so the harness goes before the directory it
    // serves.
    Rdpdr r{tree.root};
};

}  // namespace

// Existing state x options x disposition: the status and what is on disk afterwards.
TEST_F(Drive, CreateDecisionTable) {
    // Status per disposition 0..6: S success, N no such file, C collision, I invalid parameter,
    // D not a directory, F file is a directory, A access denied. After: f new file, d directory,
    // k file kept (3 bytes), t file truncated, l the link untouched, - nothing.
    struct Row {
        const char* state;
        uint32_t options;
        // Indexed by disposition, as is after. For an existing file with options 0x1, "IICDIII"
        // expects a collision for disposition 2, "not a directory" for 3 and an invalid parameter
        // for the rest, with the file kept each time.
        const char* statuses;
        const char* after;
    } rows[] = {
        {"missing", 0, "SNSSNSI", "f-ff-f-"},
        {"missing", 0x1, "SNSSNSI", "d-dd-d-"},
        {"missing", 0x40, "SNSSNSI", "f-ff-f-"},
        {"file", 0, "SSCSSSI", "tkkkttk"},
        {"file", 0x1, "IICDIII", "kkkkkkk"},
        {"file", 0x40, "SSCSSSI", "tkkkttk"},
        {"dir", 0, "SSCSSSI", "ddddddd"},
        {"dir", 0x1, "SSCSSSI", "ddddddd"},
        {"dir", 0x40, "FFFFFFI", "ddddddd"},
        {"link", 0, "AAAAAAI", "lllllll"},
        {"link", 0x1, "AAAAAAI", "lllllll"},
    };
    // Looked up with at(), so a letter in the table that has no code here throws and fails the
    // test instead of passing as status 0.
    const std::map<char, uint32_t> codes = {
        {'S', St::NtStatus::Success},          {'N', St::NtStatus::NoSuchFile},
        {'C', St::NtStatus::ObjectNameCollision}, {'I', St::NtStatus::InvalidParameter},
        {'D', St::NtStatus::NotADirectory},    {'F', St::NtStatus::FileIsADirectory},
        {'A', St::NtStatus::AccessDenied},
    };
    WriteFile(tree.outside + "/target", "out");
    // Gives every one of the 11 x 7 = 77 cases its own name, e0 to e76, so what one case leaves on
    // disk can't become the starting state of another.
    int n = 0;
    for (const Row& row : rows) {
        for (uint32_t disposition = 0; disposition <= 6; ++disposition) {
            const std::string name = "e" + std::to_string(n++);
            const std::string path = P(name);
            if (std::string(row.state) == "file") WriteFile(path, "abc");
            if (std::string(row.state) == "dir") mkdir(path.c_str(), 0700);
            // The target lies outside the root and holds "out"; the 'l' check reads it back to
            // show that no disposition truncated or replaced it through the link.
            if (std::string(row.state) == "link") symlink((tree.outside + "/target").c_str(), path.c_str());
            const Completion c = r.Create("\\" + name, disposition, row.options);
            const std::string where = std::string(row.state) + " options " + std::to_string(row.options) +
                                      " disposition " + std::to_string(disposition);
            EXPECT_EQ(c.status, codes.at(row.statuses[disposition])) << where;
            // Success and refusal answer with the same four bytes, the file id.
            EXPECT_EQ(c.body.size(), 4u) << where;
            const struct stat64 st = Stat(path);
            switch (row.after[disposition]) {
            case 'f':
                EXPECT_TRUE(S_ISREG(st.st_mode)) << where;
                EXPECT_EQ(st.st_mode & 0777, 0644u) << where;
                break;
            case 'd':
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << where;
                // Only a directory made by the request has its mode checked; the one prepared
                // above was created with 0700.
                if (std::string(row.state) == "missing") { EXPECT_EQ(st.st_mode & 0777, 0755u) << where; }
                break;
            case 'k':
                EXPECT_EQ(ReadFile(path), "abc") << where;
                break;
            case 't':
                EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_size == 0) << where;
                break;
            case 'l':
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << where;
                EXPECT_EQ(ReadFile(tree.outside + "/target"), "out") << where;
                break;
            default:
                EXPECT_NE(access(path.c_str(), F_OK), 0) << where;
            }
            // Each success must be closed here, or the entry count after the loops would not be 0.
            // That count also shows that the refused creates left no entry behind.
            if (c.status == 0) r.Close(c.u32());
        }
    }
    EXPECT_EQ(r.manager.drive->getOpenEntryCount(), 0u);
}

// The access mask alone decides what the opened entry may do. A mask with none of the read or
// write rights, 0x00010000 here, still gives an entry that can be read.
TEST_F(Drive, AccessRightsChooseTheOpenMode) {
    WriteFile(P("f"), "abc");
    struct Case {
        uint32_t access;
        bool canRead, canWrite;
    } cases[] = {
        {0x00000001, true, false},  {0x80000000, true, false}, {0x00000002, false, true},
        {0x00000004, false, true},  {0x40000000, false, true}, {0x00000003, true, true},
        {0x10000000, true, true},   {0x00010000, true, false},
    };
    for (const Case& c : cases) {
        const Completion open = r.Create("\\f", 1, 0, c.access);
        ASSERT_EQ(open.status, 0u);
        EXPECT_EQ(r.Read(open.u32(), 3, 0).status == 0, c.canRead) << std::hex << c.access;
        // Writes the letter that already stands at offset 0, so the file stays "abc" and the next
        // case reads the same three bytes.
        EXPECT_EQ(r.Write(open.u32(), Bytes{'a'}, 0).status == 0, c.canWrite) << std::hex << c.access;
        r.Close(open.u32());
    }
}

TEST_F(Drive, ReadsAndWritesAtSixtyFourBitOffsets) {
    const uint32_t id = r.Open("\\big", 2);
    ASSERT_NE(id, 0u);
    // 3221225472 is past the largest signed 32-bit value, 2147483647, so an offset kept in a
    // signed 32-bit integer would go wrong here. Only three bytes are written; the rest of the
    // file is a hole where the file system supports them.
    const uint64_t at = 3ull << 30;  // 3 GiB
    const Completion w = r.Write(id, Bytes{'x', 'y', 'z'}, at);
    ASSERT_EQ(w.status, 0u);
    // The count of bytes written as a little-endian 32-bit value, then one more zero byte.
    EXPECT_EQ(w.body, (Bytes{3, 0, 0, 0, 0}));
    EXPECT_EQ(static_cast<uint64_t>(Stat(P("big")).st_size), at + 3);
    // Asks for 100 bytes where 3 remain: a short read is a success and returns what there is.
    const Completion rd = r.Read(id, 100, at);
    EXPECT_EQ(rd.status, 0u);
    EXPECT_EQ(rd.data(), (Bytes{'x', 'y', 'z'}));
    // Starting exactly at the end is different from a short read: the status is EndOfFile and the
    // body is only a zero length.
    const Completion end = r.Read(id, 100, at + 3);
    EXPECT_EQ(end.status, St::NtStatus::EndOfFile);
    EXPECT_EQ(end.body, (Bytes{0, 0, 0, 0}));
    // The size classes take 64-bit sizes too.
    Bytes size;
    Put64(size, at + 1);
    // Class 20 sets the end of the file, here cutting it from at + 3 to at + 1. The query below
    // reads the same value back at offset 8 of class 5.
    EXPECT_EQ(r.SetInformation(id, 20, size).status, 0u);
    EXPECT_EQ(static_cast<uint64_t>(Stat(P("big")).st_size), at + 1);
    Completion info = r.Information(5, id, 5);
    EXPECT_EQ(Get64(info.data(), 8), at + 1);
    r.Close(id);

    // A write longer than the PDU that carries it is refused.
    const uint32_t again = r.Open("\\big");
    // A write request by hand: length 100, offset 0, 20 bytes of padding and then a single data
    // byte, so the stated length runs 99 bytes past the end of the PDU.
    Bytes body;
    Put32(body, 100);
    Put64(body, 0);
    body.resize(body.size() + 20, 0);
    body.push_back('q');
    EXPECT_EQ(r.Request(again, 4, 0, body).status, St::NtStatus::InvalidParameter);
    r.Close(again);
}

TEST_F(Drive, ReadsAreCappedAndUnknownIdsAnswered) {
    WriteFile(P("f"), std::string(10, 'a'));
    const uint32_t id = r.Open("\\f");
    // The largest 32-bit length must not be taken at its word: the answer holds the 10 bytes the
    // file has.
    const Completion rd = r.Read(id, 0xFFFFFFFF, 0);
    EXPECT_EQ(rd.status, 0u);
    EXPECT_EQ(rd.u32(), 10u);
    const uint32_t dir = r.Open("\\", 1, 0x1);
    EXPECT_EQ(r.Read(dir, 10, 0).status, St::NtStatus::FileIsADirectory);
    // The status for an unknown id depends on the request: reads, writes and request 14 answer
    // InvalidHandle, while closing and querying information answer AccessDenied.
    EXPECT_EQ(r.Read(9999, 10, 0).status, St::NtStatus::InvalidHandle);
    EXPECT_EQ(r.Write(9999, Bytes{1}, 0).status, St::NtStatus::InvalidHandle);
    const Completion close = r.Close(9999);
    EXPECT_EQ(close.status, St::NtStatus::AccessDenied);
    EXPECT_EQ(close.body.size(), 5u) << "a 21-byte completion";
    EXPECT_EQ(r.Information(5, 9999, 4).status, St::NtStatus::AccessDenied);
    EXPECT_EQ(r.Request(9999, 14, 0, Bytes(32, 0)).status, St::NtStatus::InvalidHandle);
    // The same body with a known id gets InvalidParameter, so for an unknown id the handle error
    // takes precedence over the faulty request.
    EXPECT_EQ(r.Request(id, 14, 0, Bytes(32, 0)).status, St::NtStatus::InvalidParameter);
    r.Close(id);
    r.Close(dir);
}

TEST_F(Drive, RenameHonoursReplaceIfExistsAndTheEntryFollowsIt) {
    WriteFile(P("a"), "A");
    WriteFile(P("b"), "B");
    mkdir(P("d").c_str(), 0755);
    const uint32_t id = r.Open("\\a");
    // The refused renames must leave the entry as it was, since the later ones go on using the
    // same id: a stays a through both refusals, then becomes b and finally d/c.
    EXPECT_EQ(r.Rename(id, "\\b", 0).status, St::NtStatus::ObjectNameCollision);
    EXPECT_EQ(ReadFile(P("b")), "B");
    EXPECT_EQ(r.Rename(id, "\\d", 1).status, St::NtStatus::AccessDenied) << "a directory is not replaced";
    EXPECT_EQ(r.Rename(id, "\\b", 1).status, 0u);
    EXPECT_EQ(ReadFile(P("b")), "A");
    EXPECT_NE(access(P("a").c_str(), F_OK), 0);
    EXPECT_EQ(r.Rename(id, "\\d\\c", 0).status, 0u);
    // The entry now stands for d/c: delete-on-close removes that, and only that.
    WriteFile(P("b"), "new b");
    ASSERT_EQ(r.SetInformation(id, 13, Bytes{1}).status, 0u);
    EXPECT_EQ(r.Close(id).status, 0u);
    EXPECT_NE(access(P("d/c").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(P("b")), "new b");

    const uint32_t other = r.Open("\\b");
    // The raw bytes are the replace flag, the RootDirectory byte, a 32-bit little-endian name
    // length and the name. In the second malformed row the length bytes 0, 2, 0, 0 give 2 x 256 =
    // 512; in the last, 40 is claimed and 2 bytes follow.
    struct Case {
        Bytes info;
        uint32_t status;
    } cases[] = {
        {Rdpdr::RenameInfo("\\x", 1, 1), St::NtStatus::AccessDenied},  // RootDirectory
        {Bytes{1, 0, 0, 0, 0, 0}, St::NtStatus::InvalidParameter},     // no name
        {Bytes{1, 0, 0, 2, 0, 0}, St::NtStatus::InvalidParameter},     // 512 bytes
        {Bytes{1, 0, 40, 0, 0, 0, '\\', 0}, St::NtStatus::InvalidParameter},  // beyond the PDU
    };
    for (const Case& c : cases) EXPECT_EQ(r.SetInformation(other, 10, c.info).status, c.status);
    // 254 characters and a terminator make 255 x 2 = 510 bytes, after the 6 bytes in front of the
    // name. That is the longest whole UTF-16 name below the refused 512, and the name also has no
    // leading backslash.
    std::string longName(254, 'n');
    EXPECT_EQ(Rdpdr::RenameInfo(longName, 1).size(), 6u + 510u);
    EXPECT_EQ(r.SetInformation(other, 10, Rdpdr::RenameInfo(longName, 1)).status, 0u) << "511 bytes and less pass";
    r.Close(other);
}

TEST_F(Drive, DeleteOnCloseAndDisposition) {
    WriteFile(P("f"), "x");
    mkdir(P("full").c_str(), 0755);
    WriteFile(P("full/inner"), "y");
    const uint32_t f = r.Open("\\f");
    // The two calls belong together: the first marks the file and the second takes the mark back,
    // so the close that follows has to leave the file in place.
    EXPECT_EQ(r.SetInformation(f, 13, Bytes()).status, 0u);  // Length 0 marks it
    EXPECT_EQ(r.SetInformation(f, 13, Bytes{2}).status, 0u);  // DeletePending 2 clears it
    EXPECT_EQ(r.Close(f).status, 0u);
    EXPECT_EQ(access(P("f").c_str(), F_OK), 0);
    // Here the mark comes from the create options, with no SetInformation call, and the file goes
    // when the id is closed.
    const Completion created = r.Create("\\f", 1, 0x1000);
    EXPECT_EQ(r.Close(created.u32()).status, 0u);
    EXPECT_NE(access(P("f").c_str(), F_OK), 0) << "FILE_DELETE_ON_CLOSE";

    const uint32_t full = r.Open("\\full", 1, 0x1);
    // A directory with entries is refused when the mark is set, not at the close, so the close
    // below deletes nothing.
    EXPECT_EQ(r.SetInformation(full, 13, Bytes{1}).status, St::NtStatus::DirectoryNotEmpty);
    r.Close(full);
    EXPECT_EQ(access(P("full/inner").c_str(), F_OK), 0);
    const uint32_t inner = r.Open("\\full\\inner");
    // Empties the directory through the drive itself. The statuses aren't checked here, but the
    // directory can be marked below only if the file is really gone.
    r.SetInformation(inner, 13, Bytes{1});
    r.Close(inner);
    const uint32_t empty = r.Open("\\full", 1, 0x1);
    EXPECT_EQ(r.SetInformation(empty, 13, Bytes{1}).status, 0u);
    EXPECT_EQ(r.Close(empty).status, 0u);
    EXPECT_NE(access(P("full").c_str(), F_OK), 0);
}

TEST_F(Drive, TimesAndAttributes) {
    WriteFile(P("f"), "x");
    WriteFile(P(".profile"), "x");
    chmod(P("f").c_str(), 0644);
    const uint32_t id = r.Open("\\f");
    // File times count 100-nanosecond steps from 1601, and 11644473600 is the number of seconds
    // from then to 1970: (1577836800 + 11644473600) x 10000000 = 132223104000000000.
    const uint64_t t2020 = (1577836800ull + 11644473600ull) * 10000000ull;  // 2020-01-01
    // Builds the body for class 4: four 64-bit times, of which the second is the access time and
    // the third the write time, then the attributes, 4 x 8 + 4 = 36 bytes. The first and last
    // times are always sent as 0, meaning not given.
    auto basic = [](uint64_t access, uint64_t write, uint32_t attributes) {
        Bytes b;
        Put64(b, 0);
        Put64(b, access);
        Put64(b, write);
        Put64(b, 0);
        Put32(b, attributes);
        return b;
    };
    // The write time is 10000000 steps later than the access time, which is one second, so
    // swapping the two fields would show in the checks below.
    ASSERT_EQ(r.SetInformation(id, 4, basic(t2020, t2020 + 10000000, 0)).status, 0u);
    EXPECT_EQ(Stat(P("f")).st_atime, 1577836800);
    EXPECT_EQ(Stat(P("f")).st_mtime, 1577836801);
    // 0 and -1 are times not given.
    ASSERT_EQ(r.SetInformation(id, 4, basic(0, ~0ull, 0)).status, 0u);
    EXPECT_EQ(Stat(P("f")).st_atime, 1577836800);
    EXPECT_EQ(Stat(P("f")).st_mtime, 1577836801);
    const Bytes info = r.Information(5, id, 4).data();
    ASSERT_EQ(info.size(), 36u);
    EXPECT_EQ(Get64(info, 16), t2020 + 10000000) << "LastWriteTime";
    EXPECT_EQ(Get32(info, 32), 0x80u);

    // Attribute 0x1 takes the write bits away, 0644 to 0444, and is reported together with 0x80.
    // Sending 0x80 alone gives write permission back to the owner only, so the mode returns to
    // 0644.
    ASSERT_EQ(r.SetInformation(id, 4, basic(0, 0, 0x1)).status, 0u);
    EXPECT_EQ(Stat(P("f")).st_mode & 0777, 0444u);
    EXPECT_EQ(Get32(r.Information(5, id, 4).data(), 32), 0x81u);
    ASSERT_EQ(r.SetInformation(id, 4, basic(0, 0, 0x80)).status, 0u);
    EXPECT_EQ(Stat(P("f")).st_mode & 0777, 0644u);
    r.Close(id);

    const uint32_t hidden = r.Open("\\.profile");
    // Class 35 has the attributes first. A leading dot makes the file hidden, and 0x2 then stands
    // without 0x80.
    EXPECT_EQ(Get32(r.Information(5, hidden, 35).data(), 0), 0x2u);
    r.Close(hidden);
}

TEST_F(Drive, InformationLayouts) {
    WriteFile(P("f"), "hello");
    mkdir(P("d").c_str(), 0755);
    const uint32_t f = r.Open("\\f");
    const uint32_t d = r.Open("\\d", 1, 0x1);
    const Bytes standard = r.Information(5, f, 5).data();
    // 8 + 8 + 4 + 1 + 1 bytes with no padding at the end: allocation size, end of file, link
    // count, delete pending and, at offset 21, the directory flag. The allocation size of this
    // file is its length, 5, not a number of disk blocks.
    ASSERT_EQ(standard.size(), 22u);
    EXPECT_EQ(Get64(standard, 0), 5u);
    EXPECT_EQ(Get64(standard, 8), 5u);
    EXPECT_EQ(Get32(standard, 16), 1u);
    EXPECT_EQ(standard[21], 0);
    const Bytes dirStandard = r.Information(5, d, 5).data();
    EXPECT_EQ(dirStandard[21], 1);
    EXPECT_EQ(Get64(dirStandard, 8), static_cast<uint64_t>(Stat(P("d")).st_size));
    EXPECT_EQ(r.Information(5, f, 6).status, St::NtStatus::InvalidParameter);
    EXPECT_EQ(r.Information(5, f, 35).data().size(), 8u);

    // The expected size covers the text at the end: class 1 is 17 bytes and a label of 15 UTF-16
    // characters, 17 + 30 = 47, and class 5 is 12 bytes and five characters, 12 + 10 = 22. Neither
    // text has a terminator.
    struct Volume {
        uint32_t infoClass;
        uint32_t status;
        size_t size;
    } volumes[] = {
        {1, 0, 47}, {2, 0, 6}, {3, 0, 24}, {4, 0, 8}, {5, 0, 22}, {6, 0, 44}, {7, 0, 32},
        {8, St::NtStatus::InvalidDeviceRequest, 0},
    };
    for (const Volume& v : volumes) {
        // Volume queries name an open entry too; the directory's id serves here.
        const Completion c = r.Information(10, d, v.infoClass);
        EXPECT_EQ(c.status, v.status) << v.infoClass;
        EXPECT_EQ(c.data().size(), v.size) << v.infoClass;
    }
    const Bytes label = r.Information(10, d, 1).data();
    EXPECT_EQ(Bytes(label.begin() + 17, label.end()), Utf16("QELDESKTOPDRIVE", false));
    const Bytes attributes = r.Information(10, d, 5).data();
    EXPECT_EQ(Bytes(attributes.begin() + 12, attributes.end()), Utf16("RDPFS", false));
    // Setting the size of a file beyond the free space: refused, the file unchanged.
    Bytes huge;
    Put64(huge, 1ull << 62);
    EXPECT_EQ(r.SetInformation(f, 20, huge).status, St::NtStatus::DiskFull);
    EXPECT_EQ(ReadFile(P("f")), "hello");
    // An allocation size reserves room but never lengthens the file.
    Bytes more;
    Put64(more, 4096);
    // Class 19 is not symmetrical: 4096 leaves the length at 5, but a value below the length cuts
    // the file, so 2 turns "hello" into "he".
    EXPECT_EQ(r.SetInformation(f, 19, more).status, 0u);
    EXPECT_EQ(Stat(P("f")).st_size, 5);
    Bytes less;
    Put64(less, 2);
    EXPECT_EQ(r.SetInformation(f, 19, less).status, 0u);
    EXPECT_EQ(ReadFile(P("f")), "he");
    const Completion set = r.SetInformation(f, 20, less);
    EXPECT_EQ(set.body, (Bytes{8, 0, 0, 0, 0})) << "the request's Length comes back";
    r.Close(f);
    r.Close(d);
}

TEST_F(Drive, ListingsFollowWindowsWildcards) {
    for (const char* name : {"a.doc", "b.doc", "readme", "[x].txt", "x.txt", ".hidden"}) WriteFile(P(std::string("d/") + name), "");
    mkdir(P("d").c_str(), 0755);
    for (const char* name : {"a.doc", "b.doc", "readme", "[x].txt", "x.txt", ".hidden"}) WriteFile(P(std::string("d/") + name), "");
    mkdir(P("d/sub").c_str(), 0755);
    const uint32_t d = r.Open("\\d", 1, 0x1);
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // In byte order, as the sort leaves it: '.' before '[' before the letters. The listing has no
    // "." or ".." entries.
    const std::vector<std::string> all{".hidden", "[x].txt", "a.doc", "b.doc", "readme", "sub", "x.txt"};
    // "*.*" has to return the names without a dot as well, here readme and sub.
    EXPECT_EQ(sorted(r.List(d, "\\d\\*.*")), all);
    EXPECT_EQ(sorted(r.List(d, "\\d\\*")), all);
    EXPECT_EQ(sorted(r.List(d, "\\d\\*.doc")), (std::vector<std::string>{"a.doc", "b.doc"}));
    // Square brackets are ordinary characters in these patterns. Read as a set in the POSIX shell
    // manner, "[x].txt" would find x.txt instead.
    EXPECT_EQ(sorted(r.List(d, "\\d\\[x].txt")), (std::vector<std::string>{"[x].txt"}));
    EXPECT_EQ(sorted(r.List(d, "\\d\\?.txt")), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(r.List(d, "\\d\\nothing*").size(), 0u);
    // After the end, a continuation still answers no more files; a new query starts over.
    EXPECT_EQ(r.QueryDirectory(d, 3, false, Bytes()).status, St::NtStatus::NoMoreFiles);
    // The end of a listing still has a body: a zero length and one more byte.
    EXPECT_EQ(r.QueryDirectory(d, 3, false, Bytes()).body, (Bytes{0, 0, 0, 0, 0}));
    EXPECT_EQ(r.List(d, "\\d\\readme").size(), 1u);
    EXPECT_EQ(r.QueryDirectory(d, 7, true, Utf16("\\d\\*")).status, St::NtStatus::InvalidParameter);

    // Each class puts the name where its layout says, with the terminator counted.
    struct Layout {
        uint32_t infoClass;
        size_t nameAt;
    } layouts[] = {{1, 64}, {2, 68}, {3, 93}, {12, 12}};
    for (const Layout& l : layouts) {
        const Bytes data = r.QueryDirectory(d, l.infoClass, true, Utf16("\\d\\readme")).data();
        // The name is "readme" and a terminator, 7 x 2 = 14 bytes, and nothing follows it.
        ASSERT_EQ(data.size(), l.nameAt + 14) << l.infoClass;
        EXPECT_EQ(Bytes(data.begin() + l.nameAt, data.end()), Utf16("readme")) << l.infoClass;
        // Finds the name length by counting back from the name: 64 - 4, 68 - 8 and 93 - 33 all
        // give offset 60 for classes 1, 2 and 3, and 12 - 4 gives 8 for class 12.
        EXPECT_EQ(Get32(data, l.nameAt - (l.infoClass == 3 ? 33 : l.infoClass == 2 ? 8 : 4)), 14u) << l.infoClass;
    }
    const Bytes sub = r.QueryDirectory(d, 1, true, Utf16("\\d\\sub")).data();
    EXPECT_EQ(Get32(sub, 56), 0x10u);
    r.Close(d);
}

// The connection ending closes what the server left open, without deleting anything.
TEST_F(Drive, TheConnectionEndingClosesOpenEntries) {
    WriteFile(P("keep"), "k");
    const uint32_t a = r.Open("\\keep");
    // Marks the file for deletion, so its survival below shows that the end of the connection
    // doesn't carry out a pending delete as a close would.
    r.SetInformation(a, 13, Bytes{1});
    r.Open("\\", 1, 0x1);
    EXPECT_EQ(r.manager.drive->getOpenEntryCount(), 2u);
    r.channel.ResetState();
    EXPECT_EQ(r.manager.drive->getOpenEntryCount(), 0u);
    // The id the server gets is the descriptor number itself, which is why fcntl can be asked
    // about it. This has to come before anything else opens a file, as the system may hand out the
    // same number again.
    EXPECT_EQ(fcntl(static_cast<int>(a), F_GETFD), -1) << "the descriptor is closed";
    EXPECT_EQ(ReadFile(P("keep")), "k");
    // The drive comes back with the next announce.
    r.channel.clear();
    ASSERT_TRUE(r.Start());
    EXPECT_NE(r.Open("\\keep"), 0u);
}

// The second argument is the status for an errno with no mapping of its own: EIO gives back
// 0x12345678. ELOOP counts as AccessDenied, the status that the create table expects for links.
TEST(DriveTables, ErrnoToStatus) {
    struct Case {
        int err;
        uint32_t status;
    } cases[] = {
        {EACCES, St::NtStatus::AccessDenied},    {EPERM, St::NtStatus::AccessDenied},
        {EROFS, St::NtStatus::AccessDenied},     {ELOOP, St::NtStatus::AccessDenied},
        {EEXIST, St::NtStatus::ObjectNameCollision}, {EISDIR, St::NtStatus::FileIsADirectory},
        {ENOENT, St::NtStatus::NoSuchFile},      {ENOTDIR, St::NtStatus::NoSuchFile},
        {ENOSPC, St::NtStatus::DiskFull},        {EDQUOT, St::NtStatus::DiskFull},
        {EFBIG, St::NtStatus::DiskFull},         {ENAMETOOLONG, St::NtStatus::ObjectNameInvalid},
        {ENOTEMPTY, St::NtStatus::DirectoryNotEmpty}, {EBADF, St::NtStatus::InvalidHandle},
        {ENOMEM, St::NtStatus::InsufficientResources}, {EMFILE, St::NtStatus::InsufficientResources},
        {EINVAL, St::NtStatus::InvalidParameter}, {EIO, 0x12345678u},
    };
    for (const Case& c : cases) EXPECT_EQ(St::StatusFromErrno(c.err, 0x12345678u), c.status) << c.err;
}

// The matcher's work follows the name: at most one word of state per 32 pattern characters for
// each character of the name, whatever the stars and runs (a matcher that backtracks compares the
// run after a star again from every place in the name).
TEST(DriveTables, WildcardWorkFollowsTheName) {
    const std::string name(255, 'a');
    const std::string run(127, 'a'), any(127, '?');
    const std::string hundred(100, 'a');
    // Every pattern ends in a 'b' that the name doesn't have, so the match fails after the stars
    // and runs have fitted in many places, the worst case for backtracking.
    for (const std::string& pattern : {"*" + run + "b", "*" + any + "b", "*" + hundred + "*" + hundred + "b", "a*" + run + "?b"}) {
        uint64_t steps = 0;
        EXPECT_FALSE(St::MatchWildcard(pattern, name, &steps)) << pattern;
        // One state bit for each pattern prefix, the empty one included, rounded up to whole
        // words. The first pattern has 129 characters: (129 + 1 + 31) / 32 = 5 words, a limit of
        // 255 x 5 = 1275 steps.
        const uint64_t words = (pattern.size() + 1 + 31) / 32;
        EXPECT_LE(steps, name.size() * words) << pattern;
    }
    uint64_t steps = 0;
    EXPECT_TRUE(St::MatchWildcard("*" + run, name, &steps));
    // 128 pattern characters need 129 bits, so the limit is 5 words here too.
    EXPECT_LE(steps, name.size() * 5);
}

// The matcher against a plain table of which pattern prefix matches which name prefix, over many
// small patterns and names (a two-byte character among them).
TEST(DriveTables, WildcardsAgreeWithAPlainMatcher) {
    // Cuts the text into characters, so that '?' counts a two-byte one as a single step. It knows
    // only one- and two-byte sequences, which is enough for the symbols below; a longer one added
    // there would be cut apart.
    auto split = [](const std::string& s) {
        std::vector<std::string> cps;
        for (size_t i = 0; i < s.size();) {
            const size_t n = (static_cast<unsigned char>(s[i]) & 0xE0) == 0xC0 ? 2 : 1;
            cps.push_back(s.substr(i, n));
            i += n;
        }
        return cps;
    };
    auto plain = [&](const std::string& pattern, const std::string& name) {
        // "*.*" can't be left to the table, which would insist on a dot in the name.
        if (pattern == "*" || pattern == "*.*") return true;
        const std::vector<std::string> p = split(pattern), n = split(name);
        // m[i][j] tells whether the first i pattern characters match the first j of the name.
        std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(n.size() + 1, 0));
        m[0][0] = 1;
        for (size_t i = 1; i <= p.size(); ++i) {
            // Only stars match an empty name, so this column stays true just as long as the
            // pattern has nothing but stars.
            m[i][0] = p[i - 1] == "*" && m[i - 1][0];
            for (size_t j = 1; j <= n.size(); ++j) {
                // A star either stands for nothing (the row above) or takes one more character
                // (the column before). Any other symbol uses up one character on both sides.
                if (p[i - 1] == "*") m[i][j] = m[i - 1][j] || m[i][j - 1];
                else m[i][j] = (p[i - 1] == "?" || p[i - 1] == n[j - 1]) && m[i - 1][j - 1];
            }
        }
        return m[p.size()][n.size()] != 0;
    };
    const char* const symbols[] = {"a", "b", ".", "\xc3\xa9", "*", "?"};
    // A fixed seed gives the same 20000 pairs in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // Takes the upper half of the state, because the low bits of such a generator repeat after
        // a short cycle.
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string pattern, name;
        for (uint32_t i = next(7); i > 0; --i) pattern += symbols[next(6)];
        // Names draw from the first four symbols only, so they never hold '*' or '?'; the order of
        // the symbols array matters. They have 0 to 8 characters, patterns 0 to 6, and both may be
        // empty.
        for (uint32_t i = next(9); i > 0; --i) name += symbols[next(4)];
        ASSERT_EQ(St::MatchWildcard(pattern, name), plain(pattern, name)) << pattern << " " << name;
    }
}

TEST(DriveTables, WildcardsAndTimes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "noext", true},  {"*", ".x", true},        {"*.doc", "a.doc", true}, {"*.doc", "a.docx", false},
        {"a?c", "abc", true},    {"a?c", "ac", false},     {"[a]", "[a]", true},     {"[a]", "a", false},
        {"*a*b", "xaxxb", true}, {"*a*b", "xaxxbc", false}, {"?", "\xc3\xa9", true},  {"A", "a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(St::MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    EXPECT_EQ(St::FileTimeFromPosix(0, 0), 116444736000000000ull);
    // One second adds 10000000 steps and 500 nanoseconds add 5.
    EXPECT_EQ(St::FileTimeFromPosix(1, 500), 116444736010000005ull);
    // No write bits in 0444 gives 0x80 + 0x1 = 0x81. The directory with a leading dot gives 0x10 +
    // 0x2 = 0x12, without 0x80.
    EXPECT_EQ(St::FileAttributesOf(S_IFREG | 0444, "f"), 0x81u);
    EXPECT_EQ(St::FileAttributesOf(S_IFDIR | 0755, ".git"), 0x12u);
}
