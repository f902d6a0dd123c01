#include "Android/CRdpSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>

#include "Android/AndroidString.h"
#include "Android/CSessionScope.h"
#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"
#include "Android/QelSockVars.h"
#include "General/PlatformCore/CStringT.h"
#include "General/PlatformCore/Sockets.h"
#include "General/SSLWrappers/CQ9SSLSocket.h"
#include "General/SSLWrappers/SSLInitialize.h"
#include "General/SSLWrappers/SSLWrappers.h"
#include "PAL/CRdpAutoLock.h"
#include "Session/CRdpConnecter.h"

namespace RDP {

namespace {

void* g_sslsession = nullptr;  // the transport's TLS client context

enum : unsigned { kReconnect, kVerify, kMacAddress, kHostName, kAttach };
constexpr const char* kTextSignature = "()Lcom/qel/client/nativewrappers/AndroidString;";
constexpr JavaMethodSpec kMethods[] = {
    {"reconnect", "(Ljava/lang/String;I)Z"},
    {"verifyTLSCertificate", "(J)Z"},
    {"getMacAddrAndroidStr", kTextSignature},
    {"getHostNameAndroidStr", kTextSignature},
    {"attachNativeImpl", "(J)Lcom/qel/client/nativewrappers/NativeQELSocketBase;"},
};

// The connection left at process exit, forgotten rather than let go.
void* g_forgotten = nullptr;

// What the session's reads answer once the application ended the connection, and why, for the
// engine's record: a shutdown or close as the server's orderly end would be, a destroy as a broken
// connection.
struct ApplicationEnd {
    int received;
    const char* reason;
};
ApplicationEnd EndOf(QelBaseSockVars::Ending how) {
    switch (how) {
        case QelBaseSockVars::Ending::Shutdown:
            return {0, "nativeShutdown: the application shut the session's socket down"};
        case QelBaseSockVars::Ending::Close:
            return {0, "nativeCloseSocket: the application closed the session's socket"};
        case QelBaseSockVars::Ending::Destroy:
            return {-1, "nativeDestroySocket: the application destroyed the session's socket"};
        case QelBaseSockVars::Ending::None:
            break;
    }
    return {1, nullptr};
}

// Why the session's connects ended, as nativeConnect logs it.
constexpr const char* kForceClosed = "the session was closed (nativeForceCloseSocket)";
constexpr const char* kDisconnected = "the session was closed (disconnect)";
constexpr const char* kReplacedEnded = "the application ended the session's socket that a reconnect replaces";

}  // namespace

// One connection of the transport: the Java socket object held for the session and the transport's
// TLS over it. Shared by the transport and the calls in progress on it; the last to let go closes what
// the session took over and gives the object back.
struct CRdpSocket::Link {
    explicit Link(CSockHold hold) : held(std::move(hold)), socket(held.get()->socket) {}
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    QelBaseSockVars& object() const { return *held.get(); }
    bool ObjectDestroyed() const { return object().destroyed; }
    // How the application ended the connection (its socket's shutdown, close or destroy), first come.
    QelBaseSockVars::Ending EndedByApplication() const { return object().sessionEnding; }
    // Both directions: a read or send blocked on the connection returns. No lock a stalled call may
    // hold (the TLS record's) is waited for: the number stays open as long as this link.
    void Shutdown();

