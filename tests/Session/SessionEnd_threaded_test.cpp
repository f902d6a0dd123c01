// How a session ends while its loops still work: what the graphics and clipboard loops had queued
// when the engine closed the transport fails to send, and that changes nothing about an end the
// client asked for; a write the transport refuses while it is up stays a failure; and a write from a
// loop that finds the peer gone leaves the end to what the peer sent before; and the application's
// input threads may go on sending while the server ends the session; and after the client's
// disconnect request a failure of the server's bytes still ends the session with its code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/SessionScript.h"
#include "tests/VChannel/QuietClipboard.h"

using namespace qeltest;
using RDP::ErrorInfo;

namespace {

const uint16_t kClipboardId = 1004;

// Sends from the loops and any thread's close may meet: both under one lock here. A close off the
// receiving thread ends the server's side and leaves the client's socket to the receiving thread, as
// a real socket's shutdown does. Writes fail once closed, while failWrites is set with the connection
// still up, and find the peer gone while peerGone is set.
class RefusingTransport : public ClosingTransport {
public:
    using ClosingTransport::ClosingTransport;
    int Send(const RdpReader* data, unsigned length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (closed) {
            ++refusedAfterClose;
            return -1;
        }
        if (peerGone) return kSendPeerClosed;
        if (failWrites) return -1;
        // Nothing reads the server's side before the close: a stream of input would fill it.
        return dropWrites ? static_cast<int>(length) : ScriptedTransport::Send(data, length);
    }
    int CloseSocket() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return ClosingTransport::CloseSocket();
    }
    std::atomic<bool> failWrites{false};
    std::atomic<bool> dropWrites{false};
    std::atomic<bool> peerGone{false};
    std::atomic<int> refusedAfterClose{0};

private:
    std::mutex m_mutex;
};

// Once held, a frame's end waits until the transport is closed, or the engine stops or holds the
// drawing (as the phone's present gives way then: its lock answers ECANCELED), before the loop goes
// on to acknowledge it.
class HoldingGraphics : public FakeGraphics {
public:
    void Flush() override {
        if (hold) {
            holding = true;
            WaitFor([this] { return !transport->IsConnected() || stopped.load(); });
        }
        FakeGraphics::Flush();
    }
    void SetDrawingStopped(bool stop) override {
        if (stop) stopped = true;
        FakeGraphics::SetDrawingStopped(stop);
    }
    std::atomic<bool> holding{false};
    std::atomic<bool> stopped{false};
    // Unlogged: the receive thread takes it while the graphics loop may still log its frame.
    int OnShutdown() override { return 1; }
    std::atomic<bool> hold{false};
    RefusingTransport* transport = nullptr;
};

// Asks for the server's text as soon as it offers some, once the transport is closed when held.
class RequestingClipboard : public QuietClipboard {
public:
    int OnFormatList(RDP::CClipboardFormats&) override {
        if (hold) {
            holding = true;
            WaitFor([this] { return !transport->IsConnected(); });
        }
        return GetServerSelection(13);
    }
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
    RefusingTransport* transport = nullptr;
};

// Up to the Font Map with the clipboard channel joined and frame acknowledgements negotiated.
Bytes ServerUpToActive() {
    const Bytes frameAcknowledge = Concat({{0x1E, 0x00, 0x08, 0x00}, Le32(2)});
    return ServerUpToActiveWithChannels({kClipboardId}, DemandActiveWith(frameAcknowledge));
}

// The end of frame 7, for the graphics loop to acknowledge.
Bytes FrameEnd() { return FastPathPdu(FastPathUpdate(4, 0, {0x04, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00})); }

// A format list, for the clipboard loop to answer with a data request.
Bytes FormatList() {
    Bytes names(36, 0);
    names[0] = 13;
    return ServerChannelPdu(kClipboardId, Concat({{2, 0, 4, 0, 36, 0, 0, 0}, names}));
}

struct LoopSession {
    LoopSession() : transport({ServerUpToActive()}, true) {
        graphics.transport = &transport;
        clipboard.transport = &transport;
        connecter().setUserGraphics(&graphics);
        connecter().setSocket(&transport);
        RDP::CRdpAdvancedSettings& advanced = connecter().getRdpSettings().getRdpAdvancedSettings();
        advanced.DisableClipboardRedirection(0);
        advanced.setClipboardManager(&clipboard);
    }
    RDP::CRdpConnecter& connecter() { return base.connecter; }

    RequestingClipboard clipboard;  // outlives the connection's channel
    TestConnection base;
    HoldingGraphics graphics;
    RefusingTransport transport;
};

