/*
 * Checks the building blocks for mutual exclusion: atomic operations on integers and pointers, a
 * mutex wrapper, and a semaphore used as a lock between processes. The first three tests run in
 * one thread and look at return values. The last forks a child that takes the lock, and a pipe
 * orders the two processes so that the parent starts waiting only once the lock is held.
 */
#include "General/PlatformCore/CSection.h"
#include "General/PlatformCore/Interlocked.h"
#include "General/PlatformCore/SharedMutex.h"
#include "General/PlatformCore/TestSemaphore_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Interlocked, Semantics) {
    int i = 5;
    // Exchange and compare-exchange return the value from before the call, increment and decrement
    // the one after it.
    EXPECT_EQ(InterlockedCompareExchange(&i, 9, 4), 5);  // comparand differs: nothing changes
    EXPECT_EQ(i, 5);
    EXPECT_EQ(InterlockedCompareExchange(&i, 9, 5), 5);
    EXPECT_EQ(i, 9);
    EXPECT_EQ(InterlockedExchange(&i, 1), 9);
    EXPECT_EQ(InterlockedDecrement(&i), 0);
    EXPECT_EQ(InterlockedIncrement(&i), 1);
    long l = -1;
    EXPECT_EQ(InterlockedIncrement(&l), 0);
    EXPECT_EQ(InterlockedDecrement(&l), -1);
    EXPECT_EQ(InterlockedCompareExchange(&l, 3L, -1L), -1);
    EXPECT_EQ(l, 3);
    int a = 0, b = 0;
    void* p = &a;
    // The new value comes before the comparand, so this call compares p with &b, finds &a and
    // stores nothing.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &b), &a);
    EXPECT_EQ(p, &a);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &a), &a);
    EXPECT_EQ(p, &b);
}

TEST(CSection, IsNotRecursive) {
    _CSECTION cs;
    EXPECT_EQ(InitCSection(&cs), 0);
    EXPECT_EQ(EnterCSection(&cs), 1);
    EXPECT_EQ(pthread_mutex_trylock(&cs.mutex), EBUSY);  // a second entry would block
    EXPECT_EQ(LeaveCSection(&cs), 1);
    EXPECT_EQ(DeleteCSection(&cs), 0);
}

TEST(SharedMutex, NullSemaphore) {
    EXPECT_EQ(LockSharedMutex(nullptr, 10), -1);
    EXPECT_EQ(UnLockSharedMutex(nullptr), 0);
}

// The lock is held by another process: a bounded wait times out, an unbounded one waits for the
// holder's post.
TEST(SharedMutex, AcrossProcesses) {
    TestSemaphore sem;
    ASSERT_NE(sem.get(), nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int taken = LockSharedMutex(sem.get(), SHARED_MUTEX_INFINITE);
        // The byte is sent after the lock attempt, so the parent cannot get in first.
        const char c = taken == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        // Four times the parent's bounded wait of 100 ms, so that wait ends while the lock is
        // still held.
        usleep(400 * 1000);
        UnLockSharedMutex(sem.get());
        // _exit skips the destructors and exit handlers copied from the parent, which would
        // otherwise run in both processes.
        _exit(taken == 0 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(LockSharedMutex(sem.get(), 100), SHARED_MUTEX_TIMEOUT);
    EXPECT_EQ(errno, ETIMEDOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Allows 10 ms of slack for timer rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
    EXPECT_EQ(LockSharedMutex(sem.get(), SHARED_MUTEX_INFINITE), 0);
    EXPECT_EQ(UnLockSharedMutex(sem.get()), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Each successful take was matched by a post and the timed-out one took nothing, so the count
    // is back at 1.
    EXPECT_EQ(sem.value(), 1);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
