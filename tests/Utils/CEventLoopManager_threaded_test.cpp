#include "Utils/CEventLoopManager.h"

#include "EventLoopTestSupport.h"
#include "Utils/CEventLoop.h"

#include <gtest/gtest.h>

using namespace RDP::Utils;
using namespace qeltest;
using Tags = std::vector<uint32_t>;

TEST(CEventLoopManager, RunsLoopsTogetherAndClearAllFinishesTheirWork) {
    RecordingPool pool;
    RecordingHandler gfx, clip;
    CEventLoopManager manager;
    CEventLoop* gfxLoop = manager.CreateEventLoop(12, "gfx_loop", gfx);
    CEventLoop* clipLoop = manager.CreateEventLoop(10, "clipboard_loop", clip);
    ASSERT_NE(gfxLoop, nullptr);
    ASSERT_NE(clipLoop, nullptr);
    EXPECT_EQ(gfx.getEventLoop(), gfxLoop);
    EXPECT_EQ(clip.getEventLoop(), clipLoop);
    EXPECT_STREQ(gfxLoop->getNameUtf8(), "gfx_loop");
    EXPECT_FALSE(gfxLoop->isRunning());  // created, not started

    manager.StartAll();
    gfx.Close();
    for (uint32_t i = 1; i <= 3; ++i) {
        CRdpEventMsg a = Work(pool, i), b = Work(pool, 100 + i);
        ASSERT_EQ(gfx.PushEvent(a), 1);
        ASSERT_EQ(clip.PushEvent(b), 1);
    }
    manager.PauseAll();
    gfx.Open();
    manager.WaitUntilAllEventsProcessed();  // drains while paused
    EXPECT_EQ(gfx.handled(), (Tags{1, 2, 3}));
    EXPECT_EQ(clip.handled(), (Tags{101, 102, 103}));
    manager.ResumeAll();

    gfx.Close();
    CRdpEventMsg last = Work(pool, 4);
    ASSERT_EQ(gfx.PushEvent(last), 1);
    ASSERT_TRUE(Eventually([&] { return gfx.entered().size() == 4; }));
    gfx.Open();
    manager.ClearAll();
    EXPECT_EQ(manager.getCount(), 0u);
    EXPECT_EQ(gfx.handled(), (Tags{1, 2, 3, 4}));
    EXPECT_EQ(gfx.getEventLoop(), nullptr);
    EXPECT_EQ(clip.getEventLoop(), nullptr);
    EXPECT_EQ(pool.released().size(), 7u);

    // Handlers left without a loop work inline on the caller's thread.
    CRdpEventMsg after = Work(pool, 5);
    EXPECT_EQ(gfx.PushEvent(after), 1);
    EXPECT_EQ(gfx.threads().back(), std::this_thread::get_id());
    manager.ClearAll();  // nothing left: harmless
}

TEST(CEventLoopManager, ClearAllDeletesLoopsThatNeverStarted) {
    RecordingPool pool;
    RecordingHandler h;
    CEventLoopManager manager;
    manager.CreateEventLoop(4, "rdpsnd_loop", h);
    CRdpEventMsg early = Work(pool, 1);
    EXPECT_EQ(h.PushEvent(early), 0);
    manager.WaitUntilAllEventsProcessed();
    manager.ClearAll();
    EXPECT_EQ(h.getEventLoop(), nullptr);
    EXPECT_EQ(pool.released(), Tags{1});
}

// The wait for what the loops held when it began: at once with nothing outstanding, until each loop
// has handled or (once it ended) discarded its share, and no longer than its caller wants.
TEST(CEventLoopManager, WaitUntilQueuedDoneWaitsForWhatWasQueuedBefore) {
    RecordingPool pool;
    RecordingHandler gfx, clip;
    CEventLoopManager manager;
    manager.CreateEventLoop(12, "gfx_loop", gfx);
    manager.CreateEventLoop(10, "clipboard_loop", clip);
    manager.StartAll();
    int asked = 0;
    const auto keep = [&asked] {
        ++asked;
        return true;
    };
    EXPECT_TRUE(manager.WaitUntilQueuedDone(5000, keep));
    EXPECT_EQ(asked, 0) << "nothing outstanding: nothing waited for";

    // The graphics loop holds its first message; the caller gives up when asked.
    gfx.Close();
    CRdpEventMsg one = Work(pool, 1), two = Work(pool, 2), three = Work(pool, 3);
    ASSERT_EQ(gfx.PushEvent(one), 1);
    ASSERT_EQ(gfx.PushEvent(two), 1);
    ASSERT_EQ(clip.PushEvent(three), 1);
    ASSERT_TRUE(Eventually([&] { return gfx.entered().size() == 1; }));
    EXPECT_FALSE(manager.WaitUntilQueuedDone(5000, [] { return false; }));
    EXPECT_FALSE(manager.WaitUntilQueuedDone(50, keep)) << "held past the deadline";
    EXPECT_EQ(gfx.handled(), Tags{});

    // Released while the caller waits: every loop's share is done.
    asked = 0;
    EXPECT_TRUE(manager.WaitUntilQueuedDone(20000, [&] {
        if (++asked == 2) gfx.Open();
        return true;
    }));
    EXPECT_EQ(gfx.handled(), (Tags{1, 2}));
    EXPECT_EQ(clip.handled(), Tags{3});

    // A loop that ends on a failure discards the rest: that is done too.
    gfx.Close();
    gfx.FailOn(4);
    CRdpEventMsg four = Work(pool, 4), five = Work(pool, 5);
    ASSERT_EQ(gfx.PushEvent(four), 1);
    ASSERT_EQ(gfx.PushEvent(five), 1);
    EXPECT_TRUE(manager.WaitUntilQueuedDone(20000, [&] {
        gfx.Open();
        return true;
    }));
    EXPECT_EQ(gfx.discarded(), Tags{5});
    manager.ClearAll();
}