    CSockHold held;
    std::atomic<CQ9BaseSocket*> socket;         // in use: the object's, or tls once TLS runs
    std::atomic<CQ9SSLSocket*> tls{nullptr};    // owned; set once, on the session thread
    jlong chainId = 0;                          // what verifyTLSCertificate receives; set before tls
    std::atomic<bool> streamTaken{false};       // a TLS handshake ran over the object's stream
};

CRdpSocket::Link::~Link() {
    std::unique_ptr<CQ9SSLSocket> secure(tls.load());
    if (secure) secure->Close();
    // A stream that went into TLS is of no use to the application.
    ReleaseFromSession(held, streamTaken);
}

void CRdpSocket::Link::Shutdown() {
    if (CQ9SSLSocket* secure = tls) {
        const int fd = SSL_GetSocket(secure->GetSSLInfo());
        if (fd != -1) shutdown(fd, SHUT_RDWR);
    }
    object().ShutdownConnection();
}

CRdpSocket::CRdpSocket() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

// Process exit: the Java references die with the VM and the connection with the process; it is
// forgotten, not let go (the registry its object's hold goes back to may be gone already).
CRdpSocket::~CRdpSocket() {
    PAL::CRdpAutoLock hold(m_switchLock);
    if (m_link) g_forgotten = new std::shared_ptr<Link>(std::move(m_link));
}

bool CRdpSocket::SetInstance(JNIEnv* env, jobject peer) {
    CleanUp();
    return m_peer.Set(env, peer);
}

bool CRdpSocket::InitializeSSLSession() {
    if (g_sslsession) return true;
    // TLS 1.2 and 1.3, no compression, no empty fragments; trust is decided by the Java peer.
    g_sslsession = QelInitializeSSLClient(0, QEL_SSLMETHOD_NO_SSLV3, nullptr, nullptr, 0x20800);
    return g_sslsession != nullptr;
}

std::shared_ptr<CRdpSocket::Link> CRdpSocket::Current() const {
    PAL::CRdpAutoLock hold(m_switchLock);
    return m_link;
}

CQ9BaseSocket* CRdpSocket::InUse(const std::shared_ptr<Link>& link) { return link ? link->socket.load() : nullptr; }
CQ9SSLSocket* CRdpSocket::TlsOf(const std::shared_ptr<Link>& link) { return link ? link->tls.load() : nullptr; }

bool CRdpSocket::PeerChainOf(jlong id, std::vector<std::vector<char>>& chain) {
    chain.clear();
    std::shared_ptr<Link> link;
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        if (m_link && m_link->tls && m_link->chainId == id) link = m_link;
    }
    if (!link) return false;
    chain = PeerCertificateChain(link->tls.load()->GetSSLInfo());
    return true;
}

bool CRdpSocket::UseSessionTls(const QelBaseSockVars& object, void (*use)(int fd, void* context), void* context) {
    std::shared_ptr<Link> link;
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        if (m_link && m_link->tls && m_link->held.get() == &object) link = m_link;
    }
    if (!link) return false;
    use(SSL_GetSocket(link->tls.load()->GetSSLInfo()), context);
    return true;
}

const _SSLSOCKETINFO* CRdpSocket::TlsRecord() {
    const std::shared_ptr<Link> link = Current();
    CQ9SSLSocket* secure = TlsOf(link);
    return secure ? secure->GetSSLInfo() : nullptr;
}

void CRdpSocket::LetGo(bool close) {
    m_closed = true;
    std::shared_ptr<Link> link;
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        link.swap(m_link);
    }
    if (!link) return;
    if (close) link->object().closeOnRelease = true;
    // Nothing takes a new share now: one still held is a call in progress, which ends at once.
    if (link.use_count() > 1) link->Shutdown();
}

bool CRdpSocket::BeginSession(const char** refusal) {
    const auto deadline = std::chrono::steady_clock::now() + CSessionScope::kDrainLimit;
    PAL::CRdpAutoLock hold(m_sessionLock);
    while (m_closing > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            *refusal = "a forced close (nativeForceCloseSocket) of an earlier session has not returned";
            return false;
        }
        m_closesOver.Wait(static_cast<unsigned>(left.count()));
    }
    m_session = Session();
    m_endedInReconnect = QelBaseSockVars::Ending::None;
    return true;
}

void CRdpSocket::EndSession() {
    PAL::CRdpAutoLock hold(m_sessionLock);
    m_session = Session();
    m_endedInReconnect = QelBaseSockVars::Ending::None;
}

