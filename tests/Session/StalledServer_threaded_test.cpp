// A server that stops reading over a real loopback TCP connection: what the client then writes fills
// the connection's buffers and blocks, and the app's disconnect still returns to its caller in time,
// ending the session as the client asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "Session/CRdpConnecter.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/SessionScript.h"

using namespace qeltest;

namespace {

using Clock = std::chrono::steady_clock;

// Small buffers on both ends, so that a few hundred PDUs fill them.
constexpr int kBufferBytes = 4096;

// Both ends of one loopback TCP connection. The server's end writes its script as the client reads
// and never reads what the client writes; the client's end is the engine's transport, whose close
// from any thread ends the reads and writes blocked on it.
class StalledServer : public RDP::IRdpSocket {
public:
    explicit StalledServer(Bytes script) : m_script(std::move(script)) {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            close(listener);
            return;
        }
        m_client = socket(AF_INET, SOCK_STREAM, 0);
        setsockopt(m_client, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
        if (connect(m_client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) m_server = accept(listener, nullptr, nullptr);
        close(listener);
        m_connected = m_server >= 0;
        // The server's writes block as the client reads: on a thread of their own.
        if (m_connected) m_writer = std::thread([this] { WriteScript(); });
    }
    ~StalledServer() override {
        if (m_server >= 0) shutdown(m_server, SHUT_RDWR);
        if (m_writer.joinable()) m_writer.join();
        if (m_server >= 0) close(m_server);
        if (m_client >= 0) close(m_client);
    }

    int IsConnected() const override { return m_connected.load() ? 1 : 0; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("127.0.0.1"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int VerifyTLSCertificate() override { return 1; }
    int Send(const RdpReader* data, unsigned length) override {
        if (!m_connected || !data || !data->has(length)) return -1;
        size_t done = 0;
        while (done < length) {
            m_writeSince = Now();
            const ssize_t n = send(m_client, data->p + done, length - done, MSG_NOSIGNAL);
            m_writeSince = 0;
            if (n <= 0) return -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<int>(length);
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        if (!m_connected || !buffer || !buffer->has(length)) return -1;
        ssize_t n;
        do {
            n = recv(m_client, buffer->out_ptr(), length, 0);
        } while (n < 0 && errno == EINTR);
        return n < 0 ? -1 : static_cast<int>(n);
    }
    int CloseSocket() override {
        m_connected = false;
        shutdown(m_client, SHUT_RDWR);
        return 1;
    }

    bool opened() const { return m_server >= 0; }
    // A client write has waited this long for room.
    bool WriteBlockedFor(std::chrono::milliseconds wait) const {
        const uint32_t since = m_writeSince;
        return since != 0 && Now() - since >= wait.count();
    }

private:
    // Milliseconds since the connection was made, from 1: a 32-bit word, atomic on the 32-bit target.
    uint32_t Now() const {
        return 1 + static_cast<uint32_t>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_opened).count());
    }
    void WriteScript() {
        size_t done = 0;
        while (done < m_script.size()) {
            const ssize_t n = send(m_server, m_script.data() + done, m_script.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    Bytes m_script;
    int m_server = -1;
    int m_client = -1;
    std::atomic<bool> m_connected{false};
    const Clock::time_point m_opened = Clock::now();
    std::atomic<uint32_t> m_writeSince{0};  // when the client's write in progress began; 0: none
    std::thread m_writer;
};

// Up to the Font Map with frame acknowledgements negotiated, then `frames` updates that each end a
// frame, each in its own fast-path PDU: every one is answered.
Bytes ActiveThenFrames(unsigned frames) {
    const Bytes frameAcknowledge = Concat({{0x1E, 0x00, 0x08, 0x00}, Le32(2)});
    std::vector<Bytes> parts = {ServerUpToActiveWithChannels({}, DemandActiveWith(frameAcknowledge))};
    for (uint32_t id = 0; id < frames; ++id)
        parts.push_back(FastPathPdu(FastPathUpdate(4, 0, Concat({{0x04, 0x00, 0x01, 0x00}, Le32(id)}))));
    return Concat(parts);
}

}  // namespace

TEST(StalledServer, DisconnectReturnsInTimeWhileTheServerReadsNothing) {
    // The graphics loop's acknowledgements fill the connection and its write blocks under the socket
    // mutex; the Shutdown Request cannot go out, and the close it makes instead is the end the client
    // asked for.
    StalledServer transport(ActiveThenFrames(20000));
    ASSERT_TRUE(transport.opened());
    TestConnection session;
    RDP::CRdpConnecter& connecter = session.connecter;
    connecter.setSocket(&transport);
    int result = -1;
    std::thread connection([&] { result = connecter.Connect(); });
    ASSERT_TRUE(WaitFor([&] { return transport.WriteBlockedFor(std::chrono::milliseconds(200)); }));
    ASSERT_EQ(connecter.isInitialized(), 1);

    std::atomic<bool> returned{false};
    const Clock::time_point asked = Clock::now();
    // The request alone: the surface double's record of the initialised flag is the receive thread's.
    std::thread disconnecting([&] {
        connecter.DisconnectSession();
        returned = true;
    });
    const bool inTime = Eventually([&] { return returned.load(); }, std::chrono::seconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_TRUE(inTime) << "disconnect still blocked after " << seconds << " s";
    // Either way the test ends: the platform's forced close ends what is still blocked.
    if (!inTime) connecter.ForceClose();
    disconnecting.join();
    connection.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(connecter.getErrorInfo(), 0u) << connecter.getErrorReason();
    if (inTime)
        EXPECT_STREQ(connecter.getErrorReason(), "the end the client asked for: closed before the server answered");
}