// Starts `base`'s connection over `transport` on `connection` (Connect's result into `result`) and,
// once the session is active, asks to disconnect: false when either did not happen.
bool ConnectThenDisconnect(TestConnection& base, FakeGraphics& graphics, ClosingTransport& transport,
                           std::atomic<int>& result, std::thread& connection) {
    base.connecter.setUserGraphics(&graphics);
    base.connecter.setSocket(&transport);
    connection = std::thread([&base, &result] { result = base.connecter.Connect(); });
    return WaitFor([&base] { return base.connecter.isInitialized() == 1; }) && base.connecter.DisconnectSession() == 1;
}

}  // namespace

TEST(SessionEndThreads, SendsQueuedBehindTheEnginesCloseLeaveTheEndAsItWas) {
    // The client asks to disconnect while the graphics loop presents a frame's end; the server
    // denies the shutdown behind a format list, and the engine ends the session and closes the
    // transport before the clipboard's loop sends (the present gives way to the request's hold, so the
    // frame's acknowledgement may go before the close).
    {
        LoopSession s;
        int result = -1;
        std::thread connection([&] { result = s.connecter().Connect(); });
        ASSERT_TRUE(WaitFor([&] { return s.connecter().isInitialized() == 1; }));
        s.graphics.hold = true;
        s.clipboard.hold = true;
        s.transport.Feed(FrameEnd());
        ASSERT_TRUE(WaitFor([&] { return s.graphics.holding.load(); }));
        // Updates arriving after the request are dropped unread; the one being drawn finishes its call.
        ASSERT_EQ(s.connecter().DisconnectSession(), 1);
        const auto answered = std::chrono::steady_clock::now();
        s.transport.Feed(Concat({FormatList(), IoData(ShareDataPdu(37, {}))}));
        connection.join();
        // The clipboard's loop is in the platform's hands until the close: the end the user asked for
        // does not wait for it (the wait for a loop would last its 5 s).
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count(), 2.5)
            << "the end waited for a channel's loop";
        EXPECT_GE(s.transport.refusedAfterClose.load(), 1) << "the data request came after";
        EXPECT_EQ(result, 1);
        EXPECT_EQ(s.connecter().getErrorInfo(), 0u) << s.connecter().getErrorReason();
    }
    // No disconnect request: a write the transport refuses while it is up is the failure it reports.
    {
        LoopSession s;
        int result = -1;
        std::thread connection([&] { result = s.connecter().Connect(); });
        ASSERT_TRUE(WaitFor([&] { return s.connecter().isInitialized() == 1; }));
        s.transport.failWrites = true;
        s.transport.Feed(FrameEnd());
        EXPECT_TRUE(WaitFor([&] { return s.connecter().getErrorInfo() != 0; }));
        s.transport.Finish();
        connection.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s.connecter().getErrorInfo(), unsigned{ErrorInfo::WriteFailed});
    }
}

TEST(SessionEndThreads, AnAnswerAForcedCloseRefusesLeavesThatEndClean) {
    // The clipboard's loop answers a format list only once the platform's forced close has closed the
    // transport: its request cannot go out, which is the close's doing, not a failure of the session,
    // whichever of the loop and the receive thread gets there first.
    for (int round = 0; round < 5; ++round) {
        LoopSession s;
        int result = -1;
        std::thread connection([&] { result = s.connecter().Connect(); });
        ASSERT_TRUE(WaitFor([&] { return s.connecter().isInitialized() == 1; })) << "round " << round;
        s.clipboard.hold = true;
        s.transport.Feed(FormatList());
        ASSERT_TRUE(WaitFor([&] { return s.clipboard.holding.load(); })) << "round " << round;
        s.connecter().ForceClose();
        s.transport.Finish();
        connection.join();
        EXPECT_GE(s.transport.refusedAfterClose.load(), 1) << "round " << round << ": the data request came after";
        EXPECT_EQ(result, 1) << "round " << round;
        EXPECT_EQ(s.connecter().getErrorInfo(), 0u) << "round " << round << ": " << s.connecter().getErrorReason();
    }
}

