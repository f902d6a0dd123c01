/*
 * Carries one RDP connection over a TCP socket that can turn to TLS in mid-stream. Open connects
 * the plain socket, InitTLS runs the handshake over the same descriptor and points m_socket at the
 * TLS object, and Send and Receive go through whichever object m_socket names. The certificate is
 * judged apart from the handshake, by VerifyTLSCertificate, so InitTLS has to come first for there
 * to be one. Sent and received bytes can each be recorded, under a mutex of their own.
 */
#include "qelrdp-connect/CHostRdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <string>

#include "General/PlatformCore/CQ9Socket.h"
#include "General/SSLWrappers/CQ9SSLSocket.h"
#include "General/SSLWrappers/SSLInitialize.h"
#include "General/SSLWrappers/SSLWrappers.h"
#include "common/Digest.h"

namespace QelTools {

namespace {

// Each byte becomes one wide character with no UTF-8 decoding, so the text has to be ASCII to keep
// its meaning.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Keeps only the hex digits, in lower case, so a pin may be written with colons, spaces or
// capitals: "AB:0c 9F" gives "ab0c9f". A label in front would add its own digits: "sha256:" leaves
// "a256".
std::string NormalisedFingerprint(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Once a limit runs out, a blocked call on the descriptor fails with EAGAIN, which Receive turns
// into kReceiveTimedOut. Zero or less leaves the descriptor as it was.
void SetTimeouts(int fd, int seconds) {
    if (fd < 0 || seconds <= 0) return;
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

bool Resolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    freeaddrinfo(list);
    return true;
}

// The lock is held because an SSL object must not be used by two threads at once. A missing record
// counts as no notification.
bool PeerSentCloseNotify(_SSLSOCKETINFO* record) {
    if (!record || !record->ssl) return false;
    pthread_mutex_lock(&record->lock);
    const bool sent = (SSL_get_shutdown(record->ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
    pthread_mutex_unlock(&record->lock);
    return sent;
}

}  // namespace

CHostRdpSocket::CHostRdpSocket(const Options& options) : m_options(options) {}

CHostRdpSocket::~CHostRdpSocket() {
    // The context goes last, after the TLS sockets made from it, the retired ones included.
    CloseSocket();
    m_tls.reset();
    m_plain.reset();
    m_retired.clear();
    if (m_context) SSL_UnInitialize(&m_context);
}

bool CHostRdpSocket::Open() {
    // Earlier sockets are kept until the destructor, not deleted: a Send or Receive on another
    // thread may still hold the pointer it copied from m_socket. The move also leaves m_tls null,
    // which lets InitTLS run again on the new connection.
    if (m_plain) m_retired.push_back(std::move(m_plain));
    if (m_tls) m_retired.push_back(std::move(m_tls));
    m_plain.reset(new CQ9Socket());
    const std::wstring host = Wide(m_options.host);
    // IPv6 first, then IPv4, over every address the name has.
    errno = 0;
    if (!m_plain->Connect(2, host.c_str(), m_options.port, m_options.timeoutSec, true, false, nullptr)) {
        // Saved before Resolves, whose lookup may change errno.
        const int error = errno;
        const bool resolves = Resolves(m_options.host);
        m_openFailure = !resolves               ? "host name does not resolve: " + m_options.host
                        : error == ECONNREFUSED ? "connection refused"
                        : error == ETIMEDOUT    ? "connect timed out"
                                                : std::string("connect failed: ") + std::strerror(error);
        m_openFailureReason = !resolves ? "name lookup: " + m_options.host + " does not resolve"
                              : error == ECONNREFUSED ? std::string("TCP connect: connection refused")
                              : error == ETIMEDOUT    ? std::string("TCP connect: timed out")
                                                      : std::string("TCP connect: ") + std::strerror(error);
        // With no current socket, descriptor gives -1 and InitTLS refuses, although m_plain still
        // holds the failed object.
        m_socket = nullptr;
        m_closed = true;
        return false;
    }
    m_openFailure.clear();
    m_openFailureReason.clear();
    // Reads and writes of the TLS layer wait at most the descriptor's own limits.
    SetTimeouts(*m_plain, m_options.timeoutSec);
    m_socket = m_plain.get();
    m_closed = false;
    return true;
}

bool CHostRdpSocket::RecordReceived(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    return m_received.Open(path);
}

// An empty record among the received bytes shows how much had arrived when the request was made.
void CHostRdpSocket::NoteDisconnectRequest() {
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    if (m_received.ok()) m_received.Write(StreamRecord::DisconnectRequest, nullptr, 0);
}

bool CHostRdpSocket::RecordSent(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_sentMutex);
    return m_sent.Open(path);
}

// The pointer is copied once, so the test and the use see the same object even if m_socket changes
// in between.
int CHostRdpSocket::descriptor() const {
    CQ9BaseSocket* socket = m_socket;
    return socket ? static_cast<int>(*socket) : -1;
}

int CHostRdpSocket::IsConnected() const { return !m_closed && descriptor() != -1 ? 1 : 0; }

int CHostRdpSocket::getLocalIPType() {
    CQ9BaseSocket* socket = m_socket;
    return socket && socket->GetINetFamily() == AF_INET6 ? 1 : 0;
}

RDP::RdpString CHostRdpSocket::getLocalIPString() {
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    char text[INET6_ADDRSTRLEN] = "";
    const int fd = descriptor();
    if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
        if (local.ss_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof(text));
        } else if (local.ss_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, text, sizeof(text));
        }
    }
    return RDP::RdpString(text);
}

