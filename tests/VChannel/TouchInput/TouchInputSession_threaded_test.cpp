// A whole session with the dynamic-channel layer registered, against a scripted server that answers
// as it goes: it negotiates the layer's capabilities, refuses a channel without a listener, creates
// the multitouch input channel, takes the ready answer and the touch frames of a finger that goes
// down, rests and lifts, suspends and resumes touch input, closes the channel, and checks every byte
// the client sends on "drdynvc".
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Session/CRdpConnecter.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/SessionScript.h"
#include "VChannel/TouchInput/IVirtualInput.h"

using qeltest::Bytes;
using qeltest::Concat;
using qeltest::Le32;

namespace {

const uint16_t kDrdynvc = 1004;

Bytes ToDrdynvc(const Bytes& pdu) { return qeltest::ServerChannelPdu(kDrdynvc, pdu); }

class Platform : public RDP::IVirtualInput {
public:
    unsigned char OnSCReady(RdpReader&) override { return 10; }
    void OnSuspendTouch() override { ++suspends; }
    void OnResumeTouch() override { ++resumes; }
    std::atomic<int> suspends{0};
    std::atomic<int> resumes{0};
};

// The touch event PDU of one frame with one contact on channel 3, as the client must send it.
Bytes TouchPdu(uint8_t encodeTime, const Bytes& frameOffset, const Bytes& xy, uint8_t flags) {
    Bytes body = Concat({{encodeTime, 0x01, 0x01}, frameOffset, {0x00, 0x00}, xy, {flags}});
    return Concat({{0x30, 0x03, 0x03, 0x00}, Le32(static_cast<uint32_t>(body.size() + 6)), body});
}

RDP::RdpTouchEvent Touch(RDP::RdpTouchContact& c, uint32_t state) {
    c.state = state;
    c.x = 100;
    c.y = 200;
    return RDP::RdpTouchEvent{1, &c};
}

}  // namespace

TEST(TouchInputSession, TouchInputOverTheDynamicChannel) {
    Platform platform;  // outlives the connection, whose input channel refers to it
    qeltest::LiveSession live(qeltest::ServerUpToActiveWithChannels({kDrdynvc}));
    live.advanced().DisableSeamlessRedirection(1);  // "drdynvc" is the only static channel
    live.advanced().DisableVirtualInputRedirection(0);
    live.advanced().setVirtualInputManager(&platform);
    RDP::CRdpConnecter& connecter = live.connecter();
    RDP::VChannel::CDynamicVChannel* layer = new RDP::VChannel::CDynamicVChannel(&connecter);
    connecter.setDynamicChannel(layer);
    connecter.AddChannel(*layer, "drdynvc_loop", 10);
    // The client's messages on "drdynvc", one after the other; empty when none comes.
    size_t seen = 0;
    auto next = [&]() -> Bytes {
        if (!live.WaitForMessages(kDrdynvc, seen + 1)) return {};
        return live.Sent(kDrdynvc)[seen++];
    };
    live.Start();
    ASSERT_TRUE(live.WaitFor([&] { return connecter.getStatus() == RDP::CRdpConnecter::Status::Active; }));

    live.Feed(ToDrdynvc({0x58, 0x00, 0x02, 0x00, 0x33, 0x33, 0x11, 0x11, 0x3D, 0x0A, 0xA7, 0x04}));
    EXPECT_EQ(next(), Bytes({0x50, 0x00, 0x02, 0x00}));
    // A channel nobody listens for is refused, the input channel is created.
    const std::string display = "Microsoft::Windows::RDS::DisplayControl";
    live.Feed(ToDrdynvc(Concat({{0x10, 0x02}, Bytes(display.begin(), display.end()), {0}})));
    EXPECT_EQ(next(), Bytes({0x10, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::string input = RDP::VChannel::CDynamicVChannel::kInputChannelName;
    live.Feed(ToDrdynvc(Concat({{0x10, 0x03}, Bytes(input.begin(), input.end()), {0}})));
    EXPECT_EQ(next(), Bytes({0x10, 0x03, 0x00, 0x00, 0x00, 0x00}));

    live.Feed(ToDrdynvc({0x30, 0x03, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(next(), Bytes({0x30, 0x03, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x01, 0x00, 0x0A, 0x00}));

    // Down at (100, 200): sent at once, first frame of the channel, encoded within a millisecond or so.
    RDP::RdpTouchContact finger;
    RDP::RdpTouchEvent down = Touch(finger, RDP::RdpTouchContact::Touching);
    ASSERT_TRUE(live.WaitFor([&] { return connecter.hasTouchInputManager(); }));
    connecter.SendEvent(down);
    const Bytes xy = {0x40, 0x64, 0x40, 0xC8};
    Bytes first = next();
    ASSERT_GE(first.size(), 9u);
    EXPECT_LT(first[8], 0x40) << "encodeTime in one byte";
    EXPECT_EQ(first, TouchPdu(first[8], {0x00}, xy, 0x19));
    // The tick repeats it until it lifts; the lift is reported once.
    Bytes tick = next();
    ASSERT_GE(tick.size(), 12u);
    EXPECT_EQ(tick[tick.size() - 1], 0x1A);
    EXPECT_NE(tick[11], 0x00) << "a frame offset after the first frame";
    RDP::RdpTouchContact lifted;
    RDP::RdpTouchEvent up = Touch(lifted, RDP::RdpTouchContact::OutOfRange);
    connecter.SendEvent(up);
    Bytes last;
    for (int i = 0; i < 10 && (last.empty() || last.back() != 0x04); ++i) last = next();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), 0x04) << "UP";

    // Suspended: a new touch is dropped. Resumed: the next PDU is the tick of the touching contact,
    // so nothing went out in between.
    live.Feed(ToDrdynvc({0x30, 0x03, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(live.WaitFor([&] { return platform.suspends.load() == 1; }));
    connecter.SendEvent(down);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    live.Feed(ToDrdynvc({0x30, 0x03, 0x05, 0x00, 0x06, 0x00, 0x00, 0x00}));
    Bytes resumed = next();
    ASSERT_GE(resumed.size(), 4u);
    EXPECT_EQ(resumed[2], 0x03);
    EXPECT_EQ(resumed.back(), 0x1A) << "the DOWN was dropped while suspended";
    EXPECT_EQ(platform.resumes.load(), 1);
    connecter.SendEvent(up);
    for (int i = 0; i < 10 && (resumed.empty() || resumed.back() != 0x04); ++i) resumed = next();
    EXPECT_EQ(resumed.back(), 0x04);

    // The server closes the channel: our close answers it, and touch input goes nowhere after.
    live.Feed(ToDrdynvc({0x40, 0x03}));
    EXPECT_EQ(next(), Bytes({0x40, 0x03}));
    ASSERT_TRUE(live.WaitFor([&] { return !connecter.hasTouchInputManager(); }));
    connecter.SendEvent(down);
    live.Feed(ToDrdynvc({0x50, 0x00, 0x01, 0x00}));
    EXPECT_EQ(next(), Bytes({0x50, 0x00, 0x01, 0x00})) << "no touch frame came first";

    live.Finish();
    EXPECT_EQ(live.result, 0);
    EXPECT_EQ(connecter.getErrorInfo(), 0x20040u) << "the script's close: ended by the server";
}
