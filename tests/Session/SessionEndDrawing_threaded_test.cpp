// The session's end while updates are being drawn, against a scripted server that activates and
// sends updates that cost much drawing for their bytes.
//
// One update of text (a glyph fragment replayed, with or without 64 one-byte repeats of it) or a
// desktop fill with a few one-byte repeats, and the session ends while it is drawn: by the server's
// close, by the client's disconnect (answered by the server's close) or by a forced close from
// another thread. The surface holds its first drawing call until the transport is closed and
// counts, by itself, the work drawn from then on: whatever the update, the end waits for no more
// than one piece of a call.
//
// Hundreds of updates, each most of its budget, buffered before the client's disconnect: nothing is
// drawn once it was asked, and the session ends at the server's answer, not after the updates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "Graphics/CDrawingBudget.h"
#include "Graphics/CRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "TestSupport/CCountingRdpGraphics.h"
#include "TestSupport/HostileOrders.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/SessionScript.h"

using namespace qeltest;

namespace {

// Holds its first fill until `release` holds (by default: the transport is closed, or the engine
// stopped or held the drawing, which ends a platform's wait for its pixels); the work and the calls it
// counts from then on came after.
class HoldingSurface : public RDPTest::CCountingRdpGraphics {
public:
    HoldingSurface() : CCountingRdpGraphics(1024, 768) {}
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        if (!held.exchange(true)) {
            drawing = true;
            WaitFor(release ? release : [this] { return transport->closed.load() || stopped.load(); });
            releasedBeforeClose = !transport->closed.load();
            atRelease = work;
            callsAtRelease = calls;
        }
        CCountingRdpGraphics::FillRects(rects, rop);
    }
    void SetDrawingStopped(bool stop) override {
        if (stop) stopped = true;
        CCountingRdpGraphics::SetDrawingStopped(stop);
    }
    unsigned GetMonitorsInfo(RDP::CRdpMonitor*) override { return 0; }
    uint64_t workAfter() const { return work - atRelease; }
    // The held call itself started before.
    uint64_t callsAfter() const { return calls - callsAtRelease - 1; }

    ClosingTransport* transport = nullptr;
    std::function<bool()> release;
    std::atomic<bool> held{false};
    std::atomic<bool> drawing{false};
    std::atomic<bool> stopped{false};
    bool releasedBeforeClose = false;  // by the engine's stop or hold, before the transport closed
    uint64_t atRelease = 0;
    uint64_t callsAtRelease = 0;
};

// The whole desktop filled, then `repeats` one-byte repeats of the fill.
Bytes DesktopFillsUpdate(unsigned repeats) { return FastPathOrders(1 + repeats, HostileOrders::DesktopFills(repeats)); }

// A session of `surface` on `transport`, the server's side held open.
struct EndingSession {
    EndingSession(HoldingSurface& surface, ClosingTransport& transport) {
        surface.transport = &transport;
        base.connecter.setUserGraphics(&surface);
        base.connecter.setSocket(&transport);
    }
    ~EndingSession() {
        if (connection.joinable()) connection.join();
        base.connecter.setUserGraphics(nullptr);
    }
    void Start() {
        connection = std::thread([this] { result = base.connecter.Connect(); });
    }
    RDP::CRdpConnecter& connecter() { return base.connecter; }

    TestConnection base;
    std::thread connection;
    int result = -1;
};

enum class End { ServersClose, ClientsDisconnect, ForcedClose };

struct Case {
    End end;
    const char* update;  // its name
    Bytes (*make)();
};

Bytes Text() { return FastPathOrders(3, HostileOrders::TextOrders(0)); }
Bytes TextRepeated() { return FastPathOrders(3 + 64, HostileOrders::TextOrders(64)); }
// Each fill is less than a piece, four of them more: the text costs less than a piece in all, so
// only this update shows an end that does not stop the drawing.
Bytes DesktopFilledFiveTimes() { return DesktopFillsUpdate(4); }

void PrintTo(const Case& c, std::ostream* os) { *os << c.update; }

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    const char* end = info.param.end == End::ServersClose        ? "ServersClose"
                      : info.param.end == End::ClientsDisconnect ? "ClientsDisconnect"
                                                                 : "ForcedClose";
    return std::string(end) + "_" + info.param.update;
}

class SessionEndDrawing : public ::testing::TestWithParam<Case> {};