RDP::RdpString CHostRdpSocket::getLocalHostName() {
    // The buffer starts zeroed and its last byte is withheld from gethostname, so a name cut short
    // still ends in a zero.
    char name[256] = "";
    if (gethostname(name, sizeof(name) - 1) != 0) name[0] = 0;
    return RDP::RdpString(name[0] ? name : "qelrdp-host");
}

int CHostRdpSocket::getLocalPort() {
    CQ9BaseSocket* socket = m_socket;
    return socket ? socket->GetLocalPort() : 0;
}

// Returns the count the socket took, 0 once closed on this side, kSendPeerClosed when the peer has
// gone, and -1 for other failures.
int CHostRdpSocket::Send(const RdpReader* data, unsigned length) {
    CQ9BaseSocket* socket = m_socket;
    if (m_closed || !socket || !data || !data->has(length)) return m_closed ? 0 : -1;
    {
        // Records the bytes as offered, before any encryption; the lock is released before the
        // send, which may block.
        std::lock_guard<std::mutex> lock(m_sentMutex);
        if (m_sent.ok()) m_sent.Write(StreamRecord::Data, data->p, length);
    }
    // Cleared so that an EPIPE left by an earlier call is not read below as this peer closing.
    errno = 0;
    const int n = socket->Send(reinterpret_cast<const char*>(data->p), static_cast<int>(length));
    if (n >= 0) return n;
    // Plain or through TLS, a peer that closed or reset the connection shows in errno; what it sent
    // before is still to be read.
    return !m_closed && (errno == EPIPE || errno == ECONNRESET) ? kSendPeerClosed : -1;
}

// Returns the bytes read, 0 for an orderly end or a close on this side, kReceiveTimedOut when the
// limit passed, and -1 for a failed or cut connection.
int CHostRdpSocket::Receive(const RdpBuffer* buffer, unsigned length) {
    CQ9BaseSocket* socket = m_socket;
    if (m_closed || !socket || !buffer || !buffer->has(length)) return 0;
    // The plain socket applies the limit itself; the TLS socket reads with the descriptor's.
    const int n = socket->Receive(reinterpret_cast<char*>(buffer->out_ptr()), static_cast<int>(length),
                                  m_tls ? 0 : m_options.timeoutSec);
    if (n < 0) {
        if (m_closed) return 0;
        // The descriptor's limit ran out with nothing read: the connection is still good, and the
        // engine decides whether waiting longer is a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIME) {
            m_timedOut = true;
            return kReceiveTimedOut;
        }
        m_timedOut = false;
        return -1;
    }
    m_timedOut = false;
    // A TLS connection that ends without the peer's close notification was cut (a server killed,
    // a connection reset on the way): that is a failed read, not an orderly end.
    if (n == 0 && m_tls && !m_closed && !PeerSentCloseNotify(m_tls->GetSSLInfo())) return -1;
    if (n > 0) {
        m_bytesReceived += static_cast<uint64_t>(n);
        std::lock_guard<std::mutex> lock(m_receivedMutex);
        if (m_received.ok()) m_received.Write(StreamRecord::Data, buffer->p, static_cast<size_t>(n));
    }
    return n;
}

int CHostRdpSocket::CloseSocket() {
    if (!IsConnected()) return 0;
    // Two threads may both pass the check above; the exchange lets only one of them close the
    // socket. The flag is set before Close, so a Receive that fails because of it reports 0, not
    // an error.
    if (m_closed.exchange(true)) return 1;
    CQ9BaseSocket* socket = m_socket;
    if (socket) socket->Close();
    return 1;
}

int CHostRdpSocket::Reconnect(RDP::RdpString server, unsigned short port) {
    // Only the configured host is contacted: a redirection to another one is refused.
    const std::string target = server.ToUtf8();
    // An exact comparison: the same name in other capitals is refused too.
    if (target != m_options.host) return 0;
    m_options.port = port;
    return Open() ? 1 : 0;
}

