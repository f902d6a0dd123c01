#include "Utils/CRdpBufferPool.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpInvariant.h"
#include "Utils/CPooledBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace RDP::Utils;

namespace {

// Exposes eviction, which the pool runs under its own lock.
struct EvictingPool : CRdpBufferPool {
    using CRdpBufferPool::CRdpBufferPool;
    unsigned Evict(unsigned bytes) {
        RDP::PAL::CRdpAutoLock lock(getMutex());
        return MakeSpaceForBuffer_unlocked(bytes);
    }
};

unsigned Capacity(IPoolableRdpBuffer* b) { return static_cast<CPooledBuffer*>(b)->getCapacity(); }
size_t Usable(IPoolableRdpBuffer* b) { return b->data.remaining(); }

}  // namespace

TEST(CRdpBufferPool, HandsOutExactRangesWithinTheBudget) {
    CRdpBufferPool pool(0x1000);
    IPoolableRdpBuffer* a = pool.GetBuffer(0x800);
    IPoolableRdpBuffer* b = pool.GetBuffer(0x800);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->pool, &pool);
    EXPECT_EQ(Usable(a), 0x800u);
    std::memset(a->data.out_ptr(), 0xAB, Usable(a));  // the whole range is writable (ASan checks)
    EXPECT_EQ(pool.getAllocatedBytes(), 0x1000u);
    EXPECT_EQ(pool.getInUseCount(), 2u);

    pool.ReleaseBuffer(b);
    IPoolableRdpBuffer* small = pool.GetBuffer(100);  // reuses b, range cut to the request
    EXPECT_EQ(small, b);
    EXPECT_EQ(Usable(small), 100u);
    EXPECT_EQ(Capacity(small), 0x800u);
    EXPECT_EQ(pool.getAllocatedBytes(), 0x1000u);
    IPoolableRdpBuffer::Release(a);
    IPoolableRdpBuffer::Release(small);
    EXPECT_EQ(pool.getFreeCount(), 2u);
    EXPECT_EQ(pool.getInUseCount(), 0u);
}

TEST(CRdpBufferPool, BestFitPrefersTheSmallestSurplusThenTheMostRecentlyReleased) {
    CRdpBufferPool pool(0x10000);
    IPoolableRdpBuffer* older1024 = pool.GetBuffer(1024);
    IPoolableRdpBuffer* newer1024 = pool.GetBuffer(1024);
    IPoolableRdpBuffer* big = pool.GetBuffer(4096);
    pool.ReleaseBuffer(older1024);
    pool.ReleaseBuffer(newer1024);
    pool.ReleaseBuffer(big);  // free list front to back: 4096, 1024 (newer), 1024 (older)

    EXPECT_EQ(pool.GetBuffer(1000), newer1024);
    EXPECT_EQ(pool.GetBuffer(4096), big);
    IPoolableRdpBuffer* fresh = pool.GetBuffer(5000);  // nothing fits, room in the budget
    EXPECT_NE(fresh, older1024);
    EXPECT_EQ(Capacity(fresh), 5000u);
    EXPECT_EQ(pool.getFreeCount(), 1u);
    EXPECT_EQ(pool.getAllocatedBytes(), 1024u * 2 + 4096 + 5000);
    for (IPoolableRdpBuffer* b : {newer1024, big, fresh}) pool.ReleaseBuffer(b);
}

TEST(CRdpBufferPool, ReleasedBufferGoesToTheFrontAndIsReusedFirst) {
    CRdpBufferPool pool(0x1000);
    IPoolableRdpBuffer* a = pool.GetBuffer(256);
    IPoolableRdpBuffer* b = pool.GetBuffer(256);
    pool.ReleaseBuffer(a);
    pool.ReleaseBuffer(b);
    EXPECT_EQ(pool.GetBuffer(256), b);
    EXPECT_EQ(pool.GetBuffer(256), a);
    pool.ReleaseBuffer(a);
    pool.ReleaseBuffer(b);
}

// A release twice or to the wrong pool is a bug of the caller: it stops sanitizer and debug builds,
// and release builds keep the lists intact.
TEST(CRdpBufferPool, BadReleasesAreCaught) {
    CRdpBufferPool pool(0x1000), other(0x1000);
    pool.ReleaseBuffer(nullptr);
    IPoolableRdpBuffer* a = pool.GetBuffer(64);
    pool.ReleaseBuffer(a);
    IPoolableRdpBuffer* foreign = other.GetBuffer(64);
#if QEL_INVARIANTS_ABORT
    EXPECT_DEATH(pool.ReleaseBuffer(a), "buffer released twice");
    EXPECT_DEATH(pool.ReleaseBuffer(foreign), "does not belong");
    other.ReleaseBuffer(foreign);
#else
    pool.ReleaseBuffer(a);
    EXPECT_EQ(pool.getFreeCount(), 1u);
    EXPECT_EQ(pool.getInUseCount(), 0u);
    pool.ReleaseBuffer(foreign);  // goes back where it belongs
    EXPECT_EQ(other.getFreeCount(), 1u);
    EXPECT_EQ(pool.getFreeCount(), 1u);
#endif
}

