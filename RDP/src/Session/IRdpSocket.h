#pragma once
// IRdpSocket: the transport of one connection, supplied and owned by the platform.
//
// TCP with an optional TLS layer, the server's TLS public key and the platform's decision on its
// certificate, local address information and reconnection. The engine keeps a borrowed pointer.
//
// Threads: Send from any thread under the connection's socket mutex (during CredSSP only the receive
// thread writes); IsConnected and CloseSocket from any thread, also while another thread waits in
// Receive, which CloseSocket must end; everything else on the receive thread.
#include <vector>

#include "Utils/RdpBuffer.h"
#include "Utils/RdpString.h"

namespace RDP {

class IRdpSocket {
public:
    virtual ~IRdpSocket() {}

    // 1 until this side closed the transport (CloseSocket): a peer that ended the stream leaves it
    // connected. The engine tells its own close from a peer's end by its own mark, not by this.
    virtual int IsConnected() const = 0;
    // 1 when the local address is IPv6.
    virtual int getLocalIPType() = 0;
    virtual RdpString getLocalIPString() = 0;
    virtual RdpString getLocalHostName() = 0;
    virtual RdpString getMACAddress() = 0;
    virtual int getLocalPort() = 0;
    // Writes length bytes from data's position in one call; the count written, -1 on failure, or
    // kSendPeerClosed when the write found the peer gone (it closed or reset the connection: EPIPE,
    // ECONNRESET). What the peer sent before may still be waiting: Receive then hands it out and
    // ends (0 or -1) without waiting for more, and the engine judges the end by it.
    static const int kSendPeerClosed = -3;
    // kSendEndedByApplication when the application that supplied the transport ended the connection
    // itself (EndedByApplication), before or during the write: the end it chose, not a failed write.
    static const int kSendEndedByApplication = -4;
    virtual int Send(const RdpReader* data, unsigned length) = 0;
    // Reads at most length bytes to buffer's position, blocking for at least one; 0 when the peer
    // closed in order or the transport was closed, -1 on failure, kReceiveTimedOut when the
    // transport's own read time-out ran out with nothing read (the connection stays usable and a
    // later Receive may succeed).
    static const int kReceiveTimedOut = -2;
    virtual int Receive(const RdpBuffer* buffer, unsigned length) {
        (void)buffer;
        (void)length;
        return -1;
    }
    // Whether the application that supplied the transport ended the connection itself (on the phone:
    // shut down, closed or destroyed the socket it handed over), its first such end deciding. Then
    // *received is what Receive answers from then on (0 as for the peer's orderly close, -1 as for a
    // broken connection) and *reason a short static text saying what the application did.
    virtual bool EndedByApplication(int* received, const char** reason) const {
        (void)received;
        (void)reason;
        return false;
    }
    virtual int CloseSocket() = 0;
    // Opens a new connection to server:port and makes it the transport; non-zero on success.
    virtual int Reconnect(RdpString server, unsigned short port) {
        (void)server;
        (void)port;
        return 0;
    }
    // After a Reconnect that failed: which of its steps failed, a short static text; null when the
    // transport does not tell.
    virtual const char* ReconnectFailure() const { return nullptr; }
    // Any thread: this side ends the whole session (the platform's forced close, the user's end during a
    // redirection). A connection the platform is opening for it meanwhile ends at once, and no later
    // Reconnect of this connect makes one. Then CloseSocket as ever.
    virtual void CloseSession() {}
    // After a Reconnect that failed: whether the platform's forced close ended the session before any
    // end of the application's own, which the engine may hear of only after the Reconnect returned.
    virtual bool SessionClosedFirst() { return false; }
    // Client side of a TLS handshake over the open connection; non-zero when Send/Receive now use TLS.
    virtual int InitTLS() { return 0; }
    // Points key at the server certificate's public key (DER); 0 when none is available.
    virtual int AcquireTLSPublicKey(RdpReader& key) {
        (void)key;
        return 0;
    }
    virtual void ReleaseTLSPublicKey(RdpReader& key) { (void)key; }
    // The platform's decision on the server. With TLS up: on its certificate, whose key was not
    // accepted before. Without TLS (standard security, asked before any credential goes out): on a
    // server that shows no certificate at all, which nothing can authenticate, so a platform says yes
    // only when the user chose that. Non-zero accepts; a transport that does not decide refuses.
    virtual int VerifyTLSCertificate() { return 0; }
    // The server certificate of the TLS session (DER), for the NTLM channel bindings; 0 when none.
    virtual int GetTLSCertificate(std::vector<unsigned char>& der) {
        der.clear();
        return 0;
    }
    // 1: the server ended TLS in a way that rules out NLA; 2: credentials refused; other: other failures.
    virtual int GetTLSLastError() { return 1; }
};

}  // namespace RDP
