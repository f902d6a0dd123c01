// The I/O channel handing work to a running graphics loop: updates, reassembled fast-path fragments
// and a reactivation that pauses and drains the loops while the receive thread goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Graphics/CRdpGraphics.h"
#include "Graphics/CRdpPlatformCapabilities.h"

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/IOScripts_helpers.h"
#include "Utils/ErrorInfo.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/CEventLoop.h"
#include "Utils/CEventLoopManager.h"
#include "tests/Session/ScriptedServer_helpers.h"

using namespace qeltest;

// One DstBlt order (standard, type change, all five fields) blackening a 10x10 square at (x, 0).
static Bytes DstBltOrders(uint16_t x) {
    return {1, 0, 0x09, 0x00, 0x1F, uint8_t(x), uint8_t(x >> 8), 0, 0, 10, 0, 10, 0, 0x00};
}

TEST(IOChannelThreads, UpdatesFlowThroughTheGraphicsLoopAcrossReactivation) {
    std::vector<Bytes> parts = {ServerUpToLicensing(), Activation()};
    for (int i = 0; i < 50; ++i) {
        // each order is cut into first, next and last fragments across two PDUs
        const Bytes orders = DstBltOrders(uint16_t(i));
        const Bytes first(orders.begin(), orders.begin() + 5), next(orders.begin() + 5, orders.begin() + 9),
            last(orders.begin() + 9, orders.end());
        parts.push_back(FastPathPdu(Concat({FastPathUpdate(0, 0, {0, 0}), FastPathUpdate(0, 2, first)})));
        parts.push_back(FastPathPdu(Concat({FastPathUpdate(0, 3, next), FastPathUpdate(0, 1, last)})));
        parts.push_back(IoData(ShareDataPdu(2, {3, 0, 0, 0})));
        // Updates between a Deactivate All and the next Demand Active still reach a loop that runs.
        if (i % 10 == 9)
            parts.push_back(Concat({IoData(DeactivateAll()), IoData(ShareDataPdu(2, {3, 0, 0, 0})),
                                    FastPathPdu(FastPathUpdate(0, 0, {0, 0})), Activation()}));
    }
    ScriptedSession s({Concat(parts)});
    // The client announces DstBlt only for a surface that draws it.
    s.graphics.capabilities.set(RDP::CRdpPlatformCapabilities::kDestinationRops, true);
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), unsigned{RDP::ErrorInfo::EndedByServer}) << "the script's close";
    EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
    // the loops have ended, so the surface's log is complete: every reassembled order was drawn
    std::vector<std::string> drawn;
    for (const std::string& call : s.graphics.calls)
        if (call.rfind("StrokeRects rop=0x00 [(", 0) == 0) drawn.push_back(call);
    ASSERT_EQ(drawn.size(), 50u) << s.graphics.Joined();
}

// Once the graphics loop has ended nothing returns a ring section: a fragment ends the session
// instead of waiting for room.
TEST(IOChannelThreads, FragmentsAfterTheGraphicsLoopEndedFail) {
    ActiveConnection c;
    c.connecter.InitChannels();
    c.connecter.getEventLoopManager()->StartAll();
    RDP::Utils::CEventLoop* loop = c.connecter.getGraphics()->getEventLoop();
    ASSERT_NE(loop, nullptr);
    loop->ExitLoop();
    while (loop->isRunning()) std::this_thread::yield();
    Bytes pdu = FastPathUpdate(0, 2, {1, 2, 3});
    RdpReader in(pdu.data(), pdu.size());
    EXPECT_EQ(c.connecter.getIOChannel()->ProcessFastPathDataPdu(in), 0);
    EXPECT_NE(c.connecter.getErrorInfo(), 0u);
    c.connecter.getEventLoopManager()->ClearAll();
}

// Once the client asked to disconnect, what the server sends before it closes is no failure.
TEST(IOChannelThreads, EndAfterTheClientsDisconnectRequestIsClean) {
    TestConnection c;
    ScriptedTransport transport({Concat({ServerUpToLicensing(), Activation()})}, true);
    c.connecter.setSocket(&transport);
    int result = -1;
    std::thread connection([&] { result = c.connecter.Connect(); });
    for (int i = 0; i < 500 && !c.connecter.isInitialized(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(c.connecter.isInitialized(), 1);
    EXPECT_EQ(c.connecter.DisconnectSession(), 1);
    // The server's "disconnected by the user" error info, then its ultimatum and the close.
    transport.Feed(Concat({IoData(ShareDataPdu(47, Le32(0xB))), DataTpdu({0x21, 0x80})}));
    transport.Finish();
    connection.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}
