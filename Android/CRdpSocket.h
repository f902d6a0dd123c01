#pragma once
// CRdpSocket: the engine's transport on Android. It borrows the socket that the Java side created
// and connected through the socket natives, starts TLS on it (or inside the Java side's own TLS
// connection) when the engine asks, and leaves the application's decisions to its Java peer: the
// server certificate's trust, new connections for redirection or fallback, host name and MAC.
//
// Threads: Receive, InitTLS, the key and certificate calls and Reconnect on the session thread
// (the Java thread in connect); Send from any thread under the connection's socket mutex;
// IsConnected and CloseSocket from any thread. A close from another thread only marks the
// transport closed and shuts the descriptor down, which ends a blocked read; descriptors are closed
// and the TLS socket freed on the session's side (next attach, CleanUp), once no send is in
// progress. The Java socket object is held for the session (CSockHold): a destroy of it meanwhile
// frees nothing the session uses, and makes its reads and writes fail. The socket in use changes
// under m_switchLock, which other threads' shutdowns of it take too. The peer chain may be read from
// any thread (PeerChainOf).
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Android/CJavaPeer.h"
#include "Android/QelSockVars.h"
#include "PAL/CRdpMutex.h"
#include "Session/IRdpSocket.h"


namespace RDP {

class CRdpSocket : public IRdpSocket {
public:
    CRdpSocket();
    ~CRdpSocket() override;

    // setRdpSocket: CleanUp, then the Java peer (false when it is null or lacks a method).
    bool SetInstance(JNIEnv* env, jobject peer);
    // Whether setRdpSocket gave a peer (connect has nothing to attach without one).
    bool HasPeer() { return m_peer.IsSet(); }
    // connect and Reconnect: borrows the Java side's connected socket; false when there is none.
    bool AttachNativeQELSocket();
    // cleanUp: drops the peer, the borrowed socket and the TLS socket.
    void CleanUp();
    // The transport's TLS context, made once at load.
    static bool InitializeSSLSession();
    // nativeGetPeerCertificateChainFromSSLSOCKET, any thread: when record is this transport's TLS
    // connection (the value verifyTLSCertificate received, until CleanUp or the next attach), its
    // peer chain and true; otherwise false and nothing read. A CleanUp meanwhile does not wait for
    // the read: the connection is closed at once and freed when the read lets go.
    bool PeerChainOf(const _SSLSOCKETINFO* record, std::vector<std::vector<char>>& chain);
    // nativeDestroySocket of a socket object the transport holds: when it is the session's, the
    // session's own TLS over it is shut down too (its reads and writes fail from then on). Any thread.
    void SocketDestroyed(const QelBaseSockVars* object);
    // True when the last failed Receive was an expired read time-out before the session was active.
    bool TimedOut() const { return m_timedOut; }

    int IsConnected() const override;
    int getLocalIPType() override;
    RdpString getLocalIPString() override;
    RdpString getLocalHostName() override;
    RdpString getMACAddress() override;
    int getLocalPort() override;
    int Send(const RdpReader* data, unsigned length) override;
    int Receive(const RdpBuffer* buffer, unsigned length) override;
    int CloseSocket() override;
    int Reconnect(RdpString server, unsigned short port) override;
    int InitTLS() override;
    int AcquireTLSPublicKey(RdpReader& key) override;
    void ReleaseTLSPublicKey(RdpReader& key) override;
    int VerifyTLSCertificate() override;
    // The leaf of the chain the Java peer judged, for the NTLM channel bindings.
    int GetTLSCertificate(std::vector<unsigned char>& der) override;
    int GetTLSLastError() override;

private:
    // The TLS sockets go (closed now, freed once no chain read holds them).
    void FreeTlsSockets();
    void SetChainRecord(const _SSLSOCKETINFO* record);
    RdpString CallTextMethod(unsigned method);
    int ReceiveTimeout() const;
    // The transport lets go of the connection it ran on, once no send is in progress on it (closed
    // when close, as a replaced one is; at CleanUp it stays the application's), and of its hold on
    // the Java socket object. Session thread, or CleanUp.
    void LetGo(bool close);
    // Whether the Java socket object of the session was destroyed: its reads and writes fail.
    bool SessionSocketDestroyed() const;

    CJavaPeer m_peer;
    jobject m_attached = nullptr;  // global reference to the Java socket object (session thread)
    // The three below change on the session thread (or in CleanUp) under m_switchLock; other
    // threads read m_session and m_tls under that lock, m_socket and m_sessionObject as atomics.
    CSockHold m_session;  // the Java socket object, held while attached
    std::atomic<QelBaseSockVars*> m_sessionObject{nullptr};  // the same, for the atomic readers
    std::atomic<CQ9BaseSocket*> m_socket{nullptr};  // the socket in use: the object's or m_tls
    std::unique_ptr<CQ9SSLSocket> m_tls;
    // TLS sockets of earlier connections of this session, closed but kept until CleanUp: a late
    // sender on another thread never touches a freed object.
    std::vector<std::unique_ptr<CQ9SSLSocket>> m_retired;
    std::atomic<bool> m_closed{true};
    std::atomic<bool> m_timedOut{false};
    std::atomic<int> m_sending{0};  // Sends in progress
    mutable PAL::CRdpMutex m_switchLock;
    // The chain readers of the running TLS connection, and the TLS sockets let go of while one
    // reads, which the last of them frees. A leaf lock: held only to look up, count and hand over.
    PAL::CRdpMutex m_chainLock;
    const _SSLSOCKETINFO* m_chainRecord QEL_GUARDED_BY(m_chainLock) = nullptr;
    int m_chainReaders QEL_GUARDED_BY(m_chainLock) = 0;
    std::vector<std::unique_ptr<CQ9SSLSocket>> m_chainLeft QEL_GUARDED_BY(m_chainLock);
};

}  // namespace RDP

extern RDP::CRdpSocket g_rdpSock;