void CRdpSocket::ForceClose(jlong value, CRdpConnecter* connecter) {
    const char* ignored = nullptr;
    {
        PAL::CRdpAutoLock hold(m_sessionLock);
        if (value == 0) {
            ignored = "0 names no session";
        } else if (value != m_session.value) {
            ignored = "the value names no session in progress (an ended one's, or one attachNativeImpl never received)";
        } else {
            // An attach of the session still to come (a redirection's) refuses: the close outlasts it,
            // and a connect the Java side makes for it meanwhile ends now.
            CloseSessionLocked(kForceClosed);
            ++m_closing;
        }
    }
    if (ignored) {
        BindingLogInfo("nativeForceCloseSocket ignored: %s", ignored);
        return;
    }
    // Through the engine when it runs on this transport: it tells this side's close from the
    // server's end by its own mark.
    if (connecter && connecter->getSocket() == this) connecter->ForceClose();
    else CloseSocket();
    PAL::CRdpAutoLock hold(m_sessionLock);
    if (--m_closing == 0) m_closesOver.SignalAll();
}

void CRdpSocket::CloseSessionLocked(const char* by) {
    if (!m_session.closed) {
        m_session.closed = true;
        m_session.closedBy = by;
        m_session.connectsEnded = by;
        m_session.closedFirst = m_endedInReconnect.load() == QelBaseSockVars::Ending::None &&
                                !(m_session.replacing &&
                                  m_session.replacing->sessionEnding != QelBaseSockVars::Ending::None);
    }
    for (int* slot : m_connects) AbortConnect(slot);
}

void CRdpSocket::CloseSession() {
    // The engine's own end of the session (the user's disconnect during a redirection); the platform's
    // forced close marked it already (ForceClose).
    PAL::CRdpAutoLock hold(m_sessionLock);
    if (m_session.value != 0) CloseSessionLocked(kDisconnected);
}

bool CRdpSocket::SessionClosedFirst() {
    PAL::CRdpAutoLock hold(m_sessionLock);
    return m_session.closed && m_session.closedFirst;
}

void CRdpSocket::AddSessionConnect(int* slot) {
    PAL::CRdpAutoLock hold(m_sessionLock);
    m_connects.push_back(slot);
    if (m_session.closed) {
        AbortConnect(slot);
    } else if (m_session.replacing && m_session.replacing->sessionEnding != QelBaseSockVars::Ending::None) {
        m_session.connectsEnded = kReplacedEnded;
        AbortConnect(slot);
    }
}

void CRdpSocket::NoteApplicationEnd(const QelBaseSockVars& object) {
    PAL::CRdpAutoLock hold(m_sessionLock);
    const QelBaseSockVars::Ending how = object.sessionEnding;
    if (&object != m_session.replacing || how == QelBaseSockVars::Ending::None) return;
    // The session's end from now on, also for a forced close or disconnect that comes before the
    // reconnect looks (EndedByApplication).
    QelBaseSockVars::Ending none = QelBaseSockVars::Ending::None;
    m_endedInReconnect.compare_exchange_strong(none, how);
    if (!m_session.closed) m_session.connectsEnded = kReplacedEnded;
    for (int* slot : m_connects) AbortConnect(slot);
}

const char* CRdpSocket::WhySessionConnectsEnded() {
    PAL::CRdpAutoLock hold(m_sessionLock);
    return m_session.connectsEnded ? m_session.connectsEnded : kForceClosed;
}

void CRdpSocket::RemoveSessionConnect(int* slot) {
    PAL::CRdpAutoLock hold(m_sessionLock);
    m_connects.erase(std::find(m_connects.begin(), m_connects.end(), slot));
}

void CRdpSocket::CleanUp() {
    EndSession();
    LetGo(false);
    JNIEnv* env = GetEnv();
    if (m_attached && env) env->DeleteGlobalRef(m_attached);
    m_attached = nullptr;
    m_peer.Clear(env);
}

