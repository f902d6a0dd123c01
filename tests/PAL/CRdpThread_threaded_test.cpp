/*
 * Tests a thread base class whose derived classes supply Run. Start launches the body on a new
 * thread, and the object counts as started until Join or Detach, whatever the body has done by
 * then. The two helper classes let a test hold a body inside Run and let it go, through an atomic
 * or through the base's stop flag.
 */
#include "PAL/CRdpThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using RDP::PAL::CRdpThread;

namespace {

class CountingThread : public CRdpThread {
public:
    explicit CountingThread(const char* name) : CRdpThread(name) {}
    std::atomic<int> runs{0};
    // True by default, so the body finishes by itself; a test clears it before Start to keep the
    // body running.
    std::atomic<bool> release{true};
    std::atomic<bool> done{false};
    // Not atomic, as is kernelName: both are written by the new thread and may be read only after
    // Join.
    std::thread::id ranOn;
    char kernelName[16] = {};

protected:
    int Run() override {
        ranOn = std::this_thread::get_id();
        pthread_getname_np(pthread_self(), kernelName, sizeof kernelName);
        ++runs;
        while (!release) CRdpThread::YieldTimeSlice();
        done = true;  // the last touch of the object
        // Join is expected to return 1, not this 7, so its result tells whether a thread was
        // joined and not what the body returned.
        return 7;
    }
};

// Polls its stop flag like a derived body that is asked to end.
class StoppableThread : public CRdpThread {
public:
    StoppableThread() : CRdpThread("stoppable") {}
    void Stop() { setStopFlag(1); }

protected:
    int Run() override {
        while (!getStopFlag()) CRdpThread::YieldTimeSlice();
        return 0;
    }
};

}  // namespace

TEST(CRdpThread, StartRunsTheBodyOnceOnANewThreadUntilJoined) {
    CountingThread t("gfx_loop");
    EXPECT_FALSE(t.isStarted());
    EXPECT_EQ(t.Join(), 0);  // never started
    // Holding the body here guarantees that the second Start meets a running thread.
    t.release = false;
    ASSERT_EQ(t.Start(), 1);
    EXPECT_TRUE(t.isStarted());
    EXPECT_EQ(t.Start(), 0);  // a second Start makes no second thread
    t.release = true;
    EXPECT_EQ(t.Join(), 1);
    EXPECT_EQ(t.Join(), 0);
    EXPECT_FALSE(t.isStarted());
    EXPECT_EQ(t.runs, 1);
    EXPECT_NE(t.ranOn, std::this_thread::get_id());
    EXPECT_STREQ(t.getNameUtf8(), "gfx_loop");
    EXPECT_TRUE(t.getName().IsEqualToUTF8String("gfx_loop"));
    EXPECT_STREQ(t.kernelName, "gfx_loop");

    ASSERT_EQ(t.Start(), 1);  // joined threads may start again
    EXPECT_EQ(t.Join(), 1);
    EXPECT_EQ(t.runs, 2);
}

TEST(CRdpThread, StartedStaysTrueAfterTheBodyReturnedUntilJoined) {
    CountingThread t("short");
    ASSERT_EQ(t.Start(), 1);
    while (t.runs == 0) CRdpThread::YieldTimeSlice();
    // The body needs no further permission to end, yet only Join clears the started state, so
    // Start is still refused.
    EXPECT_TRUE(t.isStarted());
    EXPECT_EQ(t.Start(), 0);
    EXPECT_EQ(t.Join(), 1);
}

TEST(CRdpThread, NamesAreOptionalAndLongOnesAreCutForTheKernel) {
    CountingThread unnamed(nullptr);
    EXPECT_STREQ(unnamed.getNameUtf8(), "");
    EXPECT_EQ(unnamed.getName().Length(), 0u);
    ASSERT_EQ(unnamed.Start(), 1);
    EXPECT_EQ(unnamed.Join(), 1);
    EXPECT_EQ(unnamed.runs, 1);

    CountingThread longName("a_rather_long_loop_name");
    ASSERT_EQ(longName.Start(), 1);
    EXPECT_EQ(longName.Join(), 1);
    EXPECT_STREQ(longName.getNameUtf8(), "a_rather_long_loop_name");
    // Linux limits a thread name to 16 bytes with its terminator, so 15 characters remain, while
    // getNameUtf8 keeps the whole name.
    EXPECT_STREQ(longName.kernelName, "a_rather_long_l");
}

TEST(CRdpThread, DetachForgetsTheThread) {
    CountingThread t("detached");
    EXPECT_EQ(t.Detach(), 0);
    t.release = false;
    ASSERT_EQ(t.Start(), 1);
    EXPECT_EQ(t.Detach(), 1);
    EXPECT_FALSE(t.isStarted());
    EXPECT_EQ(t.Join(), 0);
    // The detached body still uses t, which lives on this stack, so the test must let it finish
    // before returning.
    t.release = true;
    while (!t.done) CRdpThread::YieldTimeSlice();  // after that the detached thread leaves t alone
}

TEST(CRdpThread, StopFlagEndsABodyThatPollsIt) {
    StoppableThread t;
    ASSERT_EQ(t.Start(), 1);
    // The flag may be set before the body first reads it; the loop tests it before yielding, so it
    // ends either way.
    t.Stop();
    EXPECT_EQ(t.Join(), 1);
}
