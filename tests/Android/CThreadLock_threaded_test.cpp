// The drawing lock between a drawer that takes it again at once after each unlock and a teardown
// that waits for it until a deadline: the teardown is served first, the Lock calls that come
// meanwhile wait behind it and go on once it is done or has given up, and a refusal says what held it.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Android/CThreadLock.h"

// A teardown's two steps with the test in between: its turn taken ahead of Lock, and its wait for
// the lock afterwards, so that nothing but the turn can keep a Lock out meanwhile.
struct CThreadLockTestAccess {
    static void QueueTeardown(CThreadLock& lock) { lock.QueueTeardown(); }
    static int LockQueued(CThreadLock& lock, CThreadLock::Clock::time_point deadline) {
        return lock.LockQueued(deadline, "cleanUp", nullptr, 0);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// The lock is taken and dropped across threads and loops here, which the analysis cannot follow.
int Take(CThreadLock& lock, const char* holder) QEL_NO_THREAD_SAFETY_ANALYSIS { return lock.LockNamed(holder); }
int Drop(CThreadLock& lock) QEL_NO_THREAD_SAFETY_ANALYSIS { return lock.Unlock(); }
int TakeUnlessCancelled(CThreadLock& lock, const std::atomic<bool>& cancel) QEL_NO_THREAD_SAFETY_ANALYSIS {
    return lock.Lock("the renderer", &cancel);
}

}  // namespace

TEST(CThreadLockThreaded, ATeardownIsServedAheadOfADrawerThatLocksAgainAtOnce) {
    CThreadLock lock;
    std::atomic<bool> stop{false};
    std::atomic<int> holds{0};
    std::thread drawer([&] {
        while (!stop) {
            ASSERT_EQ(Take(lock, "drawer"), 0);
            ++holds;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(Drop(lock), 0);
        }
    });
    while (holds == 0) std::this_thread::yield();
    for (int i = 0; i < 20; ++i) {
        char heldBy[96] = {};
        ASSERT_EQ(lock.LockUntil(Clock::now() + std::chrono::seconds(1), "teardown", heldBy, sizeof heldBy), 0)
            << "round " << i << ": " << heldBy;
        EXPECT_TRUE(lock.HeldByCaller());
        EXPECT_EQ(Drop(lock), 0);
    }
    stop = true;
    drawer.join();
}

// The drawer lets go and takes the lock again at once while a teardown has its turn but has not run
// yet: the lock is free, and only the teardown's turn keeps the drawer out. The teardown then gets
// it, and the drawer after it.
TEST(CThreadLockThreaded, ALockWaitsBehindAQueuedTeardownThoughTheLockIsFree) {
    CThreadLock lock;
    ASSERT_EQ(Take(lock, "drawer"), 0);
    CThreadLockTestAccess::QueueTeardown(lock);
    ASSERT_EQ(Drop(lock), 0);
    // A cancel flag set already: a Lock that has to wait answers ECANCELED instead of waiting.
    const std::atomic<bool> cancelled{true};
    const int early = TakeUnlessCancelled(lock, cancelled);
    if (early == 0) Drop(lock);
    EXPECT_EQ(early, ECANCELED) << "the drawer took the lock ahead of the teardown";

    std::atomic<bool> drawerHolds{false};
    std::thread drawer([&] {
        ASSERT_EQ(Take(lock, "drawer"), 0);
        drawerHolds = true;
        ASSERT_EQ(Drop(lock), 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(drawerHolds) << "the drawer took the lock ahead of the teardown";
    EXPECT_EQ(CThreadLockTestAccess::LockQueued(lock, Clock::now() + std::chrono::seconds(10)), 0);
    EXPECT_FALSE(drawerHolds);
    EXPECT_EQ(Drop(lock), 0);
    drawer.join();
    EXPECT_TRUE(drawerHolds);
}

TEST(CThreadLockThreaded, ATeardownThatGivesUpSaysWhatHeldItAndLetsTheLocksBehindItGoOn) {
    CThreadLock lock;
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        prctl(PR_SET_NAME, "long holder", 0, 0, 0);
        ASSERT_EQ(Take(lock, "lock()"), 0);
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(Drop(lock), 0);
    });
    while (!locked) std::this_thread::yield();

    std::atomic<bool> behindGotIt{false};
    std::thread behind;
    char heldBy[96] = {};
    const auto start = Clock::now();
    std::thread teardown([&] {
        // A Lock that comes while the teardown waits: it waits behind it, then for the holder.
        behind = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(Take(lock, "later"), 0);
            behindGotIt = true;
            ASSERT_EQ(Drop(lock), 0);
        });
        EXPECT_EQ(lock.LockUntil(start + std::chrono::milliseconds(200), "cleanUp", heldBy, sizeof heldBy), ETIMEDOUT);
    });
    teardown.join();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(lock.HeldByCaller());
    const std::string said(heldBy);
    EXPECT_EQ(said.rfind("lock() on thread \"long holder\", held for ", 0), 0u) << said;
    EXPECT_FALSE(behindGotIt) << "the holder still holds it";
    release = true;
    holder.join();
    behind.join();
    EXPECT_TRUE(behindGotIt);
    // Free again: a teardown takes it at once.
    EXPECT_EQ(lock.LockUntil(Clock::now(), "cleanUp"), 0);
    EXPECT_EQ(Drop(lock), 0);
}

