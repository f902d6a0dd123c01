// The drive checks a name and then opens it. Another thread swaps that name, atomically and over and
// over, with a symbolic link to a file outside the root, while the server creates, truncates and
// writes it: whatever the timing, the file outside never changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;

namespace {

// Keeps the calling thread on one CPU for a scope.
class PinnedTo {
public:
    explicit PinnedTo(int cpu) {
        m_saved = sched_getaffinity(0, sizeof m_old, &m_old) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~PinnedTo() {
        if (m_saved) sched_setaffinity(0, sizeof m_old, &m_old);
    }

private:
    cpu_set_t m_old;
    bool m_saved = false;
};

}  // namespace

TEST(LeafRace, ALinkSwappedInAfterTheCheckIsNeverOpened) {
    TempTree tree;
    std::ofstream(tree.outside + "/secret") << "secret";
    std::ofstream(tree.root + "/victim") << "victim";
    ASSERT_EQ(symlink((tree.outside + "/secret").c_str(), (tree.root + "/decoy").c_str()), 0);
    const int rootFd = open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
    if (renameat2(rootFd, "victim", rootFd, "decoy", RENAME_EXCHANGE) != 0) {
        close(rootFd);
        GTEST_SKIP() << "no atomic exchange of names here (errno " << errno << ")";
    }
    Rdpdr r(tree.root);
    ASSERT_TRUE(r.Start());
    r.channel.keepLastOnly = true;
    const auto outsideBefore = Snapshot(tree.outside);

    // The two threads on CPUs of their own: sharing one, the swap would almost never fall between
    // the drive's check and its open, and the test would prove little.
    cpu_set_t allowed;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
        }
    }
    const bool pin = cpus.size() == 2;

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::unique_ptr<PinnedTo> pinned(pin ? new PinnedTo(cpus[1]) : nullptr);
        while (!stop.load(std::memory_order_relaxed)) renameat2(rootFd, "victim", rootFd, "decoy", RENAME_EXCHANGE);
    });
    int opened = 0;
    {
        std::unique_ptr<PinnedTo> pinned(pin ? new PinnedTo(cpus[0]) : nullptr);
        // Supersede, overwrite and overwrite-if truncate at the open; every open is then written.
        const uint32_t dispositions[] = {0, 1, 4, 5};
        const Bytes payload{'c', 'h', 'a', 'n', 'g', 'e', 'd'};
        // Without the no-follow open, the file outside changed within 0.2 s in every one of 120
        // runs (host under ASan and TSan, and qemu, on a loaded machine): 2 s is ample, and short.
        const int kMaxRounds = 200000;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (int i = 0; i < kMaxRounds && std::chrono::steady_clock::now() < deadline; ++i) {
            const Completion c = r.Create("\\victim", dispositions[i % 4], 0x40);
            if (c.status != 0) continue;
            ++opened;
            r.Write(c.u32(), payload, 0);
            r.Close(c.u32());
        }
    }
    stop = true;
    swapper.join();
    close(rootFd);

    EXPECT_GT(opened, 0) << "the name was never a plain file when checked";
    EXPECT_EQ(ReadFile(tree.outside + "/secret"), "secret");
    EXPECT_EQ(Snapshot(tree.outside), outsideBefore);
    EXPECT_EQ(r.manager.drive->getOpenEntryCount(), 0u);
}
