// What a server may take from the phone through the drive is bounded by the drive, not by the
// server: descriptors for open entries, and disk space for a file's growth.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "VChannel/Device/NtStatus.h"
#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;
namespace St = RDP;

namespace {

// The descriptor limit that leaves exactly `free` descriptors free: numbers in use below it do not
// count (inherited ones may sit anywhere).
rlim_t LimitLeavingFree(int free) {
    std::vector<int> used;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 0;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d)) used.push_back(std::atoi(e->d_name));
    }
    closedir(d);
    std::sort(used.begin(), used.end());
    rlim_t limit = static_cast<rlim_t>(free);
    for (int fd : used) {
        if (static_cast<rlim_t>(fd) < limit) ++limit;
    }
    return limit;
}

// Lowers the process's descriptor limit for a scope.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok = false;

private:
    struct rlimit m_saved;
};

// How many more files the process can open now (at most `most`).
int FilesTheProcessCanOpen(int most) {
    std::vector<int> fds;
    for (int i = 0; i < most; ++i) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    for (int fd : fds) close(fd);
    return static_cast<int>(fds.size());
}

class Limits : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(r.Start()); }
    TempTree tree;
    Rdpdr r{tree.root};
};

}  // namespace

// A server that opens and never closes gets its entries up to the cap, then
// STATUS_INSUFFICIENT_RESOURCES, and the rest of the process still opens files; a close makes room.
TEST_F(Limits, OpenEntriesAreCappedAndTheProcessKeepsDescriptors) {
    std::ofstream(tree.root + "/f") << "f";
    const int kSpare = 16;
    const size_t cap = St::IFileSystem::kMaxOpenEntries;
    // Room for the cap, a few descriptors the drive holds while it resolves a name, and the spare.
    const rlim_t lowered = LimitLeavingFree(static_cast<int>(cap) + 4 + kSpare);
    ASSERT_NE(lowered, 0u) << "no /proc/self/fd";

    // Under the lowered limit only what is recorded here: with no descriptor left, the test's own
    // machinery (and a sanitizer's) could not report.
    std::vector<uint32_t> open;
    std::vector<std::string> wrong;  // refusals that are not the expected ones
    size_t opened = 0, peak = 0;
    int spare = 0;
    uint32_t afterClose = 0xFFFFFFFF, beyondCap = 0xFFFFFFFF;
    {
        DescriptorLimit limit(lowered);
        ASSERT_TRUE(limit.ok);
        for (size_t i = 0; i < cap + 100; ++i) {
            const bool create = i % 2;  // opens of one name, and new names
            const std::string name = create ? "new" + std::to_string(i) : "f";
            const Completion c = r.Create("\\" + name, create ? 2 : 1);
            if (c.status == 0) {
                open.push_back(c.u32());
            } else if (c.status != St::NtStatus::InsufficientResources || c.u32() != 0 || r.lastResult != 1 ||
                       (create && access((tree.root + "/" + name).c_str(), F_OK) == 0)) {
                wrong.push_back(std::to_string(i));
            }
        }
        opened = open.size();
        peak = r.manager.drive->getOpenEntryCount();
        spare = FilesTheProcessCanOpen(kSpare);
        if (!open.empty() && r.Close(open.back()).status == 0) {
            open.pop_back();
            const Completion again = r.Create("\\f", 1);
            afterClose = again.status;
            if (again.status == 0) open.push_back(again.u32());
            const Completion beyond = r.Create("\\f", 1);
            beyondCap = beyond.status;
            if (beyond.status == 0) open.push_back(beyond.u32());
        }
        for (uint32_t id : open) r.Close(id);
    }
    EXPECT_EQ(opened, cap);
    EXPECT_EQ(peak, cap);
    EXPECT_TRUE(wrong.empty()) << "refused otherwise, or made a file, in rounds " << ::testing::PrintToString(wrong);
    EXPECT_EQ(spare, kSpare) << "files the rest of the process could still open";
    EXPECT_EQ(afterClose, 0u) << "a close makes room for the next create";
    EXPECT_EQ(beyondCap, St::NtStatus::InsufficientResources);
    EXPECT_EQ(r.manager.drive->getOpenEntryCount(), 0u);
}