TEST(SessionEndThreads, AnAcknowledgementThatFindsThePeerGoneLeavesTheEndToItsStream) {
    // The graphics loop acknowledges a frame after the server went; its Shutdown Denied, sent before
    // it went, is read after that: the server's end. Without one, the failed write.
    const struct {
        const char* what;
        bool denied;
        unsigned expected;
    } cases[] = {
        {"a Shutdown Denied behind the frame", true, ErrorInfo::EndedByServer},
        {"nothing behind the frame", false, ErrorInfo::WriteFailed},
    };
    for (const auto& c : cases) {
        LoopSession s;
        int result = -1;
        std::thread connection([&] { result = s.connecter().Connect(); });
        ASSERT_TRUE(WaitFor([&] { return s.connecter().isInitialized() == 1; })) << c.what;
        s.transport.peerGone = true;
        s.transport.Feed(FrameEnd());
        EXPECT_TRUE(WaitFor([&] { return s.connecter().isPeerGoneOnWrite(); })) << c.what;
        EXPECT_EQ(s.connecter().getErrorInfo(), 0u) << c.what << ": nothing judged before the stream is read";
        if (c.denied) s.transport.Feed(IoData(ShareDataPdu(37, {})));
        s.transport.Finish();
        connection.join();
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(s.connecter().getErrorInfo(), c.expected) << c.what << ": " << s.connecter().getErrorReason();
    }
}

TEST(SessionEndThreads, InputFromTheApplicationsThreadsWhileTheServerEndsTheSession) {
    // An event that passed the session's check just before the end is built and sent while the end
    // forgets the channels' ids; the sanitizer sees any of it unordered. Rounds, for the moments to meet.
    for (int round = 0; round < 10; ++round) {
        LoopSession s;
        int result = -1;
        std::thread connection([&] { result = s.connecter().Connect(); });
        ASSERT_TRUE(WaitFor([&] { return s.connecter().isInitialized() == 1; }));
        s.transport.dropWrites = true;
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::vector<std::thread> input;
        for (int t = 0; t < 2; ++t) {
            input.emplace_back([&, t] {
                RDP::RdpMouseEvent move;
                for (int32_t i = 0; !stop; ++i) {
                    move.x = i % 800;
                    move.y = t;
                    s.connecter().SendEvent(move);
                    ++sent;
                }
            });
        }
        ASSERT_TRUE(WaitFor([&] { return sent >= 20; }));
        s.transport.Finish();
        connection.join();
        stop = true;
        for (std::thread& t : input) t.join();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(s.connecter().getErrorInfo(), unsigned{ErrorInfo::EndedByServer}) << s.connecter().getErrorReason();
    }
}

TEST(SessionEndThreads, ARedirectionAfterTheClientsDisconnectRequestIsNotFollowed) {
    // The user asked to leave; the server sends the client on instead of answering. No session is
    // opened on the next server: the end is the one the client asked for, or the failure of an update
    // held before it, in every run.
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    const struct {
        const char* what;
        Bytes before;
        unsigned expected;
    } cases[] = {
        {"nothing before it", {}, 0},
        {"a held update of an unknown order before it", FastPathOrders(1, {0x09, 0x7F}), ErrorInfo::ProcessingFailed},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 20; ++run) {
            TestConnection base;
            FakeGraphics graphics;
            ClosingTransport transport({ServerUpToActiveWithChannels({}), ServerUpToActiveWithChannels({})}, true);
            std::atomic<int> result{-1};
            std::thread connection;
            ASSERT_TRUE(ConnectThenDisconnect(base, graphics, transport, result, connection)) << c.what;
            transport.Feed(Concat({c.before, redirect, DataTpdu({0x21, 0x80})}));
            // A followed redirection activates on the second server and waits there.
            WaitFor([&] { return result.load() != -1 || transport.connections() > 1; });
            transport.Finish();
            connection.join();
            EXPECT_EQ(1, transport.connections()) << c.what << ", run " << run << ": connections opened";
            EXPECT_EQ(c.expected == 0 ? 1 : 0, result.load()) << c.what << ", run " << run;
            EXPECT_EQ(c.expected, base.connecter.getErrorInfo())
                << c.what << ", run " << run << ": " << base.connecter.getErrorReason();
        }
    }
}

