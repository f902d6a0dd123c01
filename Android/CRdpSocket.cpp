#include "Android/CRdpSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Android/AndroidString.h"
#include "Android/CSessionScope.h"
#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"
#include "Android/QelSockVars.h"
#include "General/PlatformCore/CStringT.h"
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

jlong SelfHandle(const CRdpSocket* self) { return static_cast<jlong>(reinterpret_cast<intptr_t>(self)); }

}  // namespace

CRdpSocket::CRdpSocket() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

// Process exit: the Java references die with the VM and the TLS socket with the process; the hold on
// the Java socket object is forgotten (the registry may be gone already).
CRdpSocket::~CRdpSocket() {
    (void)m_tls.release();
    m_session.abandon();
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

void CRdpSocket::SetChainRecord(const _SSLSOCKETINFO* record) {
    PAL::CRdpAutoLock hold(m_chainLock);
    m_chainRecord = record;
}

bool CRdpSocket::PeerChainOf(const _SSLSOCKETINFO* record, std::vector<std::vector<char>>& chain) {
    chain.clear();
    {
        PAL::CRdpAutoLock hold(m_chainLock);
        if (!record || record != m_chainRecord) return false;
        ++m_chainReaders;
    }
    // The record's socket stays until this read lets go (FreeTlsSockets).
    chain = PeerCertificateChain(const_cast<_SSLSOCKETINFO*>(record));
    std::vector<std::unique_ptr<CQ9SSLSocket>> left;
    {
        PAL::CRdpAutoLock hold(m_chainLock);
        if (--m_chainReaders == 0) left.swap(m_chainLeft);
    }
    return true;
}

void CRdpSocket::FreeTlsSockets() {
    std::vector<std::unique_ptr<CQ9SSLSocket>> gone = std::move(m_retired);
    m_retired.clear();
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        if (m_tls) gone.push_back(std::move(m_tls));
        // Closed now: the connection ends with the teardown, not with a chain read still in progress.
        for (auto& socket : gone) socket->Close();
    }
    PAL::CRdpAutoLock hold(m_chainLock);
    m_chainRecord = nullptr;
    if (m_chainReaders == 0) return;
    for (auto& socket : gone) m_chainLeft.push_back(std::move(socket));
}

void CRdpSocket::LetGo(bool close) {
    m_closed = true;
    // A send that began before the mark is over before its socket goes: ended at once by the
    // shutdown when one is under way.
    if (m_sending > 0) {
        PAL::CRdpAutoLock hold(m_switchLock);
        if (m_tls) m_tls->Shutdown();
        else if (QelBaseSockVars* object = m_session.get()) object->ShutdownConnection();
    }
    // One moment without a send is enough: a send that begins after the mark sees it and leaves the
    // socket alone, so a sender that keeps trying does not hold this up nor count as one that hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool idle = false;
    while (!(idle = m_sending == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!idle) BindingLogInfo("transport: a send did not end in 2 s after its connection was shut down");
    CSockHold held;
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        m_socket = nullptr;
        m_sessionObject = nullptr;
        if (m_tls) {
            if (close) m_tls->Close();
            m_retired.push_back(std::move(m_tls));
        } else if (QelBaseSockVars* object = close ? m_session.get() : nullptr) {
            PAL::CRdpAutoLock descriptor(object->descriptorLock);
            object->socket->Close();
        }
        held = std::move(m_session);
    }
    ReleaseFromSession(held);
}

void CRdpSocket::CleanUp() {
    LetGo(false);
    FreeTlsSockets();
    JNIEnv* env = GetEnv();
    if (m_attached && env) env->DeleteGlobalRef(m_attached);
    m_attached = nullptr;
    m_peer.Clear(env);
}

bool CRdpSocket::AttachNativeQELSocket(const char** refusal) {
    const char* unused = nullptr;
    const char*& why = refusal ? *refusal : unused;
    why = "attachNativeImpl: no connected socket";
    SetChainRecord(nullptr);
    // A connection replaced (reconnect) is closed now, not left open beside the new one.
    LetGo(true);
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return false;
    if (m_attached) env->DeleteGlobalRef(m_attached);
    m_attached = nullptr;

    jmethodID attach = nullptr;
    jobject peer = m_peer.Acquire(env, kAttach, &attach);
    jmethodID pointer = NativeSocketPointerMethod();
    if (!peer || !pointer) return false;
    jobject socket = env->CallObjectMethod(peer, attach, SelfHandle(this));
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
        ReleaseFromSession(held);
        return false;
    }
    m_timedOut = false;
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        m_socket = object->socket;
        m_sessionObject = object;
        m_session = std::move(held);
    }
    m_closed = false;
    return true;
}

