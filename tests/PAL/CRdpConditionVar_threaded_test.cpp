/*
 * Exercises a condition variable that is tied to one mutex when it is built. Callers hold that
 * mutex around Wait and re-test their own predicate in a loop, while the signalling side changes
 * the predicate under the same mutex. The deadline arithmetic is checked separately with fixed
 * times, so those cases need no waiting.
 */
#include "PAL/CRdpConditionVar.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/CRdpMutex.h"
#include "PAL/RdpTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using RDP::PAL::CRdpAutoLock;
using RDP::PAL::CRdpConditionVar;
using RDP::PAL::CRdpMutex;

TEST(CRdpConditionVar, TimedWaitEndsAfterItsTimeWithoutASignal) {
    CRdpMutex mutex;
    CRdpConditionVar cond(mutex);
    CRdpAutoLock lock(mutex);
    const uint64_t start = GetTimeInMilliseconds();
    int waits = 0;
    // Re-checked in a loop like every caller does; a wait that ended early would spin here many times.
    do {
        cond.Wait(20);
        ++waits;
    } while (GetTimeInMilliseconds() - start < 20);
    // A few rounds are allowed because a wait may wake spuriously or end just before the
    // millisecond clock shows 20 elapsed.
    EXPECT_LE(waits, 3);
    EXPECT_LT(GetTimeInMilliseconds() - start, 2000u);
}

TEST(CRdpConditionVar, DeadlineCarriesMillisecondsIntoSeconds) {
    struct Case {
        long nowSec, nowNsec;
        unsigned ms;
        long sec, nsec;
    } cases[] = {
        {100, 600000000, 1500, 102, 100000000},
        {100, 0, 20, 100, 20000000},
        {100, 999999999, 1, 101, 999999},
        {100, 800000000, 0xFFFFFFFEu, 100 + 4294967 + 1, 94000000},
    };
    for (const Case& c : cases) {
        timespec now;
        now.tv_sec = c.nowSec;
        now.tv_nsec = c.nowNsec;
        timespec d = CRdpConditionVar::DeadlineAfter(now, c.ms);
        EXPECT_EQ(d.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(d.tv_nsec, c.nsec) << c.ms;
    }
}

TEST(CRdpConditionVar, UnlimitedWaitsLastUntilSignalled) {
    // Both 0 and kInfinite mean no time limit, so 0 is not a poll.
    for (unsigned ms : {0u, CRdpConditionVar::kInfinite}) {
        CRdpMutex mutex;
        CRdpConditionVar cond(mutex);
        bool flag = false;
        std::atomic<bool> woke{false};
        std::thread waiter([&] {
            CRdpAutoLock lock(mutex);
            while (!flag) cond.Wait(ms);
            woke = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(woke) << "Wait(" << ms << ") returned without a signal";
        {
            // The waiter holds the mutex from testing flag until it is inside Wait, so changing
            // flag under the mutex keeps the signal from falling between the two and being lost.
            CRdpAutoLock lock(mutex);
            flag = true;
            cond.Signal();
        }
        waiter.join();
        EXPECT_TRUE(woke);
    }
}

TEST(CRdpConditionVar, SignalAllWakesEveryWaiter) {
    CRdpMutex mutex;
    CRdpConditionVar cond(mutex);
    bool go = false;
    std::atomic<int> woke{0};
    std::thread waiters[3];
    for (auto& t : waiters)
        t = std::thread([&] {
            CRdpAutoLock lock(mutex);
            while (!go) cond.Wait(0);
            ++woke;
        });
    {
        CRdpAutoLock lock(mutex);
        go = true;
        // A waiter that locks the mutex only after this call finds go already true and never
        // waits, so the result does not depend on all three having gone to sleep.
        cond.SignalAll();
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke, 3);
}

TEST(CRdpConditionVar, DestroyedConditionReturnsAtOnce) {
    CRdpMutex mutex;
    CRdpConditionVar cond(mutex);
    EXPECT_FALSE(cond.isDestroyed());
    cond.Destroy();
    EXPECT_TRUE(cond.isDestroyed());
    // Signalling after Destroy must be harmless, although no waiter can exist.
    cond.Signal();
    cond.SignalAll();
    CRdpAutoLock lock(mutex);
    cond.Wait(0);  // would block for ever on a live condition
    cond.Wait(CRdpConditionVar::kInfinite);
    cond.Wait(5000);
    cond.Destroy();  // and again, then once more by the destructor
}
