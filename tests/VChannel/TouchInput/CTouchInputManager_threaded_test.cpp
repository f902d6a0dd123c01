// The touch manager's thread: it repeats touching contacts on its tick and stops when they lift,
// platform threads feed it while the server suspends, resumes and closes the channel, and no
// thread outlives the manager.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "VChannel/TouchInput/CTouchInputManager.h"
#include "tests/VChannel/TouchInput/TouchTestSupport.h"

using RDP::CTouchInputManager;
using RDP::RdpTouchContact;
using RDP::RdpTouchEvent;
using touchtest::RecordingSink;

namespace {

// Threads of this process named as the touch manager's (the kernel keeps 15 characters). A joined
// thread's task may stay listed a moment under an emulator, so counts are waited for.
unsigned TouchThreads() {
    unsigned n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            n += name == "touchInputManag";
        }
        closedir(dir);
    }
    return n;
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

RdpTouchEvent One(RdpTouchContact& c, uint32_t state, int32_t x) {
    c.state = state;
    c.x = x;
    c.y = 7;
    return RdpTouchEvent{1, &c};
}

}  // namespace

TEST(TouchInputManagerThreads, TicksWhileTouchingAndStopOnLift) {
    const unsigned before = TouchThreads();
    touchtest::FakeClock clock;
    RecordingSink sink;
    {
        CTouchInputManager manager(nullptr, 2, clock.clock());
        EXPECT_TRUE(WaitFor([&] { return TouchThreads() == before + 1; })) << "the manager runs its thread";
        manager.setChannel(&sink);
        RdpTouchContact c;
        RdpTouchEvent down = One(c, RdpTouchContact::Touching, 5);
        manager.OnTouchEvent(down);
        ASSERT_TRUE(WaitFor([&] { return sink.count() >= 4; })) << "the tick repeats a touching contact";
        RdpTouchContact u;
        RdpTouchEvent up = One(u, RdpTouchContact::OutOfRange, 5);
        manager.OnTouchEvent(up);
        const std::vector<touchtest::SentFrame> frames = sink.frames();
        EXPECT_EQ(frames.front().contacts[0].contactFlags, 0x19u);
        for (size_t i = 1; i + 1 < frames.size(); ++i) EXPECT_EQ(frames[i].contacts[0].contactFlags, 0x1Au) << i;
        EXPECT_EQ(frames.back().contacts[0].contactFlags, 0x04u);
        const size_t afterLift = frames.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * CTouchInputManager::kTickMs));
        EXPECT_EQ(sink.count(), afterLift) << "nothing hovers or touches: the tick is quiet";

        // Going away while a contact still touches: the destructor stops and joins the thread.
        manager.OnTouchEvent(down);
    }
    EXPECT_TRUE(WaitFor([&] { return TouchThreads() == before; })) << TouchThreads() << " left";
}

TEST(TouchInputManagerThreads, PlatformThreadsMeetSuspendResumeAndClose) {
    const unsigned before = TouchThreads();
    {
        touchtest::InputFixture f;
        ASSERT_NE(f.channel, nullptr);
        std::atomic<bool> stop{false};
        std::vector<std::thread> platform;
        for (uint8_t id = 0; id < 3; ++id) {
            platform.emplace_back([&, id] {
                RdpTouchContact c;
                c.contactId = id;
                for (int32_t x = 0; !stop.load(); ++x) {
                    RdpTouchEvent e = One(c, x % 3 == 2 ? RdpTouchContact::OutOfRange : RdpTouchContact::Touching, x);
                    f.connecter.SendEvent(e);
                }
            });
        }
        // The layer's thread: the server suspends and resumes a few times, then closes the channel.
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(f.layer->Receive(dvctest::DataPdu(3, {0x04, 0x00, 0x06, 0x00, 0x00, 0x00})), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(f.layer->Receive(dvctest::DataPdu(3, {0x05, 0x00, 0x06, 0x00, 0x00, 0x00})), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(f.layer->Receive({0x40, 0x03}), 1);
        const size_t atClose = f.layer->sent().size();
        EXPECT_GT(atClose, 1u);
        EXPECT_EQ(f.layer->sent().back(), dvctest::Bytes({0x40, 0x03}));
        // Platform threads that keep calling find no manager.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * CTouchInputManager::kTickMs));
        EXPECT_EQ(f.layer->sent().size(), atClose);
        stop = true;
        for (std::thread& t : platform) t.join();
        EXPECT_TRUE(WaitFor([&] { return TouchThreads() == before; })) << TouchThreads() << " left";

        // Every frame sent in between decodes as a touch event PDU on channel 3.
        for (const dvctest::Bytes& pdu : f.layer->sent()) {
            if (pdu.size() > 2 && pdu[0] == 0x30) {
                EXPECT_EQ(pdu[2], 0x03) << touchtest::HexOf(pdu);
            }
        }
    }
    EXPECT_TRUE(WaitFor([&] { return TouchThreads() == before; })) << TouchThreads() << " left";
}

// A layer that goes away with the connection stops a manager that is still ticking.
TEST(TouchInputManagerThreads, ConnectionEndStopsTheManager) {
    const unsigned before = TouchThreads();
    {
        touchtest::InputFixture f;
        RdpTouchContact c;
        RdpTouchEvent down = One(c, RdpTouchContact::Touching, 1);
        f.connecter.SendEvent(down);
        ASSERT_TRUE(WaitFor([&] { return f.layer->sent().size() >= 3; }));
        EXPECT_TRUE(WaitFor([&] { return TouchThreads() == before + 1; })) << "the manager runs its thread";
    }
    EXPECT_TRUE(WaitFor([&] { return TouchThreads() == before; })) << TouchThreads() << " left";
}