bool CRdpSocket::SessionSocketDestroyed() const {
    QelBaseSockVars* object = m_sessionObject;
    return object && object->destroyed;
}

void CRdpSocket::SocketDestroyed(const QelBaseSockVars* object) {
    PAL::CRdpAutoLock hold(m_switchLock);
    // The socket's own connection was shut down by the destroy; the session's TLS over it ends too.
    if (object && m_session.get() == object && m_tls) m_tls->Shutdown();
}

int CRdpSocket::IsConnected() const {
    if (m_closed) return 0;
    PAL::CRdpAutoLock hold(m_switchLock);
    CQ9BaseSocket* socket = m_socket;
    return socket && static_cast<int>(*socket) != -1 ? 1 : 0;
}

int CRdpSocket::getLocalIPType() {
    CQ9BaseSocket* socket = m_socket;
    return socket && socket->GetINetFamily() == AF_INET6 ? 1 : 0;
}

RdpString CRdpSocket::getLocalIPString() {
    CQ9BaseSocket* socket = m_socket;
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
    CQ9BaseSocket* socket = m_socket;
    return socket ? socket->GetLocalPort() : 0;
}

namespace {

// A Send in progress, counted before it reads anything of the transport.
class CSending {
public:
    explicit CSending(std::atomic<int>& count) : m_count(count) { ++m_count; }
    ~CSending() { --m_count; }
    CSending(const CSending&) = delete;
    CSending& operator=(const CSending&) = delete;

private:
    std::atomic<int>& m_count;
};

}  // namespace

int CRdpSocket::Send(const RdpReader* data, unsigned length) {
    CSending sending(m_sending);
    CQ9BaseSocket* socket = m_socket;
    if (m_closed || !socket) return 0;
    if (!data || !data->has(length)) return -1;
    if (SessionSocketDestroyed()) return -1;
    errno = 0;
    const int n = socket->Send(reinterpret_cast<const char*>(data->p), static_cast<int>(length));
    if (n >= 0) return n;
    // The server closed or reset the connection (plain or TLS): what it sent before is still to be
    // read, and the engine judges the end by it.
    return !m_closed && (errno == EPIPE || errno == ECONNRESET) ? kSendPeerClosed : -1;
}

int CRdpSocket::ReceiveTimeout() const {
    QelBaseSockVars* object = m_sessionObject;
    return object ? object->rcvTimeoutSec.load() : 0;
}

int CRdpSocket::Receive(const RdpBuffer* buffer, unsigned length) {
    CQ9BaseSocket* socket = m_socket;
    if (m_closed || !socket) return 0;
    if (!buffer || !buffer->has(length)) return -1;
    // The application destroyed the socket the session runs on: a broken connection, not the
    // server's orderly end.
    if (SessionSocketDestroyed()) return -1;
    // Reads keep the time-out the Java side set on its socket.
    const int n = socket->Receive(reinterpret_cast<char*>(buffer->out_ptr()), static_cast<int>(length), ReceiveTimeout());
    if (n > 0) return n;
    if (m_closed) return 0;
    if (SessionSocketDestroyed()) return -1;
    if (n == 0) return 0;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // An expired time-out: the engine decides. It ends the connection sequence; an idle active
    // session reads on.
    CRdpConnecter* connecter = GetRDPConn();
    if (!connecter || !connecter->isInitialized()) m_timedOut = true;
    return kReceiveTimedOut;
}

int CRdpSocket::CloseSocket() {
    if (!IsConnected()) return 0;
    if (m_closed.exchange(true)) return 1;
    // Any thread: the connection is only shut down, which ends a blocked read; the session's side
    // closes and frees.
    PAL::CRdpAutoLock hold(m_switchLock);
    if (m_tls && m_socket == m_tls.get()) m_tls->Shutdown();
    else if (QelBaseSockVars* object = m_session.get()) object->ShutdownConnection();
    return 1;
}

