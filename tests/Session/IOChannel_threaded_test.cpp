// The I/O channel handing work to a running graphics loop: updates, reassembled fast-path fragments
// and a reactivation that pauses and drains the loops while the receive thread goes on.
#include <gtest/gtest.h>

#include <thread>

#include "Graphics/CRdpGraphics.h"

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/CEventLoop.h"
#include "Utils/CEventLoopManager.h"
#include "tests/Session/ScriptedServer_helpers.h"

using namespace qeltest;

TEST(IOChannelThreads, UpdatesFlowThroughTheGraphicsLoopAcrossReactivation) {
    std::vector<Bytes> parts = {ServerUpToLicensing(), Activation()};
    for (int i = 0; i < 50; ++i) {
        parts.push_back(FastPathPdu(Concat({FastPathUpdate(0, 0, {0, 0}), FastPathUpdate(0, 2, Bytes(300, 0))})));
        parts.push_back(FastPathPdu(Concat({FastPathUpdate(0, 3, Bytes(300, 0)), FastPathUpdate(0, 1, {0, 0})})));
        parts.push_back(IoData(ShareDataPdu(2, {3, 0, 0, 0})));
        // Updates between a Deactivate All and the next Demand Active still reach a loop that runs.
        if (i % 10 == 9)
            parts.push_back(Concat({IoData(DeactivateAll()), IoData(ShareDataPdu(2, {3, 0, 0, 0})),
                                    FastPathPdu(FastPathUpdate(0, 0, {0, 0})), Activation()}));
    }
    ScriptedSession s({Concat(parts)});
    EXPECT_EQ(s.connecter.Connect(), 1);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0u);
    EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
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
    RdpBuffer in = RdpBuffer::View(pdu.data(), pdu.size());
    EXPECT_EQ(c.connecter.getIOChannel()->ProcessFastPathDataPdu(in), 0);
    EXPECT_NE(c.connecter.getErrorInfo(), 0u);
    c.connecter.getEventLoopManager()->ClearAll();
}