TEST(SessionEndThreads, AfterTheClientsDisconnectRequestTheServersFailuresStillEndTheSession) {
    // The user asked to leave; what the server sends before its answer is checked as it would be
    // without the request. Its clean answers (and this side's own close) are the end the client asked
    // for; a malformed PDU or an update that fails to decode is a failure with its code, in every run.
    const Bytes ultimatum = DataTpdu({0x21, 0x80});
    const struct {
        const char* what;
        Bytes sent;  // after the request, before the server's close
        bool clientCloses;
        unsigned expected;
    } cases[] = {
        {"a Set Error Info cut short", IoData(ShareDataPdu(47, {1, 2})), false, ErrorInfo::MalformedPdu},
        {"a Set Error Info cut short, then the ultimatum", Concat({IoData(ShareDataPdu(47, {1, 2})), ultimatum}),
         false, ErrorInfo::MalformedPdu},
        {"an update of an unknown primary order", FastPathOrders(1, {0x09, 0x7F}), false,
         ErrorInfo::ProcessingFailed},
        {"an update of an unknown primary order, then the ultimatum",
         Concat({FastPathOrders(1, {0x09, 0x7F}), ultimatum}), false, ErrorInfo::ProcessingFailed},
        {"an update of an unknown primary order, then this side's close", FastPathOrders(1, {0x09, 0x7F}), true,
         ErrorInfo::ProcessingFailed},
        {"nothing but its close", {}, false, 0},
        {"the ultimatum", ultimatum, false, 0},
        {"a Deactivate All", IoData(DeactivateAll()), false, 0},
        {"nothing, and this side closes", {}, true, 0},
    };
    for (const auto& c : cases) {
        std::map<std::string, int> outcomes;
        int decided = 0;
        for (int run = 0; run < 20; ++run) {
            TestConnection base;
            FakeGraphics graphics;
            ClosingTransport transport({ServerUpToActiveWithChannels({})}, true);
            std::atomic<int> result{-1};
            std::thread connection;
            ASSERT_TRUE(ConnectThenDisconnect(base, graphics, transport, result, connection)) << c.what;
            transport.Feed(c.sent);
            // The update's failure is noticed on the graphics loop: this side's close comes after it.
            if (c.clientCloses) {
                WaitFor([&] { return c.expected == 0 || base.connecter.getErrorInfo() != 0; });
                base.connecter.CloseTransport();
            }
            transport.Finish();
            connection.join();
            base.connecter.setUserGraphics(nullptr);
            const unsigned code = base.connecter.getErrorInfo();
            char seen[16];
            std::snprintf(seen, sizeof seen, "0x%08x", code);
            ++outcomes[std::string(seen) + " \"" + base.connecter.getErrorReason() + "\"" +
                       (result.load() == 1 ? " ok" : " not ok")];
            if (code == c.expected && result.load() == (c.expected == 0 ? 1 : 0)) ++decided;
        }
        std::string seen;
        for (const auto& o : outcomes) seen += "\n  " + std::to_string(o.second) + " x " + o.first;
        EXPECT_EQ(decided, 20) << c.what << ": seen" << seen;
    }
}

TEST(SessionEndThreads, TheClientsEndDuringARedirectionEndsTheAttemptAsItAskedFor) {
    // The server sends an active session on; the next server accepts and says nothing. The client's
    // own end from another thread (a forced close, or the user's disconnect, for which there is no
    // session to ask yet) ends the attempt as the end it asked for, wherever it meets the redirection:
    // the PDU processed and the old connection still open, or the next one waiting for its Confirm.
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    const Bytes ultimatum = DataTpdu({0x21, 0x80});
    const struct {
        const char* what;
        bool forced;
        bool onTheNextConnection;
    } cases[] = {
        {"forced close, next connection", true, true},
        {"disconnect, next connection", false, true},
        {"disconnect, redirection processed", false, false},
    };
    for (const auto& c : cases) {
        TestConnection base;
        FakeGraphics graphics;
        ClosingTransport transport({ServerUpToActiveWithChannels({}), {}}, true);
        base.connecter.setUserGraphics(&graphics);
        base.connecter.setSocket(&transport);
        std::atomic<int> result{-1};
        std::thread connection([&] { result = base.connecter.Connect(); });
        ASSERT_TRUE(WaitFor([&] { return base.connecter.isInitialized() == 1; })) << c.what;
        if (c.onTheNextConnection) {
            transport.Feed(Concat({redirect, ultimatum}));
            ASSERT_TRUE(WaitFor([&] {
                return transport.connections() > 1 &&
                       base.connecter.getStatus() == RDP::CRdpConnecter::Status::ConnectionRequested;
            })) << c.what;
        } else {
            transport.Feed(redirect);
            ASSERT_TRUE(WaitFor([&] { return base.connecter.getStatus() == RDP::CRdpConnecter::Status::Redirected; }))
                << c.what;
        }
        if (c.forced) base.connecter.ForceClose();
        else EXPECT_EQ(1, base.connecter.DisconnectSession()) << c.what;
        // The old server closes after its redirection; an attempt that goes on waits on the next.
        if (!c.onTheNextConnection) transport.Feed(ultimatum);
        const bool ended = WaitFor([&] { return result.load() != -1; });
        transport.Finish();
        connection.join();
        EXPECT_TRUE(ended) << c.what << ": connect went on after the client's end";
        EXPECT_EQ(c.onTheNextConnection ? 2 : 1, transport.connections()) << c.what << ": connections opened";
        EXPECT_EQ(1, result.load()) << c.what;
        EXPECT_EQ(0u, base.connecter.getErrorInfo()) << c.what << ": " << base.connecter.getErrorReason();
    }
}

