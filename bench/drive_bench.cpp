// The redirected drive's throughput through the channel against the local disk's own in the same
// run: a large file written and read back in the request sizes servers use, and the listing of a
// directory of 10,000 entries one request per entry (as the protocol asks), against readdir+stat.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/VChannel/RdpdrHarness.h"

namespace {

using namespace rdpdrtest;

// A pass makes 64 MiB / 64 KiB = 1024 requests. The size must stay a multiple of the chunk, or the
// last request would run past kFileBytes while the throughput still counted only kFileBytes.
const size_t kFileBytes = 64u << 20;
const uint32_t kChunk = 64u << 10;
const int kEntries = 10000;

// The order of the members matters: r is built from tree.root, so tree has to come first, and
// being destroyed in reverse order, r is gone before tree.
struct Fixture {
    TempTree tree;
    Rdpdr r{tree.root};
    Fixture() {
        // Set ahead of Start, so the flag already holds for anything Start puts through the
        // channel.
        r.channel.keepLastOnly = true;
        r.Start();
    }
};

void BM_DriveWrite(benchmark::State& state) {
    Fixture f;
    const Bytes chunk(kChunk, 0x5A);
    for (auto _ : state) {
        // Open and Close sit inside the timed loop, so their cost is spread over the 1024 writes
        // between them.
        const uint32_t id = f.r.Open("\\big.bin", 5);
        for (size_t at = 0; at < kFileBytes; at += kChunk) f.r.Write(id, chunk, at);
        f.r.Close(id);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_DriveRead(benchmark::State& state) {
    Fixture f;
    const Bytes chunk(kChunk, 0x5A);
    // The file is filled before the timed loop, so the writes don't count towards the read figure.
    const uint32_t w = f.r.Open("\\big.bin", 5);
    for (size_t at = 0; at < kFileBytes; at += kChunk) f.r.Write(w, chunk, at);
    f.r.Close(w);
    for (auto _ : state) {
        const uint32_t id = f.r.Open("\\big.bin");
        for (size_t at = 0; at < kFileBytes; at += kChunk) f.r.Read(id, kChunk, at);
        f.r.Close(id);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

// The baseline uses the same sizes and offsets as the drive's row. Nothing calls fsync, so the
// time covers handing the data to the kernel, not its arrival on the disk.
void BM_DiskWrite(benchmark::State& state) {
    TempTree tree;
    const std::string path = tree.root + "/big.bin";
    std::vector<unsigned char> chunk(kChunk, 0x5A);
    for (auto _ : state) {
        // O_TRUNC empties the file on each pass, so every iteration grows it from nothing again.
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        for (size_t at = 0; at < kFileBytes; at += kChunk) benchmark::DoNotOptimize(pwrite(fd, chunk.data(), kChunk, at));
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void BM_DiskRead(benchmark::State& state) {
    TempTree tree;
    const std::string path = tree.root + "/big.bin";
    std::vector<unsigned char> chunk(kChunk, 0x5A);
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    for (size_t at = 0; at < kFileBytes; at += kChunk) benchmark::DoNotOptimize(pwrite(fd, chunk.data(), kChunk, at));
    close(fd);
    for (auto _ : state) {
        fd = open(path.c_str(), O_RDONLY);
        for (size_t at = 0; at < kFileBytes; at += kChunk) benchmark::DoNotOptimize(pread(fd, chunk.data(), kChunk, at));
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileBytes);
}

void MakeEntries(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < kEntries; ++i) close(open((dir + "/entry-" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644));
}

void BM_DriveListing10000(benchmark::State& state) {
    Fixture f;
    MakeEntries(f.tree.root + "/many");
    size_t listed = 0;
    for (auto _ : state) {
        const uint32_t id = f.r.Open("\\many", 1, 0x1);
        // The first query carries the pattern, the later ones an empty one. The loop ends on the
        // first non-zero status, so 10,000 entries take 10,001 queries.
        Completion c = f.r.QueryDirectory(id, 3, true, Utf16("\\many\\*"));
        listed = 0;
        while (c.status == 0) {
            ++listed;
            c = f.r.QueryDirectory(id, 3, false, Bytes());
        }
        f.r.Close(id);
    }
    // listed restarts on each pass, so this checks the last one. Counting "." and ".." would give
    // 10,002 and fail the row.
    if (listed != kEntries) state.SkipWithError("not every entry listed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}

void BM_DiskListing10000(benchmark::State& state) {
    TempTree tree;
    MakeEntries(tree.root + "/many");
    for (auto _ : state) {
        DIR* d = opendir((tree.root + "/many").c_str());
        // readdir also returns "." and "..", so the loop makes 10,002 stats, though 10,000 items
        // are reported.
        struct stat st;
        while (struct dirent* e = readdir(d)) benchmark::DoNotOptimize(fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW));
        closedir(d);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntries);
}

}  // namespace

// Each disk row is registered just before its drive counterpart, so the two print next to each
// other.
BENCHMARK(BM_DiskWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriveWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriveRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiskListing10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriveListing10000)->Unit(benchmark::kMillisecond);
