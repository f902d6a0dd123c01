// A whole session with the dynamic-channel layer registered, against a scripted server that answers
// as it goes: it negotiates the layer's capabilities, creates the multitouch input channel, takes the
// ready answer and the touch frames of a finger that goes down, rests and lifts, suspends and resumes
// touch input, closes the channel, and checks every byte the client sends on "drdynvc".
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Session/CRdpAdvancedSettings.h"
#include "Session/IOScripts_helpers.h"
#include "Utils/CEventLoopManager.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/TouchInput/IVirtualInput.h"

using qeltest::Bytes;
using qeltest::Concat;
using qeltest::DataTpdu;
using qeltest::Le32;

namespace {

const uint16_t kDrdynvc = 1004;

// A transport over a socket pair whose server end the test drives while the session runs.
class LiveServer : public RDP::IRdpSocket {
public:
    LiveServer() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            m_client = fds[0];
            m_server = fds[1];
        }
    }
    ~LiveServer() override {
        if (m_client >= 0) close(m_client);
        if (m_server >= 0) close(m_server);
    }
    int IsConnected() const override { return m_open.load() ? 1 : 0; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("10.0.0.2"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpBuffer* data, unsigned length) override {
        size_t done = 0;
        while (m_open.load() && done < length) {
            const ssize_t n = ::send(m_client, data->p + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) return -1;
            done += static_cast<size_t>(n);
        }
        return done == length ? static_cast<int>(length) : -1;
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        const ssize_t n = recv(m_client, buffer->p, length, 0);
        return n < 0 ? (m_open.load() ? -1 : 0) : static_cast<int>(n);
    }
    int CloseSocket() override {
        m_open = false;
        shutdown(m_client, SHUT_RDWR);
        return 1;
    }
    int Reconnect(RDP::RdpString, unsigned short) override { return 0; }

    void Write(const Bytes& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_server, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // The payload of the next PDU the client sends on channel (behind the channel PDU header, whose
    // flags must say first and last); empty when none comes within five seconds.
    Bytes NextOn(uint16_t channel) {
        for (;;) {
            const Bytes pdu = NextPdu();
            if (pdu.empty()) return {};
            // TPKT, X.224 data, MCS Send Data Request: 64 initiator(2) channel(2) 70 length(1-2)
            if (pdu.size() < 12 || pdu[0] != 3 || pdu[7] != 0x64) continue;
            if ((pdu[10] << 8 | pdu[11]) != channel) continue;
            size_t at = 13 + ((pdu[13] & 0x80) ? 2 : 1);
            if (pdu.size() < at + 8) return {};
            const uint32_t total = Le(pdu, at), flags = Le(pdu, at + 4);
            EXPECT_EQ(flags, 3u) << "one chunk";
            EXPECT_EQ(total, pdu.size() - at - 8);
            return Bytes(pdu.begin() + at + 8, pdu.end());
        }
    }

private:
    static uint32_t Le(const Bytes& b, size_t at) {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    }
    bool Read(uint8_t* to, size_t n) {
        size_t done = 0;
        while (done < n) {
            pollfd p{m_server, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
            const ssize_t got = recv(m_server, to + done, n - done, 0);
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
    Bytes NextPdu() {
        uint8_t head[4];
        if (!Read(head, 2)) return {};
        size_t length;
        if (head[0] == 3) {
            if (!Read(head + 2, 2)) return {};
            length = head[2] << 8 | head[3];
        } else {  // fast path
            length = head[1];
            if (head[1] & 0x80) {
                if (!Read(head + 2, 1)) return {};
                length = (head[1] & 0x7F) << 8 | head[2];
            }
        }
        const size_t have = head[0] == 3 ? 4 : ((head[1] & 0x80) ? 3 : 2);
        if (length < have) return {};
        Bytes pdu(length);
        std::memcpy(pdu.data(), head, have);
        if (!Read(pdu.data() + have, length - have)) return {};
        return pdu;
    }

    int m_client = -1;
    int m_server = -1;
    std::atomic<bool> m_open{true};
};

class Platform : public RDP::IVirtualInput {
public:
    unsigned char OnSCReady(RdpBuffer&) override { return 10; }
    void OnSuspendTouch() override { ++suspends; }
    void OnResumeTouch() override { ++resumes; }
    std::atomic<int> suspends{0};
    std::atomic<int> resumes{0};
};

// Server data on channel: MCS Send Data Indication and the channel PDU header of one whole chunk.
Bytes ChannelData(uint16_t channel, const Bytes& payload) {
    const size_t len = payload.size() + 8;
    const Bytes mcs = {0x68, 0x00, 0x01, static_cast<uint8_t>(channel >> 8), static_cast<uint8_t>(channel), 0x70,
                       static_cast<uint8_t>(0x80 | (len >> 8)), static_cast<uint8_t>(len)};
    return DataTpdu(Concat({mcs, Le32(static_cast<uint32_t>(payload.size())), Le32(3), payload}));
}

bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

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

TEST(DynamicChannelSession, TouchInputOverTheDynamicChannel) {
    LiveServer server;
    Platform platform;
    qeltest::TestConnection session;
    RDP::CRdpConnecter& connecter = session.connecter;
    connecter.setSocket(&server);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.DisableVirtualInputRedirection(0);
    advanced.setVirtualInputManager(&platform);
    RDP::VChannel::CDynamicVChannel* layer = new RDP::VChannel::CDynamicVChannel(&connecter);
    connecter.setDynamicChannel(layer);
    connecter.AddChannel(*layer, "drdynvc_loop", 10);

    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    server.Write(Concat({qeltest::ConfirmSelecting(0), DataTpdu(qeltest::ConnectResponse(0, {kDrdynvc})),
                         DataTpdu(qeltest::AttachUserConfirm(6)), DataTpdu(qeltest::ChannelJoinConfirm(6, 1007)),
                         DataTpdu(qeltest::ChannelJoinConfirm(6, 1003)),
                         DataTpdu(qeltest::ChannelJoinConfirm(6, kDrdynvc)),
                         qeltest::SendDataIndication(0x0080, validClient), qeltest::Activation()}));
    std::thread receive([&] { connecter.Connect(); });
    ASSERT_TRUE(WaitFor([&] { return connecter.getStatus() == RDP::CRdpConnecter::Status::Active; }));

    server.Write(ChannelData(kDrdynvc, {0x58, 0x00, 0x02, 0x00, 0x33, 0x33, 0x11, 0x11, 0x3D, 0x0A, 0xA7, 0x04}));
    EXPECT_EQ(server.NextOn(kDrdynvc), Bytes({0x50, 0x00, 0x02, 0x00}));
    // A channel nobody listens for is refused, the input channel is created.
    const std::string display = "Microsoft::Windows::RDS::DisplayControl";
    server.Write(ChannelData(kDrdynvc, Concat({{0x10, 0x02}, Bytes(display.begin(), display.end()), {0}})));
    EXPECT_EQ(server.NextOn(kDrdynvc), Bytes({0x10, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}));
    const std::string input = RDP::VChannel::CDynamicVChannel::kInputChannelName;
    server.Write(ChannelData(kDrdynvc, Concat({{0x10, 0x03}, Bytes(input.begin(), input.end()), {0}})));
    EXPECT_EQ(server.NextOn(kDrdynvc), Bytes({0x10, 0x03, 0x00, 0x00, 0x00, 0x00}));

    server.Write(ChannelData(kDrdynvc, {0x30, 0x03, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
    EXPECT_EQ(server.NextOn(kDrdynvc), Bytes({0x30, 0x03, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x01, 0x00, 0x0A, 0x00}));

    // Down at (100, 200): sent at once, first frame of the channel, encoded within a millisecond or so.
    RDP::RdpTouchContact finger;
    RDP::RdpTouchEvent down = Touch(finger, RDP::RdpTouchContact::Touching);
    ASSERT_TRUE(WaitFor([&] { return connecter.hasTouchInputManager(); }));
    connecter.SendEvent(down);
    const Bytes xy = {0x40, 0x64, 0x40, 0xC8};
    Bytes first = server.NextOn(kDrdynvc);
    ASSERT_GE(first.size(), 9u);
    EXPECT_LT(first[8], 0x40) << "encodeTime in one byte";
    EXPECT_EQ(first, TouchPdu(first[8], {0x00}, xy, 0x19));
    // The tick repeats it until it lifts; the lift is reported once.
    Bytes tick = server.NextOn(kDrdynvc);
    ASSERT_GE(tick.size(), 12u);
    EXPECT_EQ(tick[tick.size() - 1], 0x1A);
    EXPECT_NE(tick[11], 0x00) << "a frame offset after the first frame";
    RDP::RdpTouchContact lifted;
    RDP::RdpTouchEvent up = Touch(lifted, RDP::RdpTouchContact::OutOfRange);
    connecter.SendEvent(up);
    Bytes last;
    for (int i = 0; i < 10 && (last.empty() || last.back() != 0x04); ++i) last = server.NextOn(kDrdynvc);
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), 0x04) << "UP";

    // Suspended: a new touch is dropped. Resumed: the next PDU is the tick of the touching contact,
    // so nothing went out in between.
    server.Write(ChannelData(kDrdynvc, {0x30, 0x03, 0x04, 0x00, 0x06, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(WaitFor([&] { return platform.suspends.load() == 1; }));
    connecter.SendEvent(down);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    server.Write(ChannelData(kDrdynvc, {0x30, 0x03, 0x05, 0x00, 0x06, 0x00, 0x00, 0x00}));
    Bytes resumed = server.NextOn(kDrdynvc);
    ASSERT_GE(resumed.size(), 4u);
    EXPECT_EQ(resumed[2], 0x03);
    EXPECT_EQ(resumed.back(), 0x1A) << "the DOWN was dropped while suspended";
    EXPECT_EQ(platform.resumes.load(), 1);
    connecter.SendEvent(up);
    for (int i = 0; i < 10 && (resumed.empty() || resumed.back() != 0x04); ++i) resumed = server.NextOn(kDrdynvc);
    EXPECT_EQ(resumed.back(), 0x04);

    // The server closes the channel: our close answers it, and touch input goes nowhere after.
    server.Write(ChannelData(kDrdynvc, {0x40, 0x03}));
    EXPECT_EQ(server.NextOn(kDrdynvc), Bytes({0x40, 0x03}));
    ASSERT_TRUE(WaitFor([&] { return !connecter.hasTouchInputManager(); }));
    connecter.SendEvent(down);
    server.Write(ChannelData(kDrdynvc, {0x50, 0x00, 0x01, 0x00}));
    EXPECT_EQ(server.NextOn(kDrdynvc), Bytes({0x50, 0x00, 0x01, 0x00})) << "no touch frame came first";

    connecter.AbortConnection(RDP::CRdpConnecter::kErrorInfoUnset);
    receive.join();
    EXPECT_EQ(connecter.getErrorInfo(), 0u) << std::hex << connecter.getErrorInfo();
}