TEST(CRdpBufferPool, RequestAboveTheBudgetGetsAOneOffBuffer) {
    CRdpBufferPool pool(0x50000);
    IPoolableRdpBuffer* oneOff = pool.GetBuffer(0x50001);
    ASSERT_NE(oneOff, nullptr);
    EXPECT_EQ(oneOff->pool, nullptr);
    EXPECT_EQ(Usable(oneOff), 0x50001u);
    oneOff->data.out_ptr()[0x50000] = 1;
    EXPECT_EQ(pool.getAllocatedBytes(), 0u);
    EXPECT_EQ(pool.getInUseCount(), 0u);
    IPoolableRdpBuffer::Release(oneOff);  // deletes it
}

TEST(CRdpBufferPool, SizesAboveTheCapAreRefused) {
    CRdpBufferPool small(0x40000);
    EXPECT_EQ(small.GetBuffer(CRdpBufferPool::kMaxBufferSize + 1), nullptr);
    EXPECT_EQ(small.GetBuffer(0xFFFFFFFFu), nullptr);
    IPoolableRdpBuffer* atCap = small.GetBuffer(CRdpBufferPool::kMaxBufferSize);
    ASSERT_NE(atCap, nullptr);
    IPoolableRdpBuffer::Release(atCap);

    // The cap holds for pooled requests too, whatever the budget.
    CRdpBufferPool huge(0xFFFFFFFFu);
    EXPECT_EQ(huge.GetBuffer(CRdpBufferPool::kMaxBufferSize + 1), nullptr);
    EXPECT_EQ(huge.getAllocatedBytes(), 0u);
}

TEST(CRdpBufferPool, FullBudgetOfIdleBuffersIsEvictedAtOnce) {
    CRdpBufferPool pool(0x1000);
    IPoolableRdpBuffer* b[4];
    for (auto& x : b) x = pool.GetBuffer(0x400);
    for (auto& x : b) pool.ReleaseBuffer(x);  // front to back: b3 b2 b1 b0
    IPoolableRdpBuffer* wide = pool.GetBuffer(0x800);  // nothing in use, so no wait
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->pool, &pool);
    EXPECT_EQ(pool.getAllocatedBytes(), 0x1000u);
    EXPECT_EQ(pool.getFreeCount(), 2u);
    // The least recently released went; the newest are still there.
    EXPECT_EQ(pool.GetBuffer(0x400), b[3]);
    EXPECT_EQ(pool.GetBuffer(0x400), b[2]);
    pool.DeallocBuffers();
    EXPECT_EQ(pool.getAllocatedBytes(), 0u);
    EXPECT_EQ(pool.getInUseCount(), 0u);
}

TEST(CRdpBufferPool, MakeSpaceEvictsFromTheLeastRecentlyReleased) {
    EvictingPool pool(0x10000);
    IPoolableRdpBuffer* a = pool.GetBuffer(100);
    IPoolableRdpBuffer* b = pool.GetBuffer(200);
    IPoolableRdpBuffer* c = pool.GetBuffer(300);
    EXPECT_EQ(pool.Evict(50), 0u);  // nothing free
    pool.ReleaseBuffer(a);
    pool.ReleaseBuffer(b);
    pool.ReleaseBuffer(c);  // front to back: c b a
    EXPECT_EQ(pool.Evict(0), 0u);
    EXPECT_EQ(pool.Evict(150), 300u);  // a (100) is not enough, b goes too
    EXPECT_EQ(pool.getFreeCount(), 1u);
    EXPECT_EQ(pool.getAllocatedBytes(), 300u);
    EXPECT_EQ(pool.Evict(10000), 300u);  // stops when the free list is empty
    EXPECT_EQ(pool.getAllocatedBytes(), 0u);
}

TEST(CRdpBufferPool, DefaultWaitsAreTheProductionOnes) {
    CRdpBufferPool::WaitTimes waits;
    EXPECT_EQ(waits.firstMs, 500u);
    EXPECT_EQ(waits.totalMs, 2000u);
    EXPECT_EQ(waits.retryMs, 250u);
}
