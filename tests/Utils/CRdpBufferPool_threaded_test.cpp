/*
 * Runs the pool when its budget is used up. A request that finds no fitting buffer waits for a
 * release, then evicts idle buffers of other sizes, and in the end gets a buffer that belongs to
 * no pool. Short() cuts the waits to milliseconds. Elapsed times are checked against lower bounds,
 * or one very wide upper bound, so a slow machine does not fail the tests.
 */
#include "Utils/CRdpBufferPool.h"

#include "PAL/RdpTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace RDP::Utils;

namespace {
CRdpBufferPool::WaitTimes Short() {
    CRdpBufferPool::WaitTimes w;
    w.firstMs = 10;
    w.totalMs = 40;
    w.retryMs = 5;
    return w;
}
}  // namespace

TEST(CRdpBufferPoolThreaded, ExhaustedBudgetWaitsTheTotalThenFallsBackToAOneOffBuffer) {
    CRdpBufferPool pool(0x1000, Short());
    // This one buffer takes the whole 0x1000 budget and stays in use, so the next request finds
    // nothing to reuse and nothing to evict.
    IPoolableRdpBuffer* held = pool.GetBuffer(0x1000);
    const uint64_t start = GetTimeInMilliseconds();
    IPoolableRdpBuffer* extra = pool.GetBuffer(0x100);
    const uint64_t waited = GetTimeInMilliseconds() - start;
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->pool, nullptr);
    EXPECT_EQ(extra->data.remaining(), 0x100u);
    EXPECT_GE(waited, 40u);
    EXPECT_EQ(pool.getAllocatedBytes(), 0x1000u);  // one-off buffers are not counted
    IPoolableRdpBuffer::Release(extra);
    IPoolableRdpBuffer::Release(held);
}

TEST(CRdpBufferPoolThreaded, AfterTheFirstWaitFreeBuffersOfOtherSizesAreEvicted) {
    CRdpBufferPool pool(0x1000, Short());
    ASSERT_NE(pool.GetBuffer(0x400), nullptr);  // stays in use
    IPoolableRdpBuffer* idle[3];
    // Together with the buffer in use these fill the budget: 4 * 0x400 = 0x1000. They are all
    // taken before the first release, since otherwise the loop would get the same buffer back.
    for (auto& b : idle) b = pool.GetBuffer(0x400);
    for (auto& b : idle) pool.ReleaseBuffer(b);  // front to back: idle2 idle1 idle0
    const uint64_t start = GetTimeInMilliseconds();
    IPoolableRdpBuffer* wide = pool.GetBuffer(0x600);  // no free buffer fits, and one is in use
    EXPECT_GE(GetTimeInMilliseconds() - start, 10u);   // a release was waited for first
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->pool, &pool);
    // One eviction would leave 0xC00, and 0xC00 + 0x600 exceeds 0x1000. Two leave 0x800, which
    // gives 0xE00 with the new buffer.
    EXPECT_EQ(pool.getFreeCount(), 1u);  // the two least recently released made room
    EXPECT_EQ(pool.getAllocatedBytes(), 0x400u * 2 + 0x600u);
    EXPECT_EQ(pool.GetBuffer(0x400), idle[2]);
    pool.DeallocBuffers();
}

TEST(CRdpBufferPoolThreaded, AReleaseEndsTheWaitAndTheReleasedBufferIsTaken) {
    CRdpBufferPool::WaitTimes slow;
    slow.firstMs = 10000;  // far longer than the test: only the release can end the wait
    slow.totalMs = 20000;
    CRdpBufferPool pool(0x1000, slow);
    IPoolableRdpBuffer* held = pool.GetBuffer(0x1000);
    std::atomic<IPoolableRdpBuffer*> got{nullptr};
    const uint64_t start = GetTimeInMilliseconds();
    std::thread taker([&] { got = pool.GetBuffer(0x800); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), nullptr);
    pool.ReleaseBuffer(held);
    taker.join();
    EXPECT_EQ(got.load(), held);
    EXPECT_LT(GetTimeInMilliseconds() - start, 10000u);
    EXPECT_EQ(got.load()->data.remaining(), 0x800u);
    pool.ReleaseBuffer(got.load());
}

TEST(CRdpBufferPoolThreaded, ConcurrentReleasesKeepTheBooksStraight) {
    CRdpBufferPool pool(0x4000, Short());
    auto worker = [&](unsigned size) {
        for (int i = 0; i < 2000; ++i) {
            IPoolableRdpBuffer* b = pool.GetBuffer(size);
            if (!b) continue;
            b->data.out_ptr()[0] = 1;
            // Release suits both outcomes of GetBuffer: a pooled buffer goes back to its pool, a
            // one-off buffer is deleted.
            IPoolableRdpBuffer::Release(b);
        }
    };
    std::thread t1(worker, 0x100), t2(worker, 0x300), t3(worker, 0x1000);
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(pool.getInUseCount(), 0u);
    EXPECT_LE(pool.getAllocatedBytes(), 0x4000u);
}
