// The session natives from several threads against cleanUp and initLibrary, called as the JVM calls
// them (no VM here: the natives used need no environment). A native that runs during or after
// cleanUp answers false or 0 and never reaches a freed connection; cleanUp waits for natives in
// flight, ends one blocked on the transport, and gives up on one that does not return.
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Android/JNIHelpers.h"
#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"

#define NATIVE(ret, name, ...) ret Java_com_qel_client_nativewrappers_RDP6_##name(JNIEnv*, jobject, ##__VA_ARGS__)
extern "C" {
NATIVE(jboolean, initLibrary);
NATIVE(jboolean, cleanUp);
NATIVE(jboolean, connect);
NATIVE(void, disconnect);
NATIVE(void, sendKeyboardEvent, jint, jbyteArray, jboolean);
NATIVE(void, sendMouseEvent, jint, jint, jint, jboolean);
NATIVE(jint, sendWheelEvent, jint);
NATIVE(void, SuppressDisplayOutput, jboolean);
NATIVE(jint, resizeWorkarea, jint, jint);
NATIVE(jint, disableKeyboardNotifications, jboolean);
NATIVE(jboolean, onClipboardData);
NATIVE(jint, sendPlayedConfirmation);
NATIVE(jboolean, logoff);
NATIVE(jboolean, isInitialized);
NATIVE(jint, getDisconnectReason);
NATIVE(jint, getDesktopWidth);
NATIVE(jint, getFailedUpdateCount);
NATIVE(jboolean, setRdpExperienceSettings, jboolean, jboolean, jboolean, jboolean, jboolean, jboolean, jboolean,
       jboolean, jboolean, jboolean, jint, jint);
NATIVE(jboolean, setWorkAreaSettings, jint, jint);
NATIVE(jint, lock);
NATIVE(jint, unlock);
}
#undef NATIVE
#define CALL(name, ...) Java_com_qel_client_nativewrappers_RDP6_##name(nullptr, nullptr, ##__VA_ARGS__)

namespace {

// A transport whose sends stall until it is closed (or, when it ignores closing, until released), then
// fail as a broken connection's do.
class StallingSocket : public RDP::IRdpSocket {
public:
    explicit StallingSocket(bool endsOnClose) : m_endsOnClose(endsOnClose) {}

    int IsConnected() const override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_closed ? 0 : 1;
    }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString(); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString(); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader*, unsigned) override {
        std::unique_lock<std::mutex> hold(m_lock);
        ++m_stalled;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_released || (m_endsOnClose && m_closed); });
        return -1;
    }
    int CloseSocket() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_closed = true;
        m_changed.notify_all();
        return 1;
    }

    bool WaitUntilStalled() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(10), [&] { return m_stalled > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    const bool m_endsOnClose;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_stalled = 0;
    bool m_closed = false;
    bool m_released = false;
};

// A connection that sends input through the given transport, as an active session does.
void StartSessionOver(RDP::IRdpSocket& socket) {
    ASSERT_TRUE(CALL(initLibrary));
    RDP::CRdpConnecter* connecter = GetRDPConn();
    ASSERT_NE(connecter, nullptr);
    connecter->setSocket(&socket);
    connecter->setInitialized(1);
}

}  // namespace

