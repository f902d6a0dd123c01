// Activation against real RDP servers on loopback: the whole connection over plain TCP with standard
// security, licensing, bulk-compressed share data, the Demand Active answered with our Confirm Active
// and finalisation, until the server's Font Map makes the session active.
//
// scripts/peers/probe.sh names the servers in QEL_PEERS ("name=port,..."); without it this is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "Session/CRdpConnecter.h"
#include "Session/Loopback_helpers.h"
#include "Session/SessionFakes.h"
#include "Utils/CEventLoopManager.h"

TEST(PeerProbe, ActivationReachesTheActiveSession) {
    // Standard security: none (shadow), 40-bit and 128-bit RC4 (xrdp, which asks for a licence first).
    const char* peers[] = {"shadow-rdp", "xrdp-rdp-low", "xrdp-negotiate-high"};
    const std::map<std::string, int> running = qeltest::LoopbackPeers();
    int tried = 0;
    for (const char* name : peers) {
        const auto found = running.find(name);
        if (found == running.end()) continue;
        const int port = found->second;
        ++tried;
        SCOPED_TRACE(name);
        qeltest::PlainLoopbackSocket socket(port);
        ASSERT_TRUE(socket.IsConnected());
        qeltest::FakeGraphics graphics;
        RDP::CRdpConnecter connecter(socket);
        connecter.setUserGraphics(&graphics);
        qeltest::SetProbeLogon(connecter);
        // xrdp then compresses its share data (MPPC with the 64 KB history).
        connecter.getRdpSettings().getRdpAdvancedSettings().setCompression(1);

        std::atomic<int> result{-1};
        std::thread receive([&] { result = connecter.Connect(); });
        bool active = false;
        for (int i = 0; i < 200 && result.load() < 0; ++i) {
            if (connecter.getStatus() == RDP::CRdpConnecter::Status::Active) {
                active = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Let some updates flow through the graphics loop before ending the session; a loaded machine
        // (CI runs the end-to-end cases beside this probe) can keep xrdp's first screen back a while.
        if (active) std::this_thread::sleep_for(std::chrono::seconds(2));
        connecter.AbortConnection(RDP::CRdpConnecter::kErrorInfoUnset);
        receive.join();
        EXPECT_TRUE(active) << "error info 0x" << std::hex << connecter.getErrorInfo();
        EXPECT_EQ(connecter.getErrorInfo(), 0u);
        EXPECT_NE(connecter.getShareId(), 0u);
        if (std::string(name).compare(0, 4, "xrdp") == 0) {
            EXPECT_GT(connecter.getBulkDecompressor()->getDecompressor().getHistoryOffset(), 0u)
                << "compressed share data decompressed";
        }
        EXPECT_EQ(connecter.getEventLoopManager()->getCount(), 0u);
    }
    if (!tried) GTEST_SKIP() << "no peers (scripts/peers/probe.sh starts them)";
}