namespace {

// Holds the disconnecting thread inside its first look at the application's end (before it notes
// its request) until `release` holds: the user's end looked for a redirection just before the
// server's Redirection PDU was handled.
class RedirectionMeetingTransport : public ClosingTransport {
public:
    using ClosingTransport::ClosingTransport;
    bool EndedByApplication(int* received, const char** reason) const override {
        if (std::this_thread::get_id() == held.load() && !m_released.exchange(true)) {
            reached = true;
            WaitFor(release);
        }
        return ClosingTransport::EndedByApplication(received, reason);
    }
    std::atomic<std::thread::id> held{};
    std::function<bool()> release;
    mutable std::atomic<bool> reached{false};

private:
    mutable std::atomic<bool> m_released{false};
};

}  // namespace

TEST(SessionEndThreads, TheUsersDisconnectThatMeetsARedirectionBeingHandledEndsTheAttempt) {
    // The disconnect found a session with no redirection under way; the server's Redirection PDU is
    // handled before the request is noted. The next connection must not forget the request: the
    // attempt ends as the client asked, and nothing of the old session is sent on the new one.
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    const Bytes ultimatum = DataTpdu({0x21, 0x80});
    for (int run = 0; run < 5; ++run) {
        TestConnection base;
        FakeGraphics graphics;
        RedirectionMeetingTransport transport({ServerUpToActiveWithChannels({}), {}}, true);
        base.connecter.setUserGraphics(&graphics);
        base.connecter.setSocket(&transport);
        transport.release = [&] { return transport.connections() > 1; };
        std::atomic<int> result{-1};
        std::thread connection([&] { result = base.connecter.Connect(); });
        ASSERT_TRUE(WaitFor([&] { return base.connecter.isInitialized() == 1; }));
        std::thread disconnecting([&] {
            transport.held = std::this_thread::get_id();
            base.connecter.DisconnectSession();
        });
        ASSERT_TRUE(WaitFor([&] { return transport.reached.load(); }));
        transport.Feed(Concat({redirect, ultimatum}));
        disconnecting.join();
        const bool ended = Eventually([&] { return result.load() != -1; }, std::chrono::seconds(5));
        transport.Finish();
        connection.join();
        EXPECT_TRUE(ended) << "run " << run << ": connect went on over the next connection after the user's disconnect";
        EXPECT_EQ(1, result.load()) << "run " << run;
        EXPECT_EQ(0u, base.connecter.getErrorInfo()) << "run " << run << ": " << base.connecter.getErrorReason();
        // At most its Connection Request went out on the next connection.
        const std::vector<std::vector<Bytes>> sent = transport.sentPdus();
        if (sent.size() > 1)
            EXPECT_LE(sent[1].size(), 1u) << "run " << run << ": PDUs of the old session sent on the next connection";
    }
}

// The server's Set Error Info around the client's disconnect request: one that came before the request
// is the server's own end and stands (a logoff's 0xC: Connect fails); one after it is logged, not
// recorded, and the server's ultimatum is the end the client asked for.
TEST(SessionEndThreads, TheServersCodeBeforeTheDisconnectRequestStandsAndOneAfterItIsNotRecorded) {
    const Bytes logoff = IoData(ShareDataPdu(47, {0x0C, 0x00, 0x00, 0x00}));
    const Bytes ultimatum = DataTpdu({0x21, 0x80});
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "the code before the request" : "the code after the request");
        TestConnection base;
        ScriptedTransport transport({ServerUpToActiveWithChannels({})}, true);
        base.connecter.setSocket(&transport);
        int result = -1;
        std::thread connection([&] { result = base.connecter.Connect(); });
        ASSERT_TRUE(WaitFor([&] { return base.connecter.isInitialized() == 1; }));
        if (before) {
            transport.Feed(logoff);
            ASSERT_TRUE(WaitFor([&] { return base.connecter.getErrorInfo() == 0x0Cu; }));
        }
        EXPECT_EQ(1, base.connecter.DisconnectSession());
        transport.Feed(before ? ultimatum : Concat({logoff, ultimatum}));
        transport.Finish();
        connection.join();
        EXPECT_EQ(before ? 0x0Cu : 0u, base.connecter.getErrorInfo()) << base.connecter.getErrorReason();
        EXPECT_EQ(before ? 0 : 1, result);
        if (!before) EXPECT_STREQ("the end the client asked for", base.connecter.getErrorReason());
    }
}
