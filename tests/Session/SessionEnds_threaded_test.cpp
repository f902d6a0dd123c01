// How a session ends where nothing the server sends ends it: a server that reads the client's
// disconnect request and never answers, and a redirection whose next connection cannot be made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Session/CRdpConnecter.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/SessionScript.h"

using namespace qeltest;

namespace {

using Clock = std::chrono::steady_clock;

// A platform that stays in the session when the server denies the request.
class StayingGraphics : public FakeGraphics {
public:
    int OnShutdown() override { return 0; }
};

// The scripted server; with `slow`, a platform whose new connection for a redirection waits (as a
// connect to a host that does not answer) until the session is closed, or 20 s.
class SlowReconnect : public ClosingTransport {
public:
    SlowReconnect(const std::vector<Bytes>& scripts, bool slow) : ClosingTransport(scripts, true), m_slow(slow) {}
    int Reconnect(RDP::RdpString server, unsigned short port) override {
        if (!m_slow) return ClosingTransport::Reconnect(server, port);
        reconnecting = true;
        Eventually([this] { return sessionClosed.load(); }, std::chrono::seconds(20));
        return 0;
    }
    void CloseSession() override { sessionClosed = true; }
    std::atomic<bool> reconnecting{false};
    std::atomic<bool> sessionClosed{false};

private:
    const bool m_slow;
};

// Connect on its own thread against a server side held open until the test finishes it.
struct HeldSession {
    explicit HeldSession(const std::vector<Bytes>& scripts, bool slowReconnect = false)
        : transport(scripts, slowReconnect) {
        base.connecter.setUserGraphics(&surface);
        base.connecter.setSocket(&transport);
        runner = std::thread([this] {
            result = base.connecter.Connect();
            returned = true;
        });
    }
    ~HeldSession() {
        transport.Finish();
        if (runner.joinable()) runner.join();
        base.connecter.setUserGraphics(nullptr);
    }
    RDP::CRdpConnecter& connecter() { return base.connecter; }

    StayingGraphics surface;
    TestConnection base;
    SlowReconnect transport;
    std::thread runner;
    std::atomic<int> result{-1};
    std::atomic<bool> returned{false};
};

const char* const kClosedFirst = "the end the client asked for: closed before the server answered";

}  // namespace

// The server reads the Shutdown Request and says nothing: the engine closes the transport once the
// server's time to answer is over, the end the client asked for. A hang guard well above that time,
// not a timing.
TEST(DisconnectAnswer, AServerThatNeverAnswersDoesNotHoldConnect) {
    HeldSession session({ServerUpToActiveWithChannels({})});
    ASSERT_TRUE(WaitFor([&] { return session.connecter().isInitialized() != 0; })) << "never active";
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(1, session.connecter().DisconnectSession());
    const bool returned = Eventually([&] { return session.returned.load(); }, std::chrono::seconds(20));
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    if (!returned) session.connecter().ForceClose();
    ASSERT_TRUE(returned) << "Connect had not returned " << seconds << " s after the request";
    EXPECT_EQ(1, session.result.load());
    EXPECT_EQ(0u, session.connecter().getErrorInfo()) << session.connecter().getErrorReason();
    EXPECT_STREQ(kClosedFirst, session.connecter().getErrorReason());
}

// A denial answers the request: the platform stays, and the session goes on past the time the
// server had to answer; a second request that nothing answers ends it as above.
TEST(DisconnectAnswer, ADenialAnswersTheRequestAndTheNextOneIsWatchedAgain) {
    HeldSession session({ServerUpToActiveWithChannels({})});
    ASSERT_TRUE(WaitFor([&] { return session.connecter().isInitialized() != 0; })) << "never active";
    ASSERT_EQ(1, session.connecter().DisconnectSession());
    session.transport.Feed(IoData(ShareDataPdu(37, {})));  // Shutdown Denied
    std::this_thread::sleep_for(std::chrono::milliseconds(RDP::CRdpConnecter::kDisconnectAnswerMs + 1000));
    EXPECT_FALSE(session.returned.load()) << "closed after the server had answered: "
                                          << session.connecter().getErrorReason();
    EXPECT_FALSE(session.connecter().isDisconnectRequested());
    ASSERT_EQ(1, session.connecter().DisconnectSession());
    const bool returned = Eventually([&] { return session.returned.load(); }, std::chrono::seconds(20));
    if (!returned) session.connecter().ForceClose();
    ASSERT_TRUE(returned) << "the second request was not watched";
    EXPECT_EQ(1, session.result.load());
    EXPECT_STREQ(kClosedFirst, session.connecter().getErrorReason());
}

