// Activation against real RDP servers on loopback: the whole connection over plain TCP with standard
// security, licensing, bulk-compressed share data, the Demand Active answered with our Confirm Active
// and finalisation, until the server's Font Map makes the session active.
//
// scripts/peers/probe.sh names the servers in QEL_PEERS ("name=port,..."); without it this is skipped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "Session/CRdpBulkDataDecompressor.h"
#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"
#include "Session/Loopback_helpers.h"
#include "Session/SessionFakes.h"
#include "Utils/CEventLoopManager.h"

namespace {

// Plain TCP to 127.0.0.1:port; any thread may close it, which ends a pending read.
class LoopbackSocket : public RDP::IRdpSocket {
public:
    explicit LoopbackSocket(int port) {
        m_fd = qeltest::ConnectLoopback(port, 10);
        m_connected = m_fd >= 0;
    }
    ~LoopbackSocket() override {
        if (m_fd >= 0) close(m_fd);
    }
    int IsConnected() const override { return m_connected.load() ? 1 : 0; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("127.0.0.1"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("probe"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    // The loopback peer is the test's own: standard security with it is trusted.
    int VerifyTLSCertificate() override { return 1; }
    int Send(const RdpBuffer* data, unsigned length) override {
        if (!m_connected || !data || !data->has(length)) return -1;
        size_t done = 0;
        while (done < length) {
            const ssize_t n = send(m_fd, data->p + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) return -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<int>(length);
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        if (!m_connected) return 0;  // closed on our side: the end of the stream
        if (!buffer || !buffer->has(length)) return -1;
        const ssize_t n = recv(m_fd, buffer->p, length, 0);
        if (n <= 0 && !m_connected) return 0;  // cut short by our own close from another thread
        return n < 0 ? -1 : static_cast<int>(n);
    }
    int CloseSocket() override {
        m_connected = false;
        shutdown(m_fd, SHUT_RDWR);
        return 1;
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_connected{false};
};

}  // namespace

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
        LoopbackSocket socket(port);
        ASSERT_TRUE(socket.IsConnected());
        qeltest::FakeGraphics graphics;
        RDP::CRdpConnecter connecter(socket);
        connecter.setUserGraphics(&graphics);
        RDP::CRdpSettings& settings = connecter.getRdpSettings();
        settings.setUser("probe");
        settings.setServer("127.0.0.1");
        settings.getRdpSecuredSettings().password.setPassword("probe");
        settings.getRdpSecuredSettings().requestedProtocols = 0;
        // xrdp then compresses its share data (MPPC with the 64 KB history).
        settings.getRdpAdvancedSettings().setCompression(1);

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
        // Let some updates flow through the graphics loop before ending the session.
        if (active) std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
