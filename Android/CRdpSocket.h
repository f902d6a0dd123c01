#pragma once
// CRdpSocket: the engine's transport on Android. It borrows the socket that the Java side created
// and connected through the socket natives, starts TLS on it (or inside the Java side's own TLS
// connection) when the engine asks, and leaves the application's decisions to its Java peer: the
// server certificate's trust, new connections for redirection or fallback, host name and MAC.
//
// Threads: Receive, InitTLS, the key and certificate calls and Reconnect on the session thread
// (the Java thread in connect); Send from any thread under the connection's socket mutex;
// IsConnected and CloseSocket from any thread. A close from another thread only marks the
// transport closed and shuts the connection down, which ends a blocked read or send.
//
// Each connection the transport runs on (the Java socket object, held for the session, and the
// transport's TLS over it) is shared by the transport and every call in progress on it: a send, a
// read, a query, a chain read. Letting go of it (the next attach, CleanUp) never waits for them: the
// last to return closes what the session took over and gives the object back, so no descriptor
// number is given back, nor any TLS state freed, while a call may still use it, however long its
// thread stalls. The peer chain may be read from any thread (PeerChainOf).
//
// A session (one connect, its redirections' and fallbacks' attaches included; outside connect, from
// an attach to CleanUp) has a value of its own, which attachNativeImpl receives and
// nativeForceCloseSocket takes back: never given twice, so one an application kept from an earlier
// session closes nothing later.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Android/CJavaPeer.h"
#include "Android/QelSockVars.h"
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "Session/IRdpSocket.h"

namespace RDP {

class CRdpConnecter;

class CRdpSocket : public IRdpSocket {
public:
    CRdpSocket();
    ~CRdpSocket() override;

    // setRdpSocket: CleanUp, then the Java peer (false when it is null or lacks a method).
    bool SetInstance(JNIEnv* env, jobject peer);
    // Whether setRdpSocket gave a peer (connect has nothing to attach without one).
    bool HasPeer() { return m_peer.IsSet(); }
    // connect and Reconnect: borrows the Java side's connected socket; false when there is none, or the
    // session was closed by nativeForceCloseSocket (a later connection of it would outlive the close),
    // and *refusal then says why. The session's first attach gives it its value.
    bool AttachNativeQELSocket(const char** refusal = nullptr);
    // connect, before anything of its session is set: a forced close of an earlier session may still be
    // in progress and would act on this one, so it is waited for, at most CSessionScope::kDrainLimit;
    // false (*refusal says why) when one has not returned by then.
    bool BeginSession(const char** refusal);
    // connect's end: the session's value names nothing from now on.
    void EndSession();
    // nativeForceCloseSocket, any thread, inside a CSessionScope: when value is the session's, closes
    // the transport, through connecter when the connection runs on it; otherwise only logs why not.
    void ForceClose(jlong value, CRdpConnecter* connecter);
    // cleanUp: drops the peer, the borrowed socket and the TLS socket, and ends the session.
    void CleanUp();
    // The transport's TLS context, made once at load.
    static bool InitializeSSLSession();
    // nativeGetPeerCertificateChainFromSSLSOCKET, any thread: when id is the value verifyTLSCertificate
    // received for the running TLS connection (until CleanUp or the next attach), its peer chain and
    // true; otherwise false and nothing read. Ids are never given twice and are never an address. A
    // teardown meanwhile does not wait for the read: the connection is closed and freed when it ends.
    bool PeerChainOf(jlong id, std::vector<std::vector<char>>& chain);
    // The socket natives on a socket the session holds: when the session runs its own TLS over object,
    // use runs with that connection's descriptor (the object's own may have gone into it), kept open
    // meanwhile, and the answer is true; otherwise false and use does not run. Any thread, holding no
    // lock of object's.
    bool UseSessionTls(const QelBaseSockVars& object, void (*use)(int fd, void* context), void* context);
    // nativeConnect on the session's thread inside attachNativeImpl or reconnect, any thread: its abort
    // slot (see AbortConnect), which the session's forced close aborts, at once or, when the close came
    // first, here.
    void AddSessionConnect(int* slot);
    void RemoveSessionConnect(int* slot);
    // Why the session's connects were aborted (static text), for nativeConnect's log line.
    const char* WhySessionConnectsEnded();
    // The socket natives, after the application's shutdown, close or destroy of object was noted: the
    // end of the connection a reconnect is replacing ends the session, so a connect the Java side is
    // making for the next connection ends at once too. Any thread, holding no lock of object's.
    void NoteApplicationEnd(const QelBaseSockVars& object);
    // The running TLS connection's record, or null. For tests and diagnostics, never to use.
    const _SSLSOCKETINFO* TlsRecord();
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
    // The first shutdown, close or destroy of the socket the session holds, by the application.
    bool EndedByApplication(int* received, const char** reason) const override;
    int CloseSocket() override;
    int Reconnect(RdpString server, unsigned short port) override;
    const char* ReconnectFailure() const override { return m_reconnectFailure; }
    void CloseSession() override;
    bool SessionClosedFirst() override;
    int InitTLS() override;
    int AcquireTLSPublicKey(RdpReader& key) override;
    void ReleaseTLSPublicKey(RdpReader& key) override;
    int VerifyTLSCertificate() override;
    // The leaf of the chain the Java peer judged, for the NTLM channel bindings.
    int GetTLSCertificate(std::vector<unsigned char>& der) override;
    int GetTLSLastError() override;

private:
    struct Link;
    // A share of the connection in use, or null; any thread. While it lasts the connection is neither
    // closed nor given back.
    std::shared_ptr<Link> Current() const;
    // What a share reaches: the socket in use, the transport's TLS socket; null without them.
    static CQ9BaseSocket* InUse(const std::shared_ptr<Link>& link);
    static CQ9SSLSocket* TlsOf(const std::shared_ptr<Link>& link);
    RdpString CallTextMethod(unsigned method);
    // The transport lets go of the connection it ran on (closed when close, as a replaced one is; at
    // CleanUp it stays the application's), at once: a call still in progress on it ends at once
    // (shut down) and lets go last. Session thread, or CleanUp.
    void LetGo(bool close);

