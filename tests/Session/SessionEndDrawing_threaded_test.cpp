// The session's end while updates are being drawn, against a scripted server that activates and
// sends updates that cost much drawing for their bytes.
//
// One update of text (a glyph fragment replayed, with or without 64 one-byte repeats of it) or a
// desktop fill with a few one-byte repeats, and the session ends while it is drawn: by the server's
// close, by the client's disconnect (answered by the server's close) or by a forced close from
// another thread. The surface holds its first drawing call until the transport is closed and
// counts, by itself, the work drawn from then on: whatever the update, the end waits for no more
// than one piece of a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "Graphics/CDrawingBudget.h"
#include "Graphics/CRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Session/IOScripts_helpers.h"
#include "TestSupport/CCountingRdpGraphics.h"
#include "TestSupport/HostileOrders.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/SessionScript.h"

using namespace qeltest;

namespace {

// The scripted server, closed by the engine from any thread. A close from another thread than the
// receiving one (a forced close) ends the server's side, so the read in progress returns, and leaves
// the client's side to the receiving thread's own close at the end.
class ClosingTransport : public ScriptedTransport {
public:
    using ScriptedTransport::ScriptedTransport;
    int IsConnected() const override { return closed ? 0 : 1; }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        receiver = std::this_thread::get_id();
        return ScriptedTransport::Receive(buffer, length);
    }
    int CloseSocket() override {
        std::lock_guard<std::mutex> lock(m_closing);
        closed = true;
        if (std::this_thread::get_id() == receiver.load()) return ScriptedTransport::CloseSocket();
        Finish();
        return 1;
    }
    std::atomic<bool> closed{false};
    std::atomic<std::thread::id> receiver{};

private:
    std::mutex m_closing;
};

// Holds its first fill until the transport is closed; the work it counts from then on is the end's.
class HoldingSurface : public RDPTest::CCountingRdpGraphics {
public:
    HoldingSurface() : CCountingRdpGraphics(1024, 768) {}
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        if (!held.exchange(true)) {
            drawing = true;
            WaitFor([this] { return transport->closed.load(); });
            atRelease = work;
        }
        CCountingRdpGraphics::FillRects(rects, rop);
    }
    unsigned GetMonitorsInfo(RDP::CRdpMonitor*) override { return 0; }
    uint64_t workAfter() const { return work - atRelease; }

    ClosingTransport* transport = nullptr;
    std::atomic<bool> held{false};
    std::atomic<bool> drawing{false};
    uint64_t atRelease = 0;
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

}  // namespace