bool CRdpSocket::AttachNativeQELSocket(const char** refusal) {
    const char* unused = nullptr;
    const char*& why = refusal ? *refusal : unused;
    why = "attachNativeImpl: no connected socket";
    // A connection replaced (reconnect) is closed now, not left open beside the new one.
    LetGo(true);
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return false;
    if (m_attached) env->DeleteGlobalRef(m_attached);
    m_attached = nullptr;

    // The session's value comes with its first attach (taken outside the session lock, as NextValue
    // takes its own; unused at a later attach).
    const jlong fresh = NextValue();
    jlong session;
    int readTimeoutSec;
    {
        PAL::CRdpAutoLock hold(m_sessionLock);
        if (m_session.value == 0) m_session.value = fresh;
        session = m_session.value;
        readTimeoutSec = m_session.readTimeoutSec;
    }
    jmethodID attach = nullptr;
    jobject peer = m_peer.Acquire(env, kAttach, &attach);
    jmethodID pointer = NativeSocketPointerMethod();
    if (!peer || !pointer) return false;
    QelBaseSockVars::t_inSessionCallback = true;
    jobject socket = env->CallObjectMethod(peer, attach, session);
    QelBaseSockVars::t_inSessionCallback = false;
    if (ClearException(env, "attachNativeImpl") || !socket) return false;
    const jlong handle = env->CallLongMethod(socket, pointer);
    if (ClearException(env, "getNativeSocketPointer")) return false;
    // Held for the session: a destroy from now on frees nothing the session reads.
    CSockHold held;
    if (!HoldForSession(handle, held)) {
        // A handle no object answers to any more (the Java side's is 0 once destroyed).
        if (!FindSockVars(handle)) why = "attachNativeImpl: the socket was destroyed meanwhile";
        return false;
    }
    QelBaseSockVars* object = held.get();
    m_attached = env->NewGlobalRef(socket);
    if (!m_attached || object->destroyed) {
        if (object->destroyed) why = "attachNativeImpl: the socket was destroyed meanwhile";
        if (m_attached) env->DeleteGlobalRef(m_attached);
        m_attached = nullptr;
        ReleaseFromSession(held, false);
        return false;
    }
    m_timedOut = false;
    // A redirection's or fallback's connection without a read time-out of its own keeps the session's:
    // a silent next server ends the attempt as the first would have (the reads pass the object's).
    int none = 0;
    if (readTimeoutSec > 0 && object->rcvTimeoutSec.compare_exchange_strong(none, readTimeoutSec))
        BindingLogInfo("attachNativeImpl: the new connection has no read time-out: it keeps the session's, %d s",
                       readTimeoutSec);
    auto link = std::make_shared<Link>(std::move(held));
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        m_link = std::move(link);
    }
    m_closed = false;
    // Read after the connection is in place: a forced close that this misses finds it to close.
    bool closed;
    const char* by;
    {
        PAL::CRdpAutoLock hold(m_sessionLock);
        closed = m_session.closed;
        by = m_session.closedBy;
    }
    if (!closed) return true;
    why = by == kDisconnected ? "attachNativeImpl: the session was closed (disconnect)"
                              : "attachNativeImpl: the session was closed (nativeForceCloseSocket)";
    LetGo(true);
    env->DeleteGlobalRef(m_attached);
    m_attached = nullptr;
    return false;
}

int CRdpSocket::IsConnected() const {
    if (m_closed) return 0;
    const std::shared_ptr<Link> link = Current();
    CQ9BaseSocket* socket = InUse(link);
    return socket && static_cast<int>(*socket) != -1 ? 1 : 0;
}

int CRdpSocket::getLocalIPType() {
    const std::shared_ptr<Link> link = Current();
    CQ9BaseSocket* socket = InUse(link);
    return socket && socket->GetINetFamily() == AF_INET6 ? 1 : 0;
}

