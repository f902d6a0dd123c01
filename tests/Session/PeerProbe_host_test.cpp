// Our X.224 and MCS connection PDUs against real RDP servers on loopback.
//
// scripts/peers/probe.sh starts the servers and names them in QEL_PEERS ("name=port,name=port");
// without it the probe is skipped. Only 127.0.0.1 is contacted, every read has a time-out.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpImplSettings.h"
#include "Session/RdpPacket/MCSConnectInitial.h"
#include "Session/RdpPacket/ClientConfirmActive.h"
#include "Session/RdpPacket/MCSConnectResponse.h"
#include "Session/RdpPacket/SessionControlPDUs.h"
#include "Session/RdpPacket/X224ConnectionConfirm.h"
#include "Session/RdpPacket/X224ConnectionRequest.h"
#include "Session/Security/ServerCertificate.h"
#include "Session/Loopback_helpers.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using RDP::RdpPacket::MCSConnectInitial;
using RDP::RdpPacket::MCSConnectResponse;
using RDP::RdpPacket::X224ConnectionConfirm;
using RDP::RdpPacket::X224ConnectionRequest;

namespace {

const char kCookie[] = "Cookie: mstshash=probe\r\n";

// One TCP connection to 127.0.0.1:port with TPKT framing and a 5 s limit on every read and write.
class Wire {
public:
    explicit Wire(int port) {
        m_fd = qeltest::ConnectLoopback(port, 5);
    }
    ~Wire() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

