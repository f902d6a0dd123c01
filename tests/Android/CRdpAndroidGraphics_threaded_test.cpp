// The phone's surface and the Java side's drawing lock at a session's end: a drawing operation
// waiting for the lock the app holds gives up once the engine stops drawing, so the graphics loop,
// and the end of the session that joins it, never wait for the app.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Android/CRdpAndroidGraphics.h"
#include "Android/CThreadLock.h"

namespace {

int Take(CThreadLock& lock) QEL_NO_THREAD_SAFETY_ANALYSIS { return lock.Lock("lock()"); }
int Drop(CThreadLock& lock) QEL_NO_THREAD_SAFETY_ANALYSIS { return lock.Unlock(); }

}  // namespace

TEST(CRdpAndroidGraphicsThreaded, ADrawingWaitingForTheAppsLockEndsWhenDrawingStops) {
    RDP::INativeImage* desktop = g_rdpGraphX.getDestinationImage();
    ASSERT_NE(desktop, nullptr);
    ASSERT_EQ(Take(g_DrawingLock), 0);
    std::atomic<int> locked{-1};
    std::thread gfx([&] {
        RdpBuffer bytes;
        const bool ok = desktop->LockImageBytes(bytes);
        if (ok) desktop->UnlockImageBytes();
        locked = ok ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(locked.load(), -1) << "the renderer waits while the app holds the lock";
    g_rdpGraphX.SetDrawingStopped(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (locked == -1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(locked.load(), 0) << "the renderer still waits for the app after the session's end";
    EXPECT_EQ(Drop(g_DrawingLock), 0);
    gfx.join();
    g_rdpGraphX.SetDrawingStopped(false);
}