RdpString CRdpSocket::getLocalIPString() {
    const std::shared_ptr<Link> link = Current();
    CQ9BaseSocket* socket = InUse(link);
    RdpString out;
    if (!socket) return out;
    const CStringT<wchar_t, char> wide = socket->GetLocalIp(nullptr);
    CStringT<char, wchar_t> narrow(wide.GetString());
    out.setFromUtf8(static_cast<const char*>(narrow));
    return out;
}

RdpString CRdpSocket::CallTextMethod(unsigned method) {
    RdpString out;
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    jmethodID id = nullptr;
    jobject peer = env ? m_peer.Acquire(env, method, &id) : nullptr;
    if (peer) CallStringMethod(env, peer, id, kMethods[method].name, out);
    return out;
}

RdpString CRdpSocket::getLocalHostName() { return CallTextMethod(kHostName); }
RdpString CRdpSocket::getMACAddress() { return CallTextMethod(kMacAddress); }

int CRdpSocket::getLocalPort() {
    const std::shared_ptr<Link> link = Current();
    CQ9BaseSocket* socket = InUse(link);
    return socket ? socket->GetLocalPort() : 0;
}

int CRdpSocket::Send(const RdpReader* data, unsigned length) {
    // Shared while it sends: its connection is neither closed nor given back meanwhile.
    const std::shared_ptr<Link> link = Current();
    CQ9BaseSocket* socket = InUse(link);
    if (m_closed || !socket) return 0;
    if (!data || !data->has(length)) return -1;
    if (link->EndedByApplication() != QelBaseSockVars::Ending::None) return kSendEndedByApplication;
    errno = 0;
    const int n = socket->Send(reinterpret_cast<const char*>(data->p), static_cast<int>(length));
    const int error = errno;
    if (n == static_cast<int>(length) || m_closed) return n < 0 ? -1 : n;
    // The application's end met this write (each is noted before it acts): the end it chose, not a
    // failed write nor the server's close.
    if (link->EndedByApplication() != QelBaseSockVars::Ending::None) return kSendEndedByApplication;
    if (n >= 0) return n;
    // The server closed or reset the connection (plain or TLS): what it sent before is still to be
    // read, and the engine judges the end by it.
    return error == EPIPE || error == ECONNRESET ? kSendPeerClosed : -1;
}

int CRdpSocket::Receive(const RdpBuffer* buffer, unsigned length) {
    const std::shared_ptr<Link> link = Current();
    CQ9BaseSocket* socket = InUse(link);
    if (m_closed || !socket) return 0;
    if (!buffer || !buffer->has(length)) return -1;
    // The application ended the connection: nothing read after that changes the end it chose.
    if (const QelBaseSockVars::Ending how = link->EndedByApplication(); how != QelBaseSockVars::Ending::None)
        return EndOf(how).received;
    // Reads keep the time-out the Java side set on its socket.
    const int n = socket->Receive(reinterpret_cast<char*>(buffer->out_ptr()), static_cast<int>(length),
                                  link->object().rcvTimeoutSec);
    if (n > 0) return n;
    const int error = errno;
    if (m_closed) return 0;
    if (const QelBaseSockVars::Ending how = link->EndedByApplication(); how != QelBaseSockVars::Ending::None)
        return EndOf(how).received;
    if (n == 0) return 0;
    if (error != EAGAIN && error != EWOULDBLOCK) return -1;
    // An expired time-out: the engine decides. It ends the connection sequence; an idle active
    // session reads on.
    CRdpConnecter* connecter = GetRDPConn();
    if (!connecter || !connecter->isInitialized()) m_timedOut = true;
    return kReceiveTimedOut;
}

bool CRdpSocket::EndedByApplication(int* received, const char** reason) const {
    const std::shared_ptr<Link> link = Current();
    const QelBaseSockVars::Ending how = link ? link->EndedByApplication() : m_endedInReconnect.load();
    if (how == QelBaseSockVars::Ending::None) return false;
    const ApplicationEnd end = EndOf(how);
    *received = end.received;
    *reason = end.reason;
    return true;
}