    bool send(const Bytes& pdu) {
        size_t done = 0;
        while (ok() && done < pdu.size()) {
            const ssize_t n = ::send(m_fd, pdu.data() + done, pdu.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return ok();
    }

    // One whole TPKT; empty on time-out, close or a header that is not TPKT.
    Bytes receive() {
        Bytes head(4);
        if (!read(head.data(), 4) || head[0] != 3) return {};
        const size_t length = static_cast<size_t>(head[2]) << 8 | head[3];
        if (length < 4) return {};
        Bytes pdu(length);
        std::memcpy(pdu.data(), head.data(), 4);
        if (!read(pdu.data() + 4, length - 4)) return {};
        return pdu;
    }

private:
    bool read(uint8_t* to, size_t n) {
        size_t done = 0;
        while (ok() && done < n) {
            const ssize_t got = recv(m_fd, to + done, n - done, 0);
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return ok();
    }

    int m_fd = -1;
};

Bytes Serialize(RDP::RdpPacket::CRdpPacket& pdu) {
    unsigned char out[2048];
    RDP::SerializationInfo info;
    info.attach(out, sizeof(out));
    if (!pdu.getObjectData(info) || !info.makeHeaders()) return {};
    return Bytes(info.start, info.start + info.length);
}

struct Answer {
    bool received = false;
    bool success = false;
    uint32_t protocol = 0;  // the selected protocol, or the error code on failure
};

// The server's answer to our Connection Request; the TPDU behind TPKT and length indicator is parsed.
Answer Negotiate(Wire& wire, uint32_t requested) {
    Answer answer;
    X224ConnectionRequest request(RDP::RdpString(kCookie), requested);
    const Bytes cr = Serialize(request);
    if (cr.empty() || !wire.send(cr)) return answer;
    const Bytes cc = wire.receive();
    if (cc.size() < 6 || cc[4] + 5u != cc.size()) return answer;
    answer.received = true;
    RdpReader in(cc.data() + 5, cc.size() - 5);
    const X224ConnectionConfirm confirm(&in, requested);
    answer.success = confirm.isSuccess();
    answer.protocol = confirm.isSuccess() ? confirm.getProtocol() : confirm.getErrorCode();
    return answer;
}

// A client set up like the engine's own, with one static channel besides the I/O channel.
struct Client {
    qeltest::FakeSocket socket;
    qeltest::FakeGraphics graphics;
    RDP::CRdpConnecter connecter{socket};
    qeltest::TestChannel clipboard{&connecter, "cliprdr", 0xC0A00000};

    Client() {
        connecter.setUserGraphics(&graphics);
        connecter.RegisterStaticChannel(clipboard);
        connecter.getRdpSettings().getRdpSecuredSettings().effectiveProtocols = 0;
        connecter.getRdpSettings().setHostname("probe");
    }
};

// Negotiates standard security, sends our Connect-Initial and parses the Connect-Response, whose
// views point into pdu.
bool ConnectStandard(int port, Bytes& pdu, MCSConnectResponse& response) {
    Wire wire(port);
    if (!wire.ok()) return false;
    const Answer answer = Negotiate(wire, 0);
    if (!answer.received || !answer.success || answer.protocol != 0) return false;
    Client client;
    MCSConnectInitial initial(&client.connecter);
    const Bytes ci = Serialize(initial);
    if (ci.empty() || !wire.send(ci)) return false;
    pdu = wire.receive();
    // TPKT, X.224 data (02 F0 80), then the 7F 66 application tag.
    if (pdu.size() < 9 || pdu[4] != 2 || pdu[5] != 0xF0 || pdu[7] != 0x7F || pdu[8] != 0x66) return false;
    RdpReader in(pdu.data() + 8, pdu.size() - 8);
    return response.Parse(&in, static_cast<unsigned>(pdu.size() - 8), 0) == 1;
}

// The engine's transport over a loopback TCP connection, with TLS on request and without judging the
// server's certificate (these are test peers with self-signed ones).
class LoopbackSocket : public RDP::IRdpSocket {
public:
    explicit LoopbackSocket(int port) : m_fd(qeltest::ConnectLoopback(port, 5)) {
        // TLS writes after a close from another thread must fail, not end the process.
        signal(SIGPIPE, SIG_IGN);
    }
    ~LoopbackSocket() override {
        if (m_ssl) SSL_free(m_ssl);
        if (m_fd >= 0) close(m_fd);
        if (m_context) SSL_CTX_free(m_context);
    }
    int IsConnected() const override { return m_fd >= 0 && m_open ? 1 : 0; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("127.0.0.1"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("probe"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader* data, unsigned length) override {
        size_t done = 0;
        while (IsConnected() && done < length) {
            const int n = m_ssl ? SSL_write(m_ssl, data->p + done, static_cast<int>(length - done))
                                : static_cast<int>(::send(m_fd, data->p + done, length - done, MSG_NOSIGNAL));
            if (n <= 0) return -1;
            done += static_cast<size_t>(n);
        }
        return IsConnected() ? static_cast<int>(length) : -1;
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        if (!IsConnected()) return 0;
        const int n = m_ssl ? SSL_read(m_ssl, buffer->out_ptr(), static_cast<int>(length))
                            : static_cast<int>(recv(m_fd, buffer->out_ptr(), length, 0));
        if (n > 0) received.insert(received.end(), buffer->p, buffer->p + n);
        // A read cut short by our own close from another thread is the end we asked for, not a failure.
        if (n <= 0 && !m_open) return 0;
        if (n == 0 || (m_ssl && n < 0 && SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN)) return 0;
        return n < 0 ? -1 : n;
    }
    // Any thread may close: that ends a pending read, and the TLS session stays until the destructor
    // as the reading thread may still be inside it.
    int CloseSocket() override {
        m_open = false;
        if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
        return 1;
    }
    int InitTLS() override {
        if (m_fd < 0 || m_ssl) return 0;
        if (!m_context) m_context = SSL_CTX_new(TLS_client_method());
        if (!m_context) return 0;
        m_ssl = SSL_new(m_context);
        if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1 || SSL_connect(m_ssl) != 1) return 0;
        // The key CredSSP binds to: the certificate's subjectPublicKey bits.
        X509* certificate = SSL_get1_peer_certificate(m_ssl);
        const unsigned char* bits = nullptr;
        int n = 0;
        const bool ok = certificate && X509_PUBKEY_get0_param(nullptr, &bits, &n, nullptr,
                                                              X509_get_X509_PUBKEY(certificate)) == 1;
        if (ok) m_publicKey.assign(bits, bits + n);
        X509_free(certificate);
        return ok ? 1 : 0;
    }
    int AcquireTLSPublicKey(RdpReader& key) override {
        if (m_publicKey.empty()) return 0;
        key = RdpBuffer(m_publicKey.data(), m_publicKey.size());
        return 1;
    }
    int GetTLSLastError() override { return 3; }
    // The loopback peers are the test's own: their certificates and standard security are trusted.
    int VerifyTLSCertificate() override { return 1; }

    Bytes received;  // every byte read, in order

private:
    int m_fd;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
    std::atomic<bool> m_open{true};
    Bytes m_publicKey;
};

// The I/O channel of a whole connection: keeps the first share PDU and ends the connection there,
// since the share phase is not what these connections are for.
// A connection object over a live transport, logging on with the given account.
struct LiveClient {
    LiveClient(RDP::IRdpSocket& socket, uint32_t requestedProtocols, const char* user = "probe",
               const char* password = "probe")
        : connecter(socket) {
        connecter.setUserGraphics(&graphics);
        RDP::CRdpSettings& settings = connecter.getRdpSettings();
        settings.setUser(user);
        settings.setServer("127.0.0.1");
        settings.getRdpSecuredSettings().password.setPassword(password);
        settings.getRdpSecuredSettings().requestedProtocols = requestedProtocols;
    }
    // Connects on a thread of its own until the session is active (the Demand Active answered and
    // the finalisation done) or the connection ends, then ends it after lingerMs; true once active.
    bool ConnectUntilActive(int lingerMs = 0) {
        std::atomic<int> result{-1};
        std::thread receive([&] { result = connecter.Connect(); });
        bool active = false;
        for (int i = 0; i < 300 && result.load() < 0 && !active; ++i) {
            active = connecter.getStatus() == RDP::CRdpConnecter::Status::Active;
            if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (active && lingerMs) std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        connecter.AbortConnection(RDP::CRdpConnecter::kErrorInfoUnset);
        receive.join();
        return active;
    }
    qeltest::FakeGraphics graphics;
    RDP::CRdpConnecter connecter;
};

const uint32_t kFailed = 0xC0000000;

struct Expectation {
    const char* peer;
    uint32_t answers[3];  // to requested 0, 1 and 3: the selected protocol or kFailed | code
};

// What the servers answer; see scripts/peers/probe.sh for the configuration behind each name.
const Expectation kNegotiation[] = {
    {"shadow", {0, 1, 1}},
    {"shadow-tls", {kFailed | 1, 1, 1}},
    {"shadow-rdp", {0, kFailed | 2, kFailed | 2}},
    {"shadow-nla", {kFailed | 5, kFailed | 5, 2}},
    {"xrdp-negotiate-high", {0, 1, 1}},
    // standard security only: a request for TLS is answered with standard security, not refused
    {"xrdp-rdp-low", {0, 0, 0}},
    {"xrdp-tls", {kFailed | 1, 1, 1}},
};

}  // namespace

TEST(PeerProbe, ConnectionConfirmFromEachPeer) {
    const std::map<std::string, int> peers = qeltest::LoopbackPeers();
    if (peers.empty()) GTEST_SKIP() << "no peers running (scripts/peers/probe.sh starts them)";
    const uint32_t requests[3] = {0, 1, 3};
    for (const Expectation& e : kNegotiation) {
        const auto peer = peers.find(e.peer);
        ASSERT_NE(peer, peers.end()) << e.peer << " is not running";
        for (int i = 0; i < 3; ++i) {
            Wire wire(peer->second);
            ASSERT_TRUE(wire.ok()) << e.peer;
            const Answer answer = Negotiate(wire, requests[i]);
            ASSERT_TRUE(answer.received) << e.peer << " requested " << requests[i];
            const bool expectSuccess = (e.answers[i] & kFailed) == 0;
            EXPECT_EQ(answer.success, expectSuccess) << e.peer << " requested " << requests[i];
            EXPECT_EQ(answer.protocol, e.answers[i]) << e.peer << " requested " << requests[i] << std::hex
                                                     << " answered 0x" << answer.protocol;
        }
    }
}

TEST(PeerProbe, ConnectResponseUnderStandardSecurity) {
    const std::map<std::string, int> peers = qeltest::LoopbackPeers();
    if (peers.empty()) GTEST_SKIP() << "no peers running (scripts/peers/probe.sh starts them)";
    struct Case {
        const char* peer;
        uint32_t method;  // 0 none, 1 40-bit, 2 128-bit, 0x10 FIPS
        uint32_t level;   // 0 none, 1 low, 2 client compatible, 3 high, 4 FIPS
        bool keyed;       // a 32-byte server random and a certificate
    } cases[] = {
        {"shadow", 0, 0, false},
        {"xrdp-negotiate-high", 2, 3, true},
        {"xrdp-rdp-low", 1, 1, true},
        {"xrdp-rdp-medium", 1, 2, true},
        {"xrdp-rdp-fips", 0x10, 4, true},
    };
    for (const Case& c : cases) {
        const auto peer = peers.find(c.peer);
        ASSERT_NE(peer, peers.end()) << c.peer << " is not running";
        Bytes pdu;
        MCSConnectResponse response;
        ASSERT_TRUE(ConnectStandard(peer->second, pdu, response)) << c.peer;
        EXPECT_EQ(response.result, 0) << c.peer;
        EXPECT_TRUE(response.hasClientRequestedProtocols) << c.peer;
        EXPECT_FALSE(response.protocolsMismatch) << c.peer;
        EXPECT_NE(response.ioChannelId, 0) << c.peer;
        ASSERT_EQ(response.channelCount, 1) << c.peer << ": one id for the clipboard channel";
        EXPECT_NE(response.channelIds[0], response.ioChannelId) << c.peer;
        EXPECT_EQ(response.encryptionMethod, c.method) << c.peer;
        EXPECT_EQ(response.encryptionLevel, c.level) << c.peer;
        if (c.keyed) {
            EXPECT_EQ(response.serverRandomLength, 32u) << c.peer;
            EXPECT_EQ(response.serverRandom.remaining(), 32u) << c.peer;
            EXPECT_GT(response.serverCertificateLength, 0u) << c.peer;
            EXPECT_EQ(response.serverCertificate.remaining(), response.serverCertificateLength) << c.peer;
            // xrdp's key comes from its rsakeys.ini: 2048 bits
            RDP::RSAParams key;
            EXPECT_TRUE(RDP::ServerCertificate::Parse(response.serverCertificate, key)) << c.peer;
            EXPECT_EQ(key.modulus.size(), 256u) << c.peer;
            EXPECT_FALSE(key.exponent.empty()) << c.peer;
        } else {
            EXPECT_EQ(response.serverRandom.remaining(), 0u) << c.peer;
            EXPECT_EQ(response.serverCertificate.remaining(), 0u) << c.peer;
        }
    }
}

// Whole connections under standard security (or none) through licensing: xrdp sends a License Request
// and waits for our answer before it goes on; the FreeRDP shadow server sends STATUS_VALID_CLIENT at
// once. Either way the next PDU, decrypted and MAC-checked where the level asks for it, is the Demand
// Active on the I/O channel.
TEST(PeerProbe, LicensingLeadsToTheDemandActive) {
    const std::map<std::string, int> peers = qeltest::LoopbackPeers();
    if (peers.empty()) GTEST_SKIP() << "no peers running (scripts/peers/probe.sh starts them)";
    for (const char* name : {"shadow", "xrdp-rdp-low", "xrdp-rdp-medium", "xrdp-negotiate-high"}) {
        SCOPED_TRACE(name);
        const auto peer = peers.find(name);
        ASSERT_NE(peer, peers.end()) << name << " is not running";
        LoopbackSocket socket(peer->second);
        ASSERT_TRUE(socket.IsConnected());
        LiveClient client(socket, 0);
        EXPECT_TRUE(client.ConnectUntilActive());
        EXPECT_EQ(client.connecter.getErrorInfo(), 0u) << std::hex << client.connecter.getErrorInfo();
    }
}

// TLS, and NLA with the shadow server's SAM account (CredSSP over NTLMv2 with the MIC it checks), to
// the Demand Active.
TEST(PeerProbe, TlsAndNlaLeadToTheDemandActive) {
    const std::map<std::string, int> peers = qeltest::LoopbackPeers();
    if (peers.empty()) GTEST_SKIP() << "no peers running (scripts/peers/probe.sh starts them)";
    const struct {
        const char* peer;
        uint32_t requested;
        const char* user;
        const char* password;
        uint32_t selected;
    } cases[] = {
        {"shadow-tls", 1, "probe", "probe", 1},
        {"xrdp-tls", 1, "probe", "probe", 1},
        {"shadow-nla", 3, "testuser", "Passw0rd!", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        const auto peer = peers.find(c.peer);
        ASSERT_NE(peer, peers.end()) << c.peer << " is not running";
        LoopbackSocket socket(peer->second);
        ASSERT_TRUE(socket.IsConnected());
        LiveClient client(socket, c.requested, c.user, c.password);
        EXPECT_TRUE(client.ConnectUntilActive());
        EXPECT_EQ(client.connecter.getErrorInfo(), 0u) << std::hex << client.connecter.getErrorInfo();
        EXPECT_EQ(client.connecter.getRdpSettings().getRdpSecuredSettings().effectiveProtocols, c.selected);
    }
}

namespace {

struct BulkRecord {
    uint8_t flags;
    uint8_t updateCode;
    Bytes payload;
};

// The compressed fast-path updates of a recorded server stream (unencrypted, TPKT and fast-path
// PDUs back to back).
std::vector<BulkRecord> CompressedFastPathUpdates(const Bytes& stream) {
    std::vector<BulkRecord> out;
    size_t at = 0;
    while (at + 2 <= stream.size()) {
        size_t length, header;
        if (stream[at] == 3) {
            if (at + 4 > stream.size()) break;
            length = static_cast<size_t>(stream[at + 2]) << 8 | stream[at + 3];
            header = length;  // nothing to look into
        } else {
            if (stream[at] & 0xC0) break;  // encrypted: not expected at this level
            header = stream[at + 1] & 0x80 ? 3 : 2;
            length = stream[at + 1] & 0x80 ? (static_cast<size_t>(stream[at + 1] & 0x7F) << 8 | stream[at + 2])
                                           : stream[at + 1];
        }
        if (length < 4 && stream[at] == 3) break;
        if (length < header || at + length > stream.size()) break;
        for (size_t u = at + header; stream[at] != 3 && u < at + length;) {
            const uint8_t updateHeader = stream[u++];
            uint8_t flags = 0;
            if (updateHeader & 0x80) flags = stream[u++];
            if (u + 2 > at + length) break;
            const size_t size = stream[u] | stream[u + 1] << 8;
            u += 2;
            if (u + size > at + length) break;
            if (flags & 0x20) out.push_back({flags, static_cast<uint8_t>(updateHeader & 0x0F), Bytes(stream.begin() + u, stream.begin() + u + size)});
            u += size;
        }
        at += length;
    }
    return out;
}

}  // namespace

// xrdp compresses with MPPC-64K when the client asks for compression: activate against it and keep
// the compressed fast-path updates of its login screen. With QEL_CAPTURE_FILE set they are written there
// in the record layout of the shared bulk streams, with the fast-path update code in the first of the
// three spare bytes (the decompressed length stays 0: the wire does not carry it).
TEST(PeerProbe, XrdpCompressesTheLoginScreen) {
    const std::map<std::string, int> peers = qeltest::LoopbackPeers();
    if (peers.empty()) GTEST_SKIP() << "no peers running (scripts/peers/probe.sh starts them)";
    const auto peer = peers.find("xrdp-rdp-low");
    ASSERT_NE(peer, peers.end());
    LoopbackSocket socket(peer->second);
    ASSERT_TRUE(socket.IsConnected());
    LiveClient client(socket, 0);
    client.connecter.getRdpSettings().getRdpAdvancedSettings().setCompression(1);
    EXPECT_TRUE(client.ConnectUntilActive(500));
    const std::vector<BulkRecord> records = CompressedFastPathUpdates(socket.received);
    EXPECT_GT(records.size(), 0u) << socket.received.size() << " bytes";
    for (const BulkRecord& r : records) EXPECT_EQ(r.flags & 0x0F, 1) << "MPPC-64K";
    if (const char* path = std::getenv("QEL_CAPTURE_FILE")) {
        FILE* f = std::fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        for (const BulkRecord& r : records) {
            const uint32_t n = static_cast<uint32_t>(r.payload.size());
            const unsigned char head[12] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                            static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24),
                                            0, 0, 0, 0, r.flags, r.updateCode, 0, 0};
            std::fwrite(head, 1, sizeof head, f);
            std::fwrite(r.payload.data(), 1, r.payload.size(), f);
        }
        std::fclose(f);
    }
}