// An active session is redirected (the Server Redirection PDU, then the ultimatum that sends the
// client on) and the next connection cannot be made: a failed reconnect, not the server's end.
TEST(RedirectionEnd, ARedirectionWhoseConnectionFailsIsAFailedReconnect) {
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    const Bytes ultimatum = DataTpdu({0x21, 0x80});
    // One script: the reconnect finds no second server.
    HeldSession session({Concat({ServerUpToActiveWithChannels({}), redirect, ultimatum})});
    ASSERT_TRUE(WaitFor([&] { return session.returned.load(); })) << "Connect did not return";
    EXPECT_EQ(0, session.result.load());
    EXPECT_EQ(unsigned{RDP::ErrorInfo::ReconnectFailed}, session.connecter().getErrorInfo())
        << session.connecter().getErrorReason();
    EXPECT_STREQ("transport reconnect", session.connecter().getErrorReason());
}

// The user's disconnect while the redirection's new connection is being made ends that connection's
// making at once (the transport is told the session is closed), and the end is the one the client
// asked for.
TEST(RedirectionEnd, ADisconnectWhileTheNextConnectionIsMadeEndsItAtOnce) {
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    HeldSession session({Concat({ServerUpToActiveWithChannels({}), redirect, DataTpdu({0x21, 0x80})})}, true);
    ASSERT_TRUE(WaitFor([&] { return session.transport.reconnecting.load(); })) << "no reconnect";
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(1, session.connecter().DisconnectSession());
    ASSERT_TRUE(WaitFor([&] { return session.returned.load(); })) << "Connect did not return";
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_TRUE(session.transport.sessionClosed.load()) << "the connection's making was left to its time-out ("
                                                        << seconds << " s)";
    EXPECT_EQ(1, session.result.load());
    EXPECT_EQ(0u, session.connecter().getErrorInfo()) << session.connecter().getErrorReason();
    EXPECT_STREQ("the client closed the connection", session.connecter().getErrorReason());
}

// The platform's forced close while the redirection's next connection is made ends that making (the
// transport's session is closed) before the close reaches the engine: the reconnect failed first and
// the end was 0x10006, not the end this side asked for (1 run in 6 of the JVM suite under TSan).
TEST(RedirectionEnd, AForcedCloseThatEndsTheNextConnectionBeforeReachingTheEngineIsItsEnd) {
    class PlatformClosing : public ClosingTransport {
    public:
        using ClosingTransport::ClosingTransport;
        int Reconnect(RDP::RdpString, unsigned short) override {
            reconnecting = true;
            Eventually([this] { return platformClosed.load(); }, std::chrono::seconds(20));
            return 0;
        }
        bool SessionClosedFirst() override { return platformClosed; }
        std::atomic<bool> reconnecting{false};
        std::atomic<bool> platformClosed{false};
    };
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    TestConnection c;
    PlatformClosing transport({Concat({ServerUpToActiveWithChannels({}), redirect, DataTpdu({0x21, 0x80})})}, true);
    c.connecter.setSocket(&transport);
    std::atomic<int> result{-1};
    std::thread runner([&] { result = c.connecter.Connect(); });
    ASSERT_TRUE(WaitFor([&] { return transport.reconnecting.load(); })) << "no reconnect";
    transport.platformClosed = true;  // the close's first half, in the transport
    ASSERT_TRUE(WaitFor([&] { return result.load() != -1; })) << "Connect did not return";
    c.connecter.ForceClose();  // its second half, late
    transport.Finish();
    runner.join();
    EXPECT_EQ(1, result.load());
    EXPECT_EQ(0u, c.connecter.getErrorInfo()) << c.connecter.getErrorReason();
    EXPECT_STREQ("the client closed the connection", c.connecter.getErrorReason());
}