int CRdpSocket::CloseSocket() {
    if (!IsConnected()) return 0;
    if (m_closed.exchange(true)) return 1;
    // Any thread: the connection is only shut down, which ends a blocked read or send; the last
    // call on it closes it.
    if (const std::shared_ptr<Link> link = Current()) link->Shutdown();
    return 1;
}

int CRdpSocket::Reconnect(RdpString server, unsigned short port) {
    m_reconnectFailure = "reconnect: no Java peer (setRdpSocket) to ask";
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return 0;
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, kReconnect, &id);
    if (!peer) return 0;
    jstring host = NewJavaString(env, server);
    m_reconnectFailure = "reconnect: the server's name could not be passed to Java";
    if (!host) return 0;
    // The connection ends before the Java side opens the next: its socket object is the
    // application's again once no call uses it. Its read time-out stays the session's.
    CSockHold replaced;
    if (const std::shared_ptr<Link> link = Current()) {
        replaced = link->held.Share();
        PAL::CRdpAutoLock hold(m_sessionLock);
        m_session.readTimeoutSec = link->object().rcvTimeoutSec;
        m_session.replacing = replaced.get();
    }
    // Until this returns the application's end of the replaced connection ends a connect the Java side
    // makes meanwhile (NoteApplicationEnd); not after, when the object may go.
    struct Replacing {
        CRdpSocket& socket;
        ~Replacing() {
            PAL::CRdpAutoLock hold(socket.m_sessionLock);
            socket.m_session.replacing = nullptr;
        }
    } replacing{*this};
    LetGo(true);
    // Until the next connection is attached, the application's end of the one replaced (its shutdown,
    // close or destroy from another thread, the socket it still takes for the session's) ends the
    // session, and no next connection goes on after it. The object is kept meanwhile, not its
    // connection: the Java side may connect it anew for the next.
    const auto endedMeanwhile = [this, &replaced] {
        const QelBaseSockVars::Ending how =
            replaced.get() ? replaced.get()->sessionEnding.load() : QelBaseSockVars::Ending::None;
        if (how == QelBaseSockVars::Ending::None) return false;
        m_endedInReconnect = how;
        BindingLogInfo("reconnect: no new connection: %s", EndOf(how).reason);
        return true;
    };
    // A session closed by nativeForceCloseSocket makes no new connection (one the Java side is making
    // for it ends at once).
    const auto closed = [this] {
        bool was;
        const char* by;
        {
            PAL::CRdpAutoLock hold(m_sessionLock);
            was = m_session.closed;
            by = m_session.closedBy == kDisconnected ? kDisconnected : kForceClosed;
        }
        if (was) BindingLogInfo("reconnect: no new connection: %s", by);
        return was;
    };
    m_reconnectFailure = "reconnect: the session ended before the new connection";
    if (endedMeanwhile() || closed()) return 0;
    QelBaseSockVars::t_replacingSessionSocket = QelBaseSockVars::t_inSessionCallback = true;
    const jboolean answer = env->CallBooleanMethod(peer, id, host, static_cast<jint>(port));
    QelBaseSockVars::t_replacingSessionSocket = QelBaseSockVars::t_inSessionCallback = false;
    m_reconnectFailure = "reconnect: RDPSocket.reconnect threw";
    if (ClearException(env, "reconnect")) return 0;
    m_reconnectFailure = "reconnect: the session ended before the new connection";
    if (endedMeanwhile()) return 0;
    if (!answer) {
        if (!closed()) m_reconnectFailure = "reconnect: RDPSocket.reconnect made no connection";
        return 0;
    }
    const char* refusal = nullptr;
    if (!AttachNativeQELSocket(&refusal)) {
        BindingLogInfo("reconnect: %s", refusal);
        m_reconnectFailure = refusal;
        return 0;
    }
    // An end that came while the attach ran: the new connection is let go again, as after a forced close.
    if (!endedMeanwhile()) {
        m_reconnectFailure = nullptr;
        return 1;
    }
    m_reconnectFailure = "reconnect: the session ended before the new connection";
    LetGo(true);
    return 0;
}