    CJavaPeer m_peer;
    jobject m_attached = nullptr;  // global reference to the Java socket object (session thread)
    // Changes on the session thread (or in CleanUp); a leaf lock, held only to read or swap the pointer.
    mutable PAL::CRdpMutex m_switchLock;
    std::shared_ptr<Link> m_link QEL_GUARDED_BY(m_switchLock);
    std::atomic<bool> m_closed{true};
    std::atomic<bool> m_timedOut{false};
    // The application's end of the connection a reconnect replaced, met before the next was attached:
    // the session's end, which EndedByApplication reports once no connection is attached.
    std::atomic<QelBaseSockVars::Ending> m_endedInReconnect{QelBaseSockVars::Ending::None};

    struct Session {
        jlong value = 0;      // what attachNativeImpl receives; 0 between sessions
        bool closed = false;  // by nativeForceCloseSocket or the engine: no later attach of it succeeds
        const char* closedBy = nullptr;       // what closed it, for the log lines
        const char* connectsEnded = nullptr;  // why its connects were aborted, for nativeConnect's
        // The connection a reconnect is replacing (Reconnect holds it meanwhile): the application's
        // end of it ends the session's connects.
        const QelBaseSockVars* replacing = nullptr;
        bool closedFirst = false;  // closed before the application ended the connection being replaced
        // The read time-out of the connection a reconnect let go, in seconds (0: none): the next
        // connection takes it when the application set none on it.
        int readTimeoutSec = 0;
    };
    // A leaf lock; BeginSession waits on m_closesOver under it, holding nothing else.
    PAL::CRdpMutex m_sessionLock;
    PAL::CRdpConditionVar m_closesOver{m_sessionLock};
    Session m_session QEL_GUARDED_BY(m_sessionLock);
    int m_closing QEL_GUARDED_BY(m_sessionLock) = 0;  // forced closes past their check, not yet returned
    std::vector<int*> m_connects QEL_GUARDED_BY(m_sessionLock);  // AddSessionConnect's slots
    // Session thread: which step of the last failed Reconnect failed.
    std::atomic<const char*> m_reconnectFailure{nullptr};
    // Under m_sessionLock: closes the session (no later attach) and ends its connects.
    void CloseSessionLocked(const char* by) QEL_REQUIRES(m_sessionLock);
};

}  // namespace RDP

extern RDP::CRdpSocket g_rdpSock;
