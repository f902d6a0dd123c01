#pragma once
// CHostRdpSocket: the engine's transport on a host, over the platform core's CQ9Socket and, once
// the engine starts TLS, a CQ9SSLSocket on the same descriptor. The certificate decision is taken
// from the command line: accept any, or accept only a pinned SHA-256 fingerprint. It can record
// the plaintext stream the engine reads (and, separately, the bytes it writes).
//
// Threads: Receive, InitTLS, the key and certificate calls and Reconnect on the receive thread;
// Send from any thread under the connection's socket mutex; IsConnected and CloseSocket from any
// thread. The active socket and the closed flag are atomics; sockets replaced by Reconnect are kept
// until destruction so a late sender never touches a freed object.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Session/IRdpSocket.h"
#include "common/StreamRecord.h"

class CQ9BaseSocket;
class CQ9Socket;
class CQ9SSLSocket;

namespace QelTools {

class CHostRdpSocket : public RDP::IRdpSocket {
public:
    struct Options {
        std::string host = "127.0.0.1";
        int port = 3389;
        int timeoutSec = 15;       // connect, handshake and every read
        bool acceptAnyCertificate = false;
        std::string pinnedSha256;  // hex, colons allowed; wins over acceptAnyCertificate
        // Standard security, where no certificate can be checked: only when the user chose it
        // (--security rdp, or auto with --accept-certificate). A pin never matches it.
        bool acceptNoCertificate = false;
    };

    explicit CHostRdpSocket(const Options& options);
    ~CHostRdpSocket() override;

    // TCP connection to the configured address; false when it cannot be made.
    bool Open();
    bool RecordReceived(const std::string& path);
    bool RecordSent(const std::string& path);
    // Marks the received recording where the client asked to disconnect; any thread.
    void NoteDisconnectRequest();

    int IsConnected() const override;
    int getLocalIPType() override;
    RDP::RdpString getLocalIPString() override;
    RDP::RdpString getLocalHostName() override;
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override;
    int Send(const RdpReader* data, unsigned length) override;
    int Receive(const RdpBuffer* buffer, unsigned length) override;
    int CloseSocket() override;
    int Reconnect(RDP::RdpString server, unsigned short port) override;
    int InitTLS() override;
    int AcquireTLSPublicKey(RdpReader& key) override;
    void ReleaseTLSPublicKey(RdpReader& key) override;
    int VerifyTLSCertificate() override;
    int GetTLSCertificate(std::vector<unsigned char>& der) override;
    int GetTLSLastError() override;

    uint64_t bytesReceived() const { return m_bytesReceived; }
    // Why Open failed, for people: the name, the refusal or the time-out.
    const std::string& openFailure() const { return m_openFailure; }
    // The same as a reason naming the step that failed: "name lookup: ..." or "TCP connect: ...".
    const std::string& openFailureReason() const { return m_openFailureReason; }
    // The last read, or the TLS handshake, ran out of time (a later successful read clears it).
    bool timedOut() const { return m_timedOut; }
    bool handshakeFailed() const { return m_handshakeFailed; }
    bool certificateRejected() const { return m_certificateRejected; }
    std::string certificateSha256() const;

private:
    int descriptor() const;

    Options m_options;
    std::string m_openFailure;  // receive thread (and the caller of Open)
    std::string m_openFailureReason;  // likewise
    void* m_context = nullptr;  // the TLS client context, made on first use
    std::unique_ptr<CQ9Socket> m_plain;
    std::unique_ptr<CQ9SSLSocket> m_tls;
    std::vector<std::unique_ptr<CQ9BaseSocket>> m_retired;
    std::atomic<CQ9BaseSocket*> m_socket{nullptr};
    std::atomic<bool> m_closed{true};
    std::atomic<uint64_t> m_bytesReceived{0};
    std::atomic<bool> m_timedOut{false};
    std::atomic<bool> m_handshakeFailed{false};
    std::atomic<bool> m_certificateRejected{false};
    mutable std::mutex m_certificateMutex;
    std::string m_certificateSha256;  // guarded by m_certificateMutex
    std::mutex m_receivedMutex;
    StreamRecordWriter m_received;    // guarded by m_receivedMutex (written by the receive thread)
    std::mutex m_sentMutex;
    StreamRecordWriter m_sent;  // guarded by m_sentMutex; raw bytes, one 'D' record per write
};

}  // namespace QelTools