// The holder itself is about to wait for what the waiting teardown holds: the teardown gives way at
// once, saying so, instead of at its deadline.
TEST(CThreadLockThreaded, AWaitingTeardownGivesWayWhenTheHolderWaitsForIt) {
    CThreadLock lock;
    std::atomic<bool> locked{false}, answered{false};
    int result = -1;
    char heldBy[96] = {};
    std::thread holder([&] {
        prctl(PR_SET_NAME, "holder", 0, 0, 0);
        ASSERT_EQ(Take(lock, "lock()"), 0);
        locked = true;
        // Until the teardown waits: it gives way only to a holder that waits for it.
        while (!answered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lock.GiveWayToHolder(true);
        }
        lock.GiveWayToHolder(false);
        ASSERT_EQ(Drop(lock), 0);
    });
    while (!locked) std::this_thread::yield();
    const auto start = Clock::now();
    result = lock.LockUntil(start + std::chrono::seconds(30), "cleanUp", heldBy, sizeof heldBy);
    answered = true;
    holder.join();
    EXPECT_EQ(result, EBUSY);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << "it waited for its deadline";
    EXPECT_EQ(std::string(heldBy).rfind("lock() on thread \"holder\", held for ", 0), 0u) << heldBy;
    EXPECT_NE(std::string(heldBy).find(", and that thread waits for this call"), std::string::npos) << heldBy;
    // Given way no longer: a teardown takes the free lock.
    EXPECT_EQ(lock.LockUntil(Clock::now() + std::chrono::seconds(1), "cleanUp"), 0);
    EXPECT_EQ(Drop(lock), 0);
}

// The renderer waits for the Java side's hold, but not once its session has ended: the cancel flag
// and a wake end its wait without the lock, and a later Lock still gets it.
TEST(CThreadLockThreaded, ALockWaitingWithACancelFlagGivesUpWhenWoken) {
    CThreadLock lock;
    ASSERT_EQ(Take(lock, "lock()"), 0);
    std::atomic<bool> cancel{false};
    std::atomic<int> result{-1};
    std::thread renderer([&] {
        result = TakeUnlessCancelled(lock, cancel);
        if (result == 0) Drop(lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1) << "the renderer waits while the lock is held";
    cancel = true;
    lock.WakeWaiters();
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (result == -1 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(result.load(), ECANCELED) << "still waiting for the holder";
    EXPECT_TRUE(lock.HeldByCaller());
    EXPECT_EQ(Drop(lock), 0);
    renderer.join();
    EXPECT_EQ(TakeUnlessCancelled(lock, cancel), 0) << "a free lock is taken whatever the flag";
    EXPECT_EQ(Drop(lock), 0);
}