int CRdpSocket::Reconnect(RdpString server, unsigned short port) {
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return 0;
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, kReconnect, &id);
    if (!peer) return 0;
    jstring host = NewJavaString(env, server);
    if (!host) return 0;
    // The connection ends before the Java side opens the next: its socket object is the
    // application's again, and may be connected anew.
    SetChainRecord(nullptr);
    LetGo(true);
    const jboolean answer = env->CallBooleanMethod(peer, id, host, static_cast<jint>(port));
    if (ClearException(env, "reconnect") || !answer) return 0;
    const char* refusal = nullptr;
    if (AttachNativeQELSocket(&refusal)) return 1;
    BindingLogInfo("reconnect: %s", refusal);
    return 0;
}

int CRdpSocket::InitTLS() {
    CQ9BaseSocket* socket = m_socket;
    if (!g_sslsession) {
        BindingLogInfo("TLS asked for, but the transport has no TLS context");
        return 0;
    }
    if (m_tls || !socket || m_closed) return 0;
    QelBaseSockVars* object = m_sessionObject;
    if (!object || object->socket != socket || object->destroyed) return 0;
    const int seconds = object->rcvTimeoutSec;
    const int limit = seconds > 0 ? seconds : SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC;
    // The Java socket's connection leaves it whatever the outcome; a destroy meanwhile ends the handshake.
    _SSLSOCKETINFO* record = HandshakeOver(*object, g_sslsession, limit);
    if (!record) return 0;
    {
        PAL::CRdpAutoLock hold(m_switchLock);
        m_tls.reset(new CQ9SSLSocket(record));
        m_socket = m_tls.get();
    }
    SetChainRecord(record);
    return 1;
}

int CRdpSocket::AcquireTLSPublicKey(RdpReader& key) {
    key = RdpReader();
    char* der = nullptr;
    const int n = m_tls ? m_tls->GetPeerPublicKeyDER(&der) : 0;
    if (n == 0) return 0;
    key = RdpReader(reinterpret_cast<const unsigned char*>(der), static_cast<size_t>(n));
    return 1;
}

void CRdpSocket::ReleaseTLSPublicKey(RdpReader& key) {
    if (key.p) SSL_Free(const_cast<unsigned char*>(key.p));  // the bytes AcquireTLSPublicKey allocated
    key = RdpReader();
}

int CRdpSocket::VerifyTLSCertificate() {
    // Without TLS (standard security) the Java side is asked all the same, with record 0: its
    // chain is then empty, and its refusal ends the attempt.
    CJavaFrame frame(GetEnv());
    JNIEnv* env = frame.env();
    if (!env) return 0;
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, kVerify, &id);
    if (!peer) return 0;
    const jlong record = m_tls ? static_cast<jlong>(reinterpret_cast<intptr_t>(m_tls->GetSSLInfo())) : 0;
    const jboolean accepted = env->CallBooleanMethod(peer, id, record);
    if (ClearException(env, "verifyTLSCertificate")) return 0;
    return accepted ? 1 : 0;
}

int CRdpSocket::GetTLSCertificate(std::vector<unsigned char>& der) {
    der.clear();
    const std::vector<std::vector<char>> chain = PeerCertificateChain(m_tls ? m_tls->GetSSLInfo() : nullptr);
    if (!chain.empty()) der.assign(chain.front().begin(), chain.front().end());
    return der.empty() ? 0 : 1;
}

int CRdpSocket::GetTLSLastError() {
    return m_tls ? CQ9SSLSocket::TakeLastFailureKind() : 0;
}

// The Java side's close of the transport from another thread; only the transport's own handle.
extern "C" JNIEXPORT void JNICALL Java_com_qel_client_nativewrappers_RDPSocket_nativeForceCloseSocket(JNIEnv*, jobject,
                                                                                                    jlong transport) {
    if (transport == 0 || transport != SelfHandle(&g_rdpSock)) return;
    // Not while cleanUp frees the transport's sockets (it closes the transport itself).
    CSessionScope session;
    if (!session.entered()) return;
    // Through the engine when it runs on this transport: it tells this side's close from the
    // server's end by its own mark.
    CRdpConnecter* connecter = GetRDPConn();
    if (connecter && connecter->getSocket() == &g_rdpSock) connecter->CloseTransport();
    else g_rdpSock.CloseSocket();
}

}  // namespace RDP