// Growth by a write is held to the free space, as the end-of-file request is: one byte far past
// the end would otherwise make a file of any size.
TEST_F(Limits, AWriteGrowsAFileByNoMoreThanTheFreeSpace) {
    const uint32_t id = r.Open("\\far", 2);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(r.Write(id, Bytes{'a', 'b', 'c'}, 0).status, 0u);
    struct statvfs fs;
    ASSERT_EQ(statvfs(tree.root.c_str(), &fs), 0);
    const uint64_t available = static_cast<uint64_t>(fs.f_frsize) * fs.f_bavail;
    const uint64_t far = std::max<uint64_t>(1ull << 40, available + (1ull << 30));

    const Completion refused = r.Write(id, Bytes{'x'}, far);
    EXPECT_EQ(refused.status, St::NtStatus::DiskFull);
    EXPECT_EQ(refused.u32(), 0u) << "nothing written";
    struct stat64 st;
    ASSERT_EQ(lstat64((tree.root + "/far").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3) << "the file keeps its size";

    // Appends, overwrites and small holes go on.
    EXPECT_EQ(r.Write(id, Bytes{'d', 'e'}, 3).status, 0u);
    EXPECT_EQ(r.Write(id, Bytes{'B'}, 1).status, 0u);
    const Completion hole = r.Write(id, Bytes{'z'}, 4096);
    EXPECT_EQ(hole.status, 0u);
    EXPECT_EQ(hole.u32(), 1u);
    const Completion back = r.Read(id, 5, 0);
    EXPECT_EQ(back.data(), (Bytes{'a', 'B', 'c', 'd', 'e'}));
    ASSERT_EQ(lstat64((tree.root + "/far").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4097);
    r.Close(id);
}

namespace {

// The free space as the drive reads it.
uint64_t FreeSpace(const std::string& path) {
    struct statfs64 fs;
    if (statfs64(path.c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bavail);
}

struct Extent {
    uint64_t size = 0, held = 0;  // apparent size; bytes held on disk
};

Extent ExtentOf(const std::string& path) {
    Extent e;
    struct stat64 st;
    if (lstat64(path.c_str(), &st) == 0) {
        e.size = static_cast<uint64_t>(st.st_size);
        e.held = static_cast<uint64_t>(st.st_blocks) * 512;
    }
    return e;
}

Bytes Size64(uint64_t size) {
    Bytes b;
    Put64(b, size);
    return b;
}

}  // namespace

// Each step of growth may be within the free space while the steps together are not: a sparse step
// leaves the free space as it was. What a file claims beyond the bytes it holds stays within the
// free space, however many end-of-file requests (E) and one-byte writes far past the end (W) it
// takes.
TEST_F(Limits, RepeatedSparseGrowthStaysWithinTheFreeSpace) {
    const uint64_t available = FreeSpace(tree.root);
    ASSERT_GT(available, 0u);
    // Three quarters of the free space a step: one step fits, two do not, even if other work on the
    // machine moves the free space a little meanwhile.
    const uint64_t step = available / 4 * 3;
    const char* sequences[] = {"EEEEEEEE", "WWWW", "EEWEEWEEWEEW"};
    for (const char* sequence : sequences) {
        const std::string name = std::string("grown-") + sequence;
        const uint32_t id = r.Open("\\" + name, 2);
        ASSERT_NE(id, 0u) << sequence;
        unsigned granted = 0;
        std::vector<uint32_t> statuses;
        for (const char* s = sequence; *s; ++s) {
            const uint64_t target = ExtentOf(tree.root + "/" + name).size + step;
            const Completion c = *s == 'E' ? r.SetInformation(id, 20, Size64(target))
                                           : r.Write(id, Bytes{'x'}, target);
            statuses.push_back(c.status);
            if (c.status == 0) ++granted;
        }
        const Extent e = ExtentOf(tree.root + "/" + name);
        const uint64_t claimed = e.size > e.held ? e.size - e.held : 0;
        const uint64_t bound = std::max(available, FreeSpace(tree.root));
        EXPECT_LE(claimed, bound) << sequence << ": " << e.size << " bytes, " << e.held << " held";
        EXPECT_EQ(granted, 1u) << sequence << ": " << ::testing::PrintToString(statuses);
        for (size_t i = 1; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], St::NtStatus::DiskFull) << sequence << i;
        // A shrink always goes through, and makes room to grow again.
        EXPECT_EQ(r.SetInformation(id, 20, Size64(10)).status, 0u) << sequence;
        EXPECT_EQ(r.SetInformation(id, 20, Size64(10 + step)).status, 0u) << sequence;
        r.Close(id);
        unlink((tree.root + "/" + name).c_str());
    }
}

// What the bound leaves alone: a copy that sets the end of file first and fills it in, appends, an
// allocation request of any size (it never lengthens), and a file already claiming more than the
// free space (made so on the phone), which may still be written inside and shrunk.
TEST_F(Limits, GrowthThatFitsGoesOn) {
    const uint64_t available = FreeSpace(tree.root);
    ASSERT_GT(available, 0u);
    const Bytes chunk(64 * 1024, 'c');

    const uint32_t copy = r.Open("\\copy", 2);
    ASSERT_EQ(r.SetInformation(copy, 20, Size64(16 * chunk.size())).status, 0u);
    for (uint64_t at = 0; at < 16 * chunk.size(); at += chunk.size()) {
        const Completion w = r.Write(copy, chunk, at);
        ASSERT_EQ(w.status, 0u) << at;
        ASSERT_EQ(w.u32(), chunk.size());
    }
    for (uint64_t at = 16 * chunk.size(); at < 32 * chunk.size(); at += chunk.size()) {
        ASSERT_EQ(r.Write(copy, chunk, at).status, 0u) << at;
    }
    EXPECT_EQ(ExtentOf(tree.root + "/copy").size, 32 * chunk.size());
    EXPECT_EQ(r.SetInformation(copy, 19, Size64(~0ull >> 1)).status, 0u);
    EXPECT_EQ(ExtentOf(tree.root + "/copy").size, 32 * chunk.size()) << "an allocation size lengthens nothing";
    r.Close(copy);

    const std::string localPath = tree.root + "/local";
    const int fd = open(localPath.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const uint64_t huge = 2 * available + (1ull << 30);
    const bool made = ftruncate64(fd, static_cast<off64_t>(huge)) == 0;
    close(fd);
    if (!made) GTEST_SKIP() << "this file system keeps no file of " << huge << " bytes";
    const uint32_t local = r.Open("\\local");
    ASSERT_NE(local, 0u);
    EXPECT_EQ(r.Write(local, Bytes{'i'}, huge / 2).status, 0u) << "inside the file";
    EXPECT_EQ(r.SetInformation(local, 20, Size64(huge + 1)).status, St::NtStatus::DiskFull);
    EXPECT_EQ(r.SetInformation(local, 20, Size64(huge - (1ull << 30))).status, 0u) << "a shrink";
    EXPECT_EQ(ExtentOf(localPath).size, huge - (1ull << 30));
    r.Close(local);
}

// Files made sparse one after another add up as the steps of one file did: the holes of all of them
// together stay within the free space. A file keeps its claim when closed, and gives it up when it
// is shrunk, deleted or overwritten.
TEST_F(Limits, SparseFilesTogetherStayWithinTheFreeSpace) {
    const uint64_t available = FreeSpace(tree.root);
    ASSERT_GT(available, 0u);
    // Two fit, three do not.
    const uint64_t step = available / 5 * 2;
    const St::CClaimLedger& claims = r.manager.drive->getClaims();
    auto grow = [&](uint32_t id, bool write) {
        return write ? r.Write(id, Bytes{'x'}, step - 1).status : r.SetInformation(id, 20, Size64(step)).status;
    };
    uint32_t ids[4];
    std::vector<uint32_t> first;
    for (int i = 0; i < 4; ++i) {
        ids[i] = r.Open("\\s" + std::to_string(i), 2);
        ASSERT_NE(ids[i], 0u);
        first.push_back(grow(ids[i], i % 2));
    }
    uint64_t claimed = 0;
    for (int i = 0; i < 4; ++i) {
        const Extent e = ExtentOf(tree.root + "/s" + std::to_string(i));
        claimed += e.size > e.held ? e.size - e.held : 0;
    }
    EXPECT_LE(claimed, std::max(available, FreeSpace(tree.root)));
    EXPECT_EQ(first, (std::vector<uint32_t>{0, 0, St::NtStatus::DiskFull, St::NtStatus::DiskFull}));
    EXPECT_EQ(claims.Files(), 2u);

    // Closed, s0 still claims its holes.
    r.Close(ids[0]);
    EXPECT_EQ(grow(ids[2], false), St::NtStatus::DiskFull);
    // Shrunk, s1 claims nothing.
    EXPECT_EQ(r.SetInformation(ids[1], 20, Size64(10)).status, 0u);
    EXPECT_EQ(grow(ids[2], false), 0u);
    EXPECT_EQ(grow(ids[3], true), St::NtStatus::DiskFull);
    // Deleted, s0 claims nothing.
    ids[0] = r.Open("\\s0");
    ASSERT_EQ(r.SetInformation(ids[0], 13, Bytes{1}).status, 0u);
    r.Close(ids[0]);
    EXPECT_EQ(grow(ids[3], true), 0u);
    // Overwritten, s2 claims nothing.
    const Completion over = r.Create("\\s2", 5);
    ASSERT_EQ(over.status, 0u);
    EXPECT_EQ(grow(ids[1], false), 0u);
    EXPECT_EQ(claims.Files(), 2u);
    r.Close(over.u32());
    for (int i = 1; i < 4; ++i) r.Close(ids[i]);
    EXPECT_LE(claims.Total(), available);
}

// Open entries keep their paths: deep paths of long names are held to the drive's path budget, not
// to what the entry cap times the longest path would allow (16 MiB); a close gives its share back.
TEST_F(Limits, OpenEntriesHoldTheirPathsWithinABudget) {
    const std::string name(250, 'd');
    const int kDepth = 64;
    int dir = open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path;
    for (int i = 0; i < kDepth && dir >= 0; ++i) {
        mkdirat(dir, name.c_str(), 0755);
        const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(dir);
        dir = next;
        path += "\\" + name;
    }
    ASSERT_GE(dir, 0);
    close(openat(dir, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    close(dir);
    path += "\\f";

    const size_t perEntry = (kDepth * (name.size() + 32)) + 1 + 32;
    const size_t fit = St::IFileSystem::kMaxHeldPathBytes / perEntry;
    ASSERT_LT(fit, St::IFileSystem::kMaxOpenEntries) << "the entry cap would come first";
    std::vector<uint32_t> open;
    uint32_t refused = 0;
    for (size_t i = 0; i <= fit; ++i) {
        const Completion c = r.Create(path, 1);
        if (c.status != 0) {
            refused = c.status;
            break;
        }
        open.push_back(c.u32());
    }
    EXPECT_EQ(open.size(), fit);
    EXPECT_EQ(refused, St::NtStatus::InsufficientResources);
    EXPECT_LE(r.manager.drive->getHeldPathBytes(), St::IFileSystem::kMaxHeldPathBytes);
    EXPECT_EQ(r.Create("\\x", 2).status, 0u) << "a short path still fits beside them";
    ASSERT_FALSE(open.empty());
    ASSERT_EQ(r.Close(open.back()).status, 0u);
    open.pop_back();
    const Completion again = r.Create(path, 1);
    EXPECT_EQ(again.status, 0u) << "a close gives its share back";
    if (again.status == 0) open.push_back(again.u32());
    for (uint32_t id : open) r.Close(id);
}

// A rename moves an open entry to another path: what it holds follows it, so its close gives back
// what it then holds (the count drifted with every rename, and a rename to a longer name wrapped it
// below zero, refusing every later open).
TEST_F(Limits, ARenamedEntryHoldsItsNewPath) {
    const uint32_t id = r.Create("\\a", 2).u32();
    ASSERT_NE(id, 0u);
    const size_t before = r.manager.drive->getHeldPathBytes();
    ASSERT_EQ(r.Rename(id, "\\" + std::string(200, 'b'), 0).status, 0u);
    EXPECT_EQ(r.manager.drive->getHeldPathBytes(), before + 199);
    ASSERT_EQ(r.Close(id).status, 0u);
    EXPECT_EQ(r.manager.drive->getHeldPathBytes(), 0u);
    EXPECT_EQ(r.Create("\\c", 2).status, 0u);
}
