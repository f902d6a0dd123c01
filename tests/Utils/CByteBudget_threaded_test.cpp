// The byte budget that channel messages share, and the growing buffers drawn on it: what is taken
// stays under the limit, comes back when a buffer dies on another thread, and a taker short of
// room is served by what other threads give back while it waits.
#include "Utils/CByteBudget.h"
#include "Utils/CGrowableBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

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
