#pragma once
// A scripted server behind IRdpSocket: every connection (the first and each reconnect) is a socket
// pair whose server end is fed that connection's script (as much as the pair holds, the rest as the
// client reads) and then shut for writing, so the client reads the script and then an orderly close.
// What the client writes stays in the pair until the test collects it. No thread is needed: the
// server's side is decided up front, unless a test holds it open and feeds it from its own thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"
#include "Session/SessionFakes.h"

namespace qeltest {

using Bytes = std::vector<uint8_t>;

class ScriptedTransport : public RDP::IRdpSocket {
public:
    // One script per connection; Reconnect beyond the last fails. With holdOpen the server's side
    // stays open after the script: the test adds to it with Feed and ends it with Finish, from its own
    // thread while the connection runs.
    explicit ScriptedTransport(std::vector<Bytes> scripts, bool holdOpen = false);
    ~ScriptedTransport() override;

    int IsConnected() const override { return m_client >= 0 ? 1 : 0; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("10.0.0.2"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader* data, unsigned length) override;
    int Receive(const RdpBuffer* buffer, unsigned length) override;
    int CloseSocket() override;
    int Reconnect(RDP::RdpString server, unsigned short port) override;
    int InitTLS() override {
        ++tlsHandshakes;
        m_tls = tlsResult != 0;
        return tlsResult;
    }
    int AcquireTLSPublicKey(RdpReader& key) override {
        key = RdpBuffer(tlsKey.data(), tlsKey.size());
        return tlsKey.empty() ? 0 : 1;
    }
    // With TLS up the decision on its key; without, on a server that shows no certificate.
    int VerifyTLSCertificate() override {
        verifications.push_back(m_tls ? "certificate" : "none");
        return m_tls ? verifyResult : consentWithoutCertificate;
    }

    // The TPKT PDUs the client wrote on each connection so far (collected at close and reconnect).
    std::vector<std::vector<Bytes>> sentPdus();
    // Every byte the client wrote on each connection so far, as written (fast-path PDUs included).
    std::vector<Bytes> sentStreams();
    void Feed(const Bytes& bytes);
    void Finish();
    // Any thread: a reconnect on the receiving thread adds to it.
    int connections() const {
        std::lock_guard<std::recursive_mutex> hold(m_serverLock);
        return static_cast<int>(m_sent.size());
    }

    // Largest count one Receive returns (1 splits every PDU into single bytes).
    unsigned maxRead = 0x10000;
    int tlsResult = 0;
    int tlsHandshakes = 0;  // InitTLS calls
    Bytes tlsKey;          // the server's TLS public key; none when empty
    int verifyResult = 1;  // the platform's decision on that key
    int consentWithoutCertificate = 1;  // the platform's decision on standard security
    std::vector<std::string> verifications;  // what each decision was asked about
    int sendFailures = 0;  // this many Sends fail before any succeeds
    int sendsBeforeFailing = -1;  // when not negative: Sends after this many succeeded fail

private:
    bool Open();
    void FeedPending();
    void Collect();

    std::vector<Bytes> m_scripts;
    bool m_holdOpen;
    mutable std::recursive_mutex m_serverLock;  // the server end and what was collected from it
    size_t m_next = 0;
    int m_client = -1;
    int m_server = -1;
    bool m_tls = false;
    Bytes m_outgoing;       // the server's bytes of this connection, guarded by m_serverLock
    size_t m_written = 0;   // how many of them the pair has taken
    bool m_finished = true;  // shut the server's side once everything is written
    std::vector<Bytes> m_sent;
};

// The scripted server, closed by the engine from any thread. A close from another thread than the
// receiving one (a forced close, an update that fails on the graphics loop) ends the server's side,
// so the read in progress returns, and leaves the client's side to the receiving thread's own close
// at the end.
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
    // On the receiving thread: the next script's connection is open again.
    int Reconnect(RDP::RdpString server, unsigned short port) override {
        const int opened = ScriptedTransport::Reconnect(server, port);
        closed = opened == 0;
        return opened;
    }
    std::atomic<bool> closed{false};
    std::atomic<std::thread::id> receiver{};

private:
    std::mutex m_closing;
};

// Server PDUs.
Bytes Tpkt(const Bytes& body);
Bytes ConfirmSelecting(uint32_t protocol);
Bytes ConfirmFailure(uint32_t code);
// An X.224 Data TPDU around the MCS bytes.
Bytes DataTpdu(const Bytes& mcs);
// A Connect-Response (7F 66 ...) at level 0 with the I/O channel 1003 and the given static channel
// ids, echoing requested protocols.
Bytes ConnectResponse(uint32_t echoedProtocols, const std::vector<uint16_t>& channelIds = {});
Bytes AttachUserConfirm(uint16_t initiator);
Bytes ChannelJoinConfirm(uint16_t initiator, uint16_t channel);
// A Send Data Indication on the I/O channel with a basic security header of the given flags.
Bytes SendDataIndication(uint16_t flags, const Bytes& payload);
Bytes Concat(const std::vector<Bytes>& parts);
// The server side up to the Client Info, at level 0 without channels but the I/O channel.
Bytes ServerUpToClientInfo();

// A connection object with a drawing surface that logs on to "server" as "alice"
// with a password, asking for the given protocols, its virtual channels switched off; the test gives
// it a transport.
struct TestConnection {
    explicit TestConnection(uint32_t requestedProtocols = 0);
    FakeGraphics graphics;
    RDP::CRdpConnecter connecter;
};

}  // namespace qeltest
