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
