// The session's end while an update is being drawn: a scripted server activates and sends one
// fast-path Orders update of text that replays a glyph fragment (with or without 64 one-byte repeats
// of it), and the session ends while the text is drawn: by the server's close, by the client's
// disconnect (answered by the server's close) or by a forced close from another thread. The surface
// holds its first drawing call until the transport is closed and counts, by itself, the work drawn
// from then on: whatever the update, the end waits for no more than one piece of a call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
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
class EndingSurface : public RDPTest::CCountingRdpGraphics {
public:
    EndingSurface() : CCountingRdpGraphics(1024, 768) {}
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        if (!held.exchange(true)) {
            drawing = true;
            WaitFor([this] { return transport->closed.load(); });
            atEnd = work;
        }
        CCountingRdpGraphics::FillRects(rects, rop);
    }
    unsigned GetMonitorsInfo(RDP::CRdpMonitor*) override { return 0; }
    uint64_t afterEnd() const { return work - atEnd; }

    ClosingTransport* transport = nullptr;
    std::atomic<bool> held{false};
    std::atomic<bool> drawing{false};
    uint64_t atEnd = 0;
};

enum class End { ServersClose, ClientsDisconnect, ForcedClose };

struct Case {
    End end;
    unsigned repeats;
};

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    const char* end = info.param.end == End::ServersClose        ? "ServersClose"
                      : info.param.end == End::ClientsDisconnect ? "ClientsDisconnect"
                                                                 : "ForcedClose";
    return std::string(end) + "_" + std::to_string(info.param.repeats) + "Repeats";
}

class SessionEndDrawing : public ::testing::TestWithParam<Case> {};

TEST_P(SessionEndDrawing, TheEndWaitsForNoMoreThanOnePieceOfTheUpdate) {
    const Case c = GetParam();
    const HostileOrders::Bytes orders = HostileOrders::TextOrders(c.repeats);
    HostileOrders::Bytes update;
    HostileOrders::Put16(update, 3 + c.repeats);
    update.insert(update.end(), orders.begin(), orders.end());
    EndingSurface surface;
    ClosingTransport transport({Concat({ServerUpToActiveWithChannels({}), FastPathPdu(FastPathUpdate(0, 0, update))})},
                               true);
    surface.transport = &transport;
    TestConnection base;
    RDP::CRdpConnecter& connecter = base.connecter;
    connecter.setUserGraphics(&surface);
    connecter.setSocket(&transport);

    int result = -1;
    std::thread connection([&] { result = connecter.Connect(); });
    ASSERT_TRUE(WaitFor([&] { return surface.drawing.load(); })) << "the text was never drawn";
    switch (c.end) {
        case End::ServersClose: transport.Finish(); break;
        case End::ClientsDisconnect:
            // The server answers the Shutdown Request by closing.
            EXPECT_EQ(1, connecter.DisconnectSession());
            transport.Finish();
            break;
        case End::ForcedClose: connecter.CloseTransport(); break;
    }
    connection.join();
    if (c.end == End::ForcedClose) transport.Finish();

    EXPECT_LE(surface.afterEnd(), uint64_t{RDP::CDrawingBudget::kPieceWork}) << "work drawn after the end";
    const unsigned expected = c.end == End::ServersClose ? unsigned{RDP::ErrorInfo::EndedByServer} : 0u;
    EXPECT_EQ(expected, connecter.getErrorInfo()) << connecter.getErrorReason();
    EXPECT_EQ(expected == 0 ? 1 : 0, result);
    connecter.setUserGraphics(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionEndDrawing,
                         ::testing::Values(Case{End::ServersClose, 0}, Case{End::ServersClose, 64},
                                           Case{End::ClientsDisconnect, 0}, Case{End::ClientsDisconnect, 64},
                                           Case{End::ForcedClose, 0}, Case{End::ForcedClose, 64}),
                         Name);

}  // namespace