TEST(RDP6NativesThreaded, NativesRacingCleanUpAndInitLibraryNeverReachAFreedConnection) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            while (!stop) {
                CALL(sendKeyboardEvent, 0x1E, nullptr, JNI_TRUE);
                CALL(sendMouseEvent, 10, 20, 0, JNI_FALSE);
                CALL(sendWheelEvent, 120);
                CALL(SuppressDisplayOutput, JNI_TRUE);
                CALL(resizeWorkarea, 800, 600);
                CALL(disableKeyboardNotifications, JNI_TRUE);
                CALL(onClipboardData);
                CALL(sendPlayedConfirmation);
                CALL(logoff);
                CALL(isInitialized);
                CALL(getDisconnectReason);
                CALL(getDesktopWidth);
                CALL(getFailedUpdateCount);
                CALL(setRdpExperienceSettings, JNI_TRUE, JNI_TRUE, JNI_TRUE, JNI_TRUE, JNI_TRUE, JNI_TRUE, JNI_FALSE,
                     JNI_TRUE, JNI_TRUE, JNI_FALSE, 6, 2);
                CALL(setWorkAreaSettings, 800, 600);
                CALL(disconnect);
                // connect cannot start here (no transport): it records why and returns.
                if (t == 0) CALL(connect);
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        CALL(initLibrary);
        CALL(cleanUp);
    }
    stop = true;
    for (std::thread& t : callers) t.join();

    ASSERT_TRUE(CALL(cleanUp));
    EXPECT_FALSE(CALL(isInitialized));
    EXPECT_EQ(CALL(getDisconnectReason), 0);
    EXPECT_FALSE(CALL(setWorkAreaSettings, 800, 600));
}

TEST(RDP6NativesThreaded, CleanUpEndsASendStalledOnTheTransportAndWaitsForIt) {
    StallingSocket socket(true);
    StartSessionOver(socket);
    std::thread typist([] { CALL(sendKeyboardEvent, 0x1E, nullptr, JNI_TRUE); });
    ASSERT_TRUE(socket.WaitUntilStalled());

    EXPECT_TRUE(CALL(cleanUp));
    socket.Release();
    typist.join();
    EXPECT_EQ(GetRDPConn(), nullptr);
    EXPECT_FALSE(CALL(isInitialized));
}

TEST(RDP6NativesThreaded, CleanUpGivesUpOnANativeThatDoesNotReturnAndChangesNothing) {
    StallingSocket socket(false);
    StartSessionOver(socket);
    std::thread typist([] { CALL(sendKeyboardEvent, 0x1E, nullptr, JNI_TRUE); });
    ASSERT_TRUE(socket.WaitUntilStalled());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CALL(cleanUp));
    EXPECT_FALSE(CALL(initLibrary));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The connection is still there, and the natives still reach it.
    EXPECT_NE(GetRDPConn(), nullptr);
    EXPECT_TRUE(CALL(isInitialized));

    socket.Release();
    typist.join();
    EXPECT_TRUE(CALL(cleanUp));
    EXPECT_EQ(GetRDPConn(), nullptr);
}

// Ends the process when a test's threads have not returned within a minute, far above the natives'
// deadlines: a deadlock fails the run instead of stalling it.
class Watchdog {
public:
    Watchdog() : m_thread([this] {
        std::unique_lock<std::mutex> hold(m_lock);
        if (!m_done.wait_for(hold, std::chrono::minutes(1), [this] { return m_finished; })) {
            std::fprintf(stderr, "HANG: %s did not return\n",
                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::_Exit(3);
        }
    }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// A thread holds the drawing lock while another's cleanUp waits for it; the holder then tears down
// itself. The waiting cleanUp gives up within its deadline, and the holder's own goes through.
TEST(RDP6NativesThreaded, ATeardownWaitingForTheDrawingLockGivesWayToTheHoldersOwn) {
    Watchdog watchdog;
    ASSERT_TRUE(CALL(initLibrary));
    std::atomic<jint> locked{-1};
    jint unlocked = -1;
    jboolean holders = JNI_FALSE, waiters = JNI_TRUE;
    std::thread holder([&] {
        locked = CALL(lock);
        // The other teardown has begun once it shuts the natives out.
        while (CALL(setWorkAreaSettings, 0, 0)) std::this_thread::yield();
        holders = CALL(initLibrary);
        unlocked = CALL(unlock);
    });
    while (locked == -1) std::this_thread::yield();
    std::thread waiter([&] { waiters = CALL(cleanUp); });
    holder.join();
    waiter.join();

    EXPECT_EQ(locked, 0);
    EXPECT_TRUE(holders);
    EXPECT_FALSE(waiters);
    EXPECT_EQ(unlocked, 0);
    EXPECT_NE(GetRDPConn(), nullptr) << "the holder's initLibrary made a connection";
    EXPECT_TRUE(CALL(cleanUp));
}