int CRdpSocket::InitTLS() {
    if (!g_sslsession) {
        BindingLogInfo("TLS asked for, but the transport has no TLS context");
        return 0;
    }
    const std::shared_ptr<Link> link = Current();
    if (!link || link->tls || m_closed || link->ObjectDestroyed()) return 0;
    QelBaseSockVars& object = link->object();
    const int seconds = object.rcvTimeoutSec;
    const int limit = seconds > 0 ? seconds : SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC;
    // The object keeps its own descriptor beside the TLS connection's until the link ends: a send
    // that read it before the switch never finds it given back, and the socket natives still reach
    // the session's connection through it. A destroy meanwhile ends the handshake.
    link->streamTaken = true;
    _SSLSOCKETINFO* record = HandshakeOver(object, g_sslsession, limit, true);
    if (!record) return 0;
    auto* secure = new CQ9SSLSocket(record);
    link->chainId = NextValue();
    link->tls = secure;
    link->socket = secure;
    return 1;
}

int CRdpSocket::AcquireTLSPublicKey(RdpReader& key) {
    key = RdpReader();
    const std::shared_ptr<Link> link = Current();
    CQ9SSLSocket* secure = TlsOf(link);
    char* der = nullptr;
    const int n = secure ? secure->GetPeerPublicKeyDER(&der) : 0;
    if (n == 0) return 0;
    key = RdpReader(reinterpret_cast<const unsigned char*>(der), static_cast<size_t>(n));
    return 1;
}

void CRdpSocket::ReleaseTLSPublicKey(RdpReader& key) {
    if (key.p) SSL_Free(const_cast<unsigned char*>(key.p));  // the bytes AcquireTLSPublicKey allocated
    key = RdpReader();
}

int CRdpSocket::VerifyTLSCertificate() {
    // Without TLS (standard security) the Java side is asked all the same, with 0: its chain is then
    // empty, and its refusal ends the attempt.
    const std::shared_ptr<Link> link = Current();
    const jlong id = TlsOf(link) ? link->chainId : 0;
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return 0;
    jmethodID method = nullptr;
    jobject peer = m_peer.Acquire(env, kVerify, &method);
    if (!peer) return 0;
    const jboolean accepted = env->CallBooleanMethod(peer, method, id);
    if (ClearException(env, "verifyTLSCertificate")) return 0;
    return accepted ? 1 : 0;
}

int CRdpSocket::GetTLSCertificate(std::vector<unsigned char>& der) {
    der.clear();
    const std::shared_ptr<Link> link = Current();
    CQ9SSLSocket* secure = TlsOf(link);
    const std::vector<std::vector<char>> chain = PeerCertificateChain(secure ? secure->GetSSLInfo() : nullptr);
    if (!chain.empty()) der.assign(chain.front().begin(), chain.front().end());
    return der.empty() ? 0 : 1;
}

int CRdpSocket::GetTLSLastError() {
    return TlsOf(Current()) ? CQ9SSLSocket::TakeLastFailureKind() : 0;
}

// The Java side's close of the session from another thread, with the value the session's
// attachNativeImpl received.
extern "C" JNIEXPORT void JNICALL Java_com_qel_client_nativewrappers_RDPSocket_nativeForceCloseSocket(JNIEnv*, jobject,
                                                                                                    jlong session) {
    // Not while cleanUp frees the transport's sockets (it closes the transport itself).
    CSessionScope scope;
    if (!scope.entered()) {
        BindingLogInfo("nativeForceCloseSocket refused: cleanUp or initLibrary is running");
        return;
    }
    g_rdpSock.ForceClose(session, scope.connecter());
}

}  // namespace RDP