TEST_P(SessionEndDrawing, TheEndWaitsForNoMoreThanOnePieceOfTheUpdate) {
    const Case c = GetParam();
    HoldingSurface surface;
    ClosingTransport transport({Concat({ServerUpToActiveWithChannels({}), c.make()})}, true);
    EndingSession session(surface, transport);
    RDP::CRdpConnecter& connecter = session.connecter();

    session.Start();
    ASSERT_TRUE(WaitFor([&] { return surface.drawing.load(); })) << "the update was never drawn";
    switch (c.end) {
        case End::ServersClose: transport.Finish(); break;
        case End::ClientsDisconnect:
            // The server answers the Shutdown Request by closing.
            EXPECT_EQ(1, connecter.DisconnectSession());
            transport.Finish();
            break;
        case End::ForcedClose: connecter.CloseTransport(); break;
    }
    session.connection.join();
    if (c.end == End::ForcedClose) transport.Finish();

    EXPECT_LE(surface.workAfter(), uint64_t{RDP::CDrawingBudget::kPieceWork}) << "work drawn after the end";
    // The server's end is judged after what was queued before it, which it holds first: it never
    // waits for that drawing (nor for the platform's pixels), as the transport closes only after.
    if (c.end == End::ServersClose) {
        EXPECT_TRUE(surface.releasedBeforeClose) << "the server's end waited for drawing";
    }
    const unsigned expected = c.end == End::ServersClose ? unsigned{RDP::ErrorInfo::EndedByServer} : 0u;
    EXPECT_EQ(expected, connecter.getErrorInfo()) << connecter.getErrorReason();
    EXPECT_EQ(expected == 0 ? 1 : 0, session.result);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SessionEndDrawing,
    ::testing::Values(Case{End::ServersClose, "Text", Text}, Case{End::ServersClose, "Text64Repeats", TextRepeated},
                      Case{End::ServersClose, "DesktopFill4Repeats", DesktopFilledFiveTimes},
                      Case{End::ClientsDisconnect, "Text", Text},
                      Case{End::ClientsDisconnect, "Text64Repeats", TextRepeated},
                      Case{End::ClientsDisconnect, "DesktopFill4Repeats", DesktopFilledFiveTimes},
                      Case{End::ForcedClose, "Text", Text}, Case{End::ForcedClose, "Text64Repeats", TextRepeated},
                      Case{End::ForcedClose, "DesktopFill4Repeats", DesktopFilledFiveTimes}),
    Name);

// How the server answers the Shutdown Request, behind everything it sent before.
const char* const kAskedFor = "the end the client asked for";
enum class Answer { ShutdownDenied, Ultimatum, Close, NoneTheClientCloses };

struct AnswerCase {
    Answer answer;
    const char* name;
    const char* reason;  // of the clean end
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class DisconnectBehindUpdates : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DisconnectBehindUpdates, NothingIsDrawnAfterTheRequestAndTheAnswerEndsTheSession) {
    // 400 updates of 29 desktop fills each, about nine tenths of an update's budget, all sent before
    // the request: while the first fill is held the graphics queue fills up behind it.
    const unsigned kUpdates = 400;
    Bytes updates;
    for (unsigned i = 0; i < kUpdates; ++i) {
        const Bytes update = DesktopFillsUpdate(28);
        updates.insert(updates.end(), update.begin(), update.end());
    }
    HoldingSurface surface;
    std::atomic<bool> requested{false};
    surface.release = [&] { return requested.load(); };
    ClosingTransport transport({Concat({ServerUpToActiveWithChannels({}), updates})}, true);
    EndingSession session(surface, transport);
    RDP::CRdpConnecter& connecter = session.connecter();

    session.Start();
    ASSERT_TRUE(WaitFor([&] { return surface.drawing.load(); })) << "the updates were never drawn";
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(1, connecter.DisconnectSession());
    requested = true;
    const AnswerCase c = GetParam();
    switch (c.answer) {
        case Answer::ShutdownDenied: transport.Feed(IoData(ShareDataPdu(37, {}))); break;
        case Answer::Ultimatum: transport.Feed(DataTpdu({0x21, 0x80})); break;
        case Answer::Close: break;
        case Answer::NoneTheClientCloses: connecter.CloseTransport(); break;
    }
    transport.Finish();
    session.connection.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    ::testing::Test::RecordProperty("seconds_from_request_to_end", std::to_string(seconds));
    ::testing::Test::RecordProperty("drawing_calls_after_request", std::to_string(surface.callsAfter()));

    EXPECT_EQ(0u, surface.callsAfter()) << "drawing calls after the request";
    EXPECT_EQ(1, session.result);
    EXPECT_EQ(0u, connecter.getErrorInfo()) << connecter.getErrorReason();
    EXPECT_STREQ(c.reason, connecter.getErrorReason()) << "the clean end says whose it was";
    // A hang guard, not a timing: the end waits for no drawing.
    EXPECT_LT(seconds, 60.0);
}

INSTANTIATE_TEST_SUITE_P(Answers, DisconnectBehindUpdates,
                         ::testing::Values(AnswerCase{Answer::ShutdownDenied, "ShutdownDenied", kAskedFor},
                                           AnswerCase{Answer::Ultimatum, "Ultimatum", kAskedFor},
                                           AnswerCase{Answer::Close, "Close", kAskedFor},
                                           AnswerCase{Answer::NoneTheClientCloses, "NoneTheClientCloses",
                                                      "the end the client asked for: closed before the server answered"}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

}  // namespace