int CHostRdpSocket::InitTLS() {
    // Refuses when TLS is already on or the last Open failed.
    if (m_tls || !m_plain || m_socket != m_plain.get()) return 0;
    // Made once and reused by later connections; the destructor releases it.
    if (!m_context) {
        SSLLibrary_Initialize();
        // TLS 1.2 and 1.3, no compression, no empty fragments; trust is decided in VerifyTLSCertificate.
        m_context = QelInitializeSSLClient(0, QEL_SSLMETHOD_NO_SSLV3, nullptr, nullptr, 0x20800);
        if (!m_context) return 0;
    }
    const std::wstring host = Wide(m_options.host);
    errno = 0;
    const auto started = std::chrono::steady_clock::now();
    _SSLSOCKETINFO* record = SSL_Connect_Cont(m_context, *m_plain, m_options.timeoutSec, host.c_str());
    if (!record) {
        // The clean-up after a failed handshake may change errno: the time taken tells as well.
        const auto took = std::chrono::steady_clock::now() - started;
        // With a limit of 10 seconds, a handshake that fails after 10 counts as timed out whatever
        // errno says; one that fails after 2 does so only with ETIMEDOUT.
        m_timedOut = errno == ETIMEDOUT || took >= std::chrono::seconds(m_options.timeoutSec);
        m_handshakeFailed = true;
        return 0;
    }
    // m_plain stays alive, since the TLS record works on its descriptor.
    m_tls.reset(new CQ9SSLSocket(record));
    m_socket = m_tls.get();
    std::lock_guard<std::mutex> lock(m_receivedMutex);
    if (m_received.ok()) m_received.Write(StreamRecord::TlsStart, nullptr, 0);
    return 1;
}

// On 1 the key points at allocated bytes, which the caller hands back through ReleaseTLSPublicKey;
// on 0 it is empty.
int CHostRdpSocket::AcquireTLSPublicKey(RdpReader& key) {
    key = RdpReader();
    char* der = nullptr;
    const int n = m_tls ? m_tls->GetPeerPublicKeyDER(&der) : 0;
    if (n == 0) return 0;
    key = RdpReader(reinterpret_cast<const unsigned char*>(der), static_cast<size_t>(n));
    {
        std::lock_guard<std::mutex> lock(m_receivedMutex);
        if (m_received.ok()) m_received.Write(StreamRecord::PublicKey, der, static_cast<size_t>(n));
    }
    return 1;
}

void CHostRdpSocket::ReleaseTLSPublicKey(RdpReader& key) {
    if (key.p) SSL_Free(const_cast<unsigned char*>(key.p));  // the bytes AcquireTLSPublicKey allocated
    // Emptied so that a second release frees nothing.
    key = RdpReader();
}

int CHostRdpSocket::VerifyTLSCertificate() {
    if (!m_tls) {
        // No TLS: the engine asks about standard security, a server without any certificate.
        const bool accepted = m_options.acceptNoCertificate && m_options.pinnedSha256.empty();
        m_certificateRejected = !accepted;
        return accepted ? 1 : 0;
    }
    char* der = nullptr;
    const int n = SSL_GetDERValuesFromSocket(m_tls->GetSSLInfo(), &der);
    const std::string fingerprint = n > 0 && der ? Sha256Hex({{der, static_cast<size_t>(n)}}) : "";
    if (der) SSL_Free(der);
    {
        std::lock_guard<std::mutex> lock(m_certificateMutex);
        // Stored before the verdict, so the fingerprint of a rejected certificate can be read as
        // well.
        m_certificateSha256 = fingerprint;
    }
    bool accepted = m_options.acceptAnyCertificate;
    // A pin decides alone and overrides acceptAnyCertificate. The test for an empty fingerprint
    // matters when no certificate was read: a pin without hex digits also normalises to nothing
    // and would match.
    if (!m_options.pinnedSha256.empty()) {
        accepted = !fingerprint.empty() && fingerprint == NormalisedFingerprint(m_options.pinnedSha256);
    }
    m_certificateRejected = !accepted;
    return accepted ? 1 : 0;
}

// Hands out a copy and frees the library's bytes; 0 with an empty vector when there is no TLS or
// no certificate.
int CHostRdpSocket::GetTLSCertificate(std::vector<unsigned char>& der) {
    der.clear();
    if (!m_tls) return 0;
    char* bytes = nullptr;
    const int n = SSL_GetDERValuesFromSocket(m_tls->GetSSLInfo(), &bytes);
    if (n > 0 && bytes) der.assign(bytes, bytes + n);
    if (bytes) SSL_Free(bytes);
    return der.empty() ? 0 : 1;
}

int CHostRdpSocket::GetTLSLastError() {
    return m_tls ? CQ9SSLSocket::TakeLastFailureKind() : 0;
}

// Returns a copy made under the lock; empty until VerifyTLSCertificate has run on a TLS
// connection.
std::string CHostRdpSocket::certificateSha256() const {
    std::lock_guard<std::mutex> lock(m_certificateMutex);
    return m_certificateSha256;
}

}  // namespace QelTools
