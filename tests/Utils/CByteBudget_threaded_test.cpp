// The byte budget that channel messages share, and the growing buffers drawn on it: what is taken
// stays under the limit, comes back when a buffer dies on another thread, a taker short of room is
// served by what other threads give back while it waits, and no wait outlasts the session's stop.
#include "Utils/CByteBudget.h"
#include "Utils/CGrowableBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/TestSupport/Eventually.h"

using RDP::Utils::CByteBudget;
using RDP::Utils::CGrowableBuffer;

TEST(CByteBudget, TakesWhatFitsBetweenLeastAndMost) {
    CByteBudget budget(1000, 0);
    EXPECT_EQ(budget.Take(100, 100), 100u);
    EXPECT_EQ(budget.Take(100, 5000), 900u) << "what is left, when the most does not fit";
    EXPECT_EQ(budget.Take(1, 1), 0u) << "full";
    budget.Give(300);
    EXPECT_EQ(budget.Take(400, 400), 0u) << "the least does not fit";
    EXPECT_EQ(budget.Take(0, 10), 0u);
    EXPECT_EQ(budget.Take(2000, 2000), 0u) << "above the limit";
    EXPECT_EQ(budget.getInUse(), 700u);
    EXPECT_EQ(budget.getPeak(), 1000u);
}

TEST(CByteBudget, GrowingBuffersCountWhatTheyReserveUntilDeleted) {
    auto budget = std::make_shared<CByteBudget>(64 * 1024, 0);
    std::unique_ptr<CGrowableBuffer> a(CGrowableBuffer::Create(1 << 20, budget));
    std::vector<unsigned char> chunk(1600, 0x5A);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(a->Append(chunk.data(), chunk.size()), CGrowableBuffer::Result::Ok) << i;
    EXPECT_EQ(budget->getInUse(), a->getCapacity());
    ASSERT_EQ(a->getCapacity(), 32768u) << "4 KiB, then doubled";

    // Short of room for the doubling, the buffer takes what is left rather than refusing.
    std::unique_ptr<CGrowableBuffer> b(CGrowableBuffer::Create(1 << 20, budget));
    ASSERT_EQ(b->Reserve(65536 - 32768 - 4000), CGrowableBuffer::Result::Ok);
    ASSERT_EQ(a->Append(chunk.data(), chunk.size()), CGrowableBuffer::Result::Ok);
    EXPECT_EQ(a->getCapacity(), 32768u + 4000);
    EXPECT_EQ(budget->getInUse(), 65536u);
    ASSERT_EQ(a->Append(chunk.data(), chunk.size()), CGrowableBuffer::Result::Ok);
    EXPECT_EQ(a->Append(chunk.data(), chunk.size()), CGrowableBuffer::Result::NoBudget);
    const size_t size = a->getSize();
    EXPECT_EQ(a->data.remaining(), size) << "a refused append leaves the contents";
    EXPECT_EQ(b->Reserve(2 << 20), CGrowableBuffer::Result::PastLimit);

    // Deleted on another thread (a loop releasing a message): the bytes come back.
    std::thread([&a] { a.reset(); }).join();
    b.reset();
    EXPECT_EQ(budget->getInUse(), 0u);
}

TEST(CByteBudgetThreaded, AWaitingTakerIsServedByWhatAnotherThreadGivesBack) {
    CByteBudget budget(1000, 60 * 1000);  // a deadline far beyond the test
    ASSERT_EQ(budget.Take(1000, 1000), 1000u);
    std::thread giver([&budget] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::yield();
            budget.Give(50);
        }
    });
    EXPECT_EQ(budget.Take(500, 500), 500u);
    giver.join();
    EXPECT_LE(budget.getInUse(), 1000u);
    EXPECT_EQ(budget.getPeak(), 1000u);
}

// The session's stop ends a wait at once, whatever its deadline; until the next Restart nothing waits
// (what fits is still taken), and a growing buffer tells the stop from a full budget.
TEST(CByteBudgetThreaded, AStopEndsTheWaitsUntilRestart) {
    // A wait the stop did not end would last 30 s: far beyond the prompt end checked.
    const unsigned kWaitMs = 30 * 1000;
    const double kPromptSeconds = 5.0;
    using Clock = std::chrono::steady_clock;
    auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto budget = std::make_shared<CByteBudget>(1000, kWaitMs);
    ASSERT_EQ(budget->Take(1000, 1000), 1000u);

    std::atomic<size_t> got{1};
    std::thread taker([&] { got = budget->Take(100, 100); });
    ASSERT_TRUE(qeltest::Eventually([&] { return budget->getWaiting() == 1; }));
    const Clock::time_point stopped = Clock::now();
    budget->Stop();
    taker.join();
    EXPECT_LT(secondsSince(stopped), kPromptSeconds) << "the waiting taker outlived the stop";
    EXPECT_EQ(got.load(), 0u);

    const Clock::time_point later = Clock::now();
    EXPECT_EQ(budget->Take(1, 1), 0u) << "full: refused";
    std::unique_ptr<CGrowableBuffer> message(CGrowableBuffer::Create(1 << 20, budget));
    EXPECT_EQ(message->Reserve(100), CGrowableBuffer::Result::Stopped);
    EXPECT_LT(secondsSince(later), kPromptSeconds) << "a take after the stop waited";
    budget->Give(300);
    EXPECT_EQ(budget->Take(100, 100), 100u) << "what fits is still taken";

    // 800 in use: the next taker of 300 waits again, and is served by what comes back.
    budget->Restart();
    EXPECT_FALSE(budget->isStopped());
    std::thread again([&] { got = budget->Take(300, 300); });
    EXPECT_TRUE(qeltest::Eventually([&] { return budget->getWaiting() == 1; })) << "no wait after Restart";
    budget->Give(100);
    again.join();
    EXPECT_EQ(got.load(), 300u);
}
