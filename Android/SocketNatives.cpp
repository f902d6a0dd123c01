// The natives of com.qel.client.nativewrappers.NativeQELSocketBase, NativeQELSocket and
// NativeQELSSLSocket, registered at load. The Java side may declare them static or instance
// methods: the second argument is never read.
#include "Android/QelSockVars.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Android/CRdpSocket.h"
#include "Android/JavaCalls.h"
#include "General/PlatformCore/Sockets.h"
#include "General/SSLWrappers/SSLInitialize.h"
#include "General/SSLWrappers/SSLWrappers.h"
#include "PAL/CRdpAutoLock.h"

namespace {

// The live objects and their holders: the natives inside each, the transport, a destroy in
// progress. A destroyed object leaves the registry's lookups at once but is deleted by whoever
// lets go of it last.
std::mutex g_registryLock;
std::unordered_map<QelBaseSockVars*, int> g_live;  // guarded by g_registryLock
// The values Java holds, each naming its object until the destroy: never an address, never given
// twice, so a value kept past its destroy names no later socket.
std::unordered_map<jlong, QelBaseSockVars*> g_values;  // guarded by g_registryLock

// The object a live value names, under the registry's lock; null for 0, an unknown or destroyed one.
QelBaseSockVars* Named(jlong value) {
    auto it = g_values.find(value);
    return it == g_values.end() ? nullptr : it->second;
}

// Takes a use of object under the registry's lock; false when it is unknown or destroyed.
bool TakeUse(QelBaseSockVars* object) {
    auto it = g_live.find(object);
    if (it == g_live.end() || object->destroyed) return false;
    ++it->second;
    return true;
}

void DropUse(QelBaseSockVars* object) {
    {
        std::lock_guard<std::mutex> hold(g_registryLock);
        auto it = g_live.find(object);
        if (it == g_live.end() || --it->second > 0 || !object->destroyed) return;
        g_live.erase(it);
    }
    delete object;
}

struct {
    jclass cls = nullptr;  // global reference
    jmethodID getNativeSocketPointer = nullptr;
} gNativeQELSocketBase;

// The Java-side TLS sockets' context: no certificate is verified here, trust is the Java side's.
void* g_socketsslsession = nullptr;
bool g_fSSLInitialized = false;

jlong Register(QelBaseSockVars* object) {
    if (!object) return 0;
    const jlong value = NextValue();
    std::lock_guard<std::mutex> hold(g_registryLock);
    g_live.emplace(object, 0);
    g_values.emplace(value, object);
    return value;
}

// The UTF-16 of a Java string as the platform core's wide text.
std::wstring WideFromJava(JNIEnv* env, jstring text) {
    std::wstring out;
    if (!text) return out;
    const jsize n = env->GetStringLength(text);
    std::vector<jchar> units(static_cast<size_t>(n));
    if (n) env->GetStringRegion(text, 0, n, units.data());
    if (ClearException(env, "GetStringRegion")) return std::wstring();
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

// Whether offset and length lie inside array.
bool RangeInside(JNIEnv* env, jbyteArray array, jint offset, jint length) {
    if (!array || offset < 0 || length < 0) return false;
    const jsize size = env->GetArrayLength(array);
    return static_cast<int64_t>(offset) + length <= size;
}

jbyteArray ZeroAddress(JNIEnv* env) { return env->NewByteArray(4); }

// How long a close, connect or handshake waits for the reads and writes its shutdown has ended.
constexpr std::chrono::milliseconds kCloseWait{2000};

using Clock = std::chrono::steady_clock;

// Locks lock unless deadline passes first.
bool LockBefore(RDP::PAL::CRdpMutex& lock, Clock::time_point deadline) QEL_TRY_ACQUIRE(true, lock) {
    while (!lock.TryLock()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the session holds object, which refuses what would act under its reads (logged).
bool HeldBySession(QelBaseSockVars& object, const char* what) {
    if (object.sessionHolds.load() == 0) return false;
    BindingLogInfo("%s refused: the session holds this socket (attachNativeImpl handed it over)", what);
    return true;
}

// Runs use with the descriptor of object's connection: while the session runs its own TLS over the
// object, that connection's (the object's own may have gone into it, and stays open meanwhile);
// otherwise the object's own, under its descriptor lock. Called holding none of object's locks.
void UseConnection(QelBaseSockVars& object, void (*use)(int fd, void* context), void* context) {
    if (object.sessionHolds > 0 && g_rdpSock.UseSessionTls(object, use, context)) return;
    RDP::PAL::CRdpAutoLock hold(object.descriptorLock);
    object.UseDescriptor(use, context);
}

// Both directions of object's connection, the session's TLS over it included, so a read, write or
// handshake blocked on it returns.
void ShutDownEverywhere(QelBaseSockVars& object) {
    UseConnection(
        object,
        [](int fd, void*) {
            if (fd != -1) shutdown(fd, SHUT_RDWR);
        },
        nullptr);
}

// Ends the connects in progress on object at once (noted before, in endings, for those still to
// register).
void AbortConnects(QelBaseSockVars& object) {
    RDP::PAL::CRdpAutoLock hold(object.descriptorLock);
    for (int* slot : object.connects) AbortConnect(slot);
}

// The application's shutdown or close: noted first, so a call it makes fail knows whose end it was.
void EndConnection(QelBaseSockVars& object, QelBaseSockVars::Ending how) {
    object.NoteEnding(how);
    AbortConnects(object);
    g_rdpSock.NoteApplicationEnd(object);
    ShutDownEverywhere(object);
}

// A nativeConnect's abort slot, registered with its object for its whole call: an end that comes
// while the connect waits (for the server, or for the handshake of a TLS socket) ends it at once, and
// one that came since endings was read, before the registration, ends it before it begins. Made in
// the session's attachNativeImpl or reconnect, it is registered with the transport too, whose forced
// close ends it the same way.
class CConnectAbort {
public:
    CConnectAbort(QelBaseSockVars& object, unsigned endings)
        : m_object(object), m_session(QelBaseSockVars::t_inSessionCallback) {
        {
            RDP::PAL::CRdpAutoLock hold(object.descriptorLock);
            object.connects.push_back(&m_slot);
            if (object.endings != endings) AbortConnect(&m_slot);
        }
        if (m_session) g_rdpSock.AddSessionConnect(&m_slot);
    }
    ~CConnectAbort() {
        if (m_session) g_rdpSock.RemoveSessionConnect(&m_slot);
        RDP::PAL::CRdpAutoLock hold(m_object.descriptorLock);
        auto& all = m_object.connects;
        all.erase(std::find(all.begin(), all.end(), &m_slot));
    }
    CConnectAbort(const CConnectAbort&) = delete;
    CConnectAbort& operator=(const CConnectAbort&) = delete;

    int* slot() { return &m_slot; }
    bool aborted() const { return __atomic_load_n(&m_slot, __ATOMIC_SEQ_CST) == kConnectAborted; }

private:
    QelBaseSockVars& m_object;
    const bool m_session;
    int m_slot = -1;
};

// The read and write locks of object, for what takes its stream over (the session, a handshake over
// it): no Java read or write may run meanwhile, and none is waited for (a read may block for ever).
// False, nothing held, when another thread reads or writes the socket (logged).
bool TryLockStream(QelBaseSockVars& object, const char* what, const char* whose)
    QEL_TRY_ACQUIRE(true, object.readLock, object.writeLock) {
    const char* busy = "reading";
    if (object.readLock.TryLock()) {
        if (object.writeLock.TryLock()) return true;
        object.readLock.Unlock();
        busy = "writing";
    }
    BindingLogInfo("%s: another thread is %s %s", what, busy, whose);
    return false;
}

void UnlockStream(QelBaseSockVars& object) QEL_RELEASE(object.readLock, object.writeLock) {
    object.writeLock.Unlock();
    object.readLock.Unlock();
}

// The object with none of its reads, writes or other uses of the connection in progress: the read,
// write and descriptor locks, in that order, each taken within kCloseWait. What a close, connect or
// handshake needs to change the connection; its caller shuts the connection down first, so a blocked
// read or write returns at once.
class CIdle {
public:
    CIdle(QelBaseSockVars& object, const char* what, const char* otherwise) QEL_NO_THREAD_SAFETY_ANALYSIS
        : m_object(object) {
        const auto deadline = Clock::now() + kCloseWait;
        const char* left = "read";
        if (LockBefore(object.readLock, deadline)) {
            ++m_locks;
            left = "write";
            if (LockBefore(object.writeLock, deadline)) {
                ++m_locks;
                left = "query";
                if (LockBefore(object.descriptorLock, deadline)) ++m_locks;
            }
        }
        if (!held()) BindingLogInfo("%s: a %s did not end; %s", what, left, otherwise);
    }
    ~CIdle() QEL_NO_THREAD_SAFETY_ANALYSIS {
        if (m_locks > 2) m_object.descriptorLock.Unlock();
        if (m_locks > 1) m_object.writeLock.Unlock();
        if (m_locks > 0) m_object.readLock.Unlock();
    }
    CIdle(const CIdle&) = delete;
    CIdle& operator=(const CIdle&) = delete;
    bool held() const { return m_locks == 3; }

private:
    QelBaseSockVars& m_object;
    int m_locks = 0;
};

// The stored time-out and no-delay flag on the object's descriptor (the descriptor lock held).
void ApplyOptions(QelBaseSockVars& object) {
    object.UseDescriptor(
        [](int fd, void* context) {
            auto* self = static_cast<QelBaseSockVars*>(context);
            if (fd == -1) return;
            SetSockRcvTimeout(fd, self->rcvTimeoutSec);
            SetSocketNoDelay(fd, self->noDelay);
        },
        &object);
}

// Puts a connection made aside in the place of object's own, which ends as on a close: install
// runs with the object idle and the options are applied to what it installed. False, install not
// run, when a shutdown, close or destroy came since endings was read (the socket keeps what that
// left), the session took the socket, or a read or write did not end in time.
bool ReplaceConnection(QelBaseSockVars& object, unsigned endings, const char* what, void (*install)(QelBaseSockVars&, void*),
                       void* context) {
    if (HeldBySession(object, what)) return false;
    object.ShutdownConnection();
    CIdle idle(object, what, "the new connection is dropped");
    if (!idle.held() || HeldBySession(object, what)) return false;
    if (object.destroyed || object.endings != endings) {
        BindingLogInfo("%s: the socket was shut down, closed or destroyed meanwhile; the new connection is dropped", what);
        return false;
    }
    install(object, context);
    ApplyOptions(object);
    return true;
}

// The local (which 0) or peer (1) address of object's connection; false without one.
bool SocketAddress(QelBaseSockVars& object, int which, sockaddr_storage* address) {
    struct Query {
        int which;
        sockaddr_storage* address;
        bool found;
    } query{which, address, false};
    UseConnection(
        object,
        [](int fd, void* context) {
            auto* q = static_cast<Query*>(context);
            q->found = fd != -1 && (q->which == 0 ? GetLocalSocketInfo(fd, q->address) : GetPeerSocketInfo(fd, q->address));
        },
        &query);
    return query.found;
}

// The address bytes as a new byte[4] (AF_INET) or byte[16] (AF_INET6); false for another family.
bool AddressBytes(JNIEnv* env, const sockaddr_storage& address, jbyteArray* out) {
    const void* bytes = nullptr;
    jsize size = 0;
    if (address.ss_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
        size = 4;
    } else if (address.ss_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
        size = 16;
    } else {
        return false;
    }
    jbyteArray array = env->NewByteArray(size);
    if (!array) return false;
    env->SetByteArrayRegion(array, 0, size, static_cast<const jbyte*>(bytes));
    *out = array;
    return true;
}

// The chain of record when it is the connection of a live TLS socket object (into chain, when
// given): read under that object's descriptor lock, so the record is neither handed into another
// connection nor freed meanwhile. False when no such object holds it.
bool ChainOfSocketRecord(const _SSLSOCKETINFO* record, std::vector<std::vector<char>>* chain) {
    if (!record) return false;
    std::vector<QelBaseSockVars*> held;
    {
        std::lock_guard<std::mutex> hold(g_registryLock);
        for (auto& entry : g_live)
            if (entry.first->kind() == QelBaseSockVars::Kind::Tls && TakeUse(entry.first)) held.push_back(entry.first);
    }
    bool found = false;
    for (QelBaseSockVars* object : held) {
        if (found) break;
        RDP::PAL::CRdpAutoLock hold(object->descriptorLock);
        _SSLSOCKETINFO* own = static_cast<QelSSLSockVars*>(object)->tls.GetSSLInfo();
        if (own != record) continue;
        found = true;
        if (chain) *chain = PeerCertificateChain(own);
    }
    for (QelBaseSockVars* object : held) DropUse(object);
    return found;
}

// ---- NativeQELSocketBase ----

void NativeQELSocketBase_nativeDestroySocket(JNIEnv*, jobject, jlong handle) {
    QelBaseSockVars* object = nullptr;
    bool inUse = false;
    {
        // Only the first destroy of a handle counts; it holds the object like a call until it is done.
        std::lock_guard<std::mutex> hold(g_registryLock);
        object = Named(handle);
        auto it = object ? g_live.find(object) : g_live.end();
        if (it == g_live.end() || object->destroyed) return;
        g_values.erase(handle);
        object->NoteEnding(QelBaseSockVars::Ending::Destroy);
        object->destroyed = true;
        inUse = it->second > 0;
        ++it->second;
    }
    if (inUse) {
        // A call in flight or the session keeps the object; one blocked on the connection (or on a
        // connect) returns now rather than when the peer next speaks, and the session's reads and
        // writes fail from now on, also those of its own TLS over this socket.
        AbortConnects(*object);
        g_rdpSock.NoteApplicationEnd(*object);
        ShutDownEverywhere(*object);
    }
    DropUse(object);
}

// The option natives: the value is stored (a connection made later takes it) and applied to the
// connection, both with its descriptor held still.
struct OptionChange {
    QelBaseSockVars* object;
    int value;
};

void NativeQELSocketBase_nativeSetSoTimeout(JNIEnv*, jobject, jlong handle, jint seconds) {
    CSockHold use(handle);
    if (!use.get()) return;
    OptionChange change{use.get(), seconds};
    UseConnection(
        *change.object,
        [](int fd, void* context) {
            auto* c = static_cast<OptionChange*>(context);
            c->object->rcvTimeoutSec = c->value;
            if (fd != -1) SetSockRcvTimeout(fd, c->value);
        },
        &change);
}

void NativeQELSocketBase_nativeTcpNoDelay(JNIEnv*, jobject, jlong handle, jboolean on) {
    CSockHold use(handle);
    if (!use.get()) return;
    OptionChange change{use.get(), on != JNI_FALSE};
    UseConnection(
        *change.object,
        [](int fd, void* context) {
            auto* c = static_cast<OptionChange*>(context);
            c->object->noDelay = c->value != 0;
            if (fd != -1) SetSocketNoDelay(fd, c->value != 0);
        },
        &change);
}

void InstallPlain(QelBaseSockVars& object, void* fresh) {
    CQ9Socket& own = static_cast<QelSockVars&>(object).plain;
    own.Close();
    own.Attach(static_cast<CQ9Socket*>(fresh)->Detach());
}

void InstallTls(QelBaseSockVars& object, void* record) {
    static_cast<QelSSLSockVars&>(object).tls.AdoptConnection(static_cast<_SSLSOCKETINFO*>(record));
}

void CloseOnly(QelBaseSockVars& object, void*) { object.socket->Close(); }

// A TLS client connection over the connected descriptor fd (taken), its handshake ended at once by
// an abort of slot: it runs on a copy, while fd stays in the slot for the abort to shut down. Null on
// failure or abort.
_SSLSOCKETINFO* HandshakeForConnect(int fd, int* slot, int seconds, const std::wstring& name) {
    void* context = SocketSSLContext();
    const int copy = context ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy == -1 || !PublishConnectStep(slot, fd)) {
        if (!context) BindingLogInfo("nativeConnect: no TLS context for the Java-side sockets");
        if (copy != -1) close(copy);
        close(fd);
        return nullptr;
    }
    _SSLSOCKETINFO* record = SSL_Connect_Cont(context, copy, seconds, name.c_str());
    if (!EndConnectStep(slot, fd)) {  // the abort shut fd down and closed it
        if (record) SSL_FreeStructs(&record);
        return nullptr;
    }
    close(fd);
    return record;
}

jboolean NativeQELSocketBase_nativeConnect(JNIEnv* env, jobject, jlong handle, jstring host, jint port,
                                           jint timeoutMs) {
    CSockHold use(handle);
    QelBaseSockVars* object = use.get();
    if (!object || !host || HeldBySession(*object, "nativeConnect")) return JNI_FALSE;
    const std::wstring name = WideFromJava(env, host);
    if (name.empty()) return JNI_FALSE;
    const unsigned endings = object->endings;
    // Made aside, then put in the place of the connection held before, which ends as on a close: a
    // read or write of that one is not cut off for the time the connect waits, nor runs across the
    // change. A connect that fails leaves the socket without a connection, as one made in place would.
    const int seconds = ConnectTimeoutSeconds(timeoutMs);
    CConnectAbort abort(*object, endings);
    const int fd = ConnectTCPSocket(name.c_str(), port, seconds, true, false, true, abort.slot(), 2);
    _SSLSOCKETINFO* record = nullptr;
    if (fd != -1 && object->kind() == QelBaseSockVars::Kind::Tls)
        record = HandshakeForConnect(fd, abort.slot(), seconds, name);
    if (abort.aborted()) {
        // The end acted on the socket's own connection already. One this connect made before the end
        // met it is nobody's: closed, not left open to the server.
        if (record) {
            CQ9SSLSocket dropped;
            dropped.AdoptConnection(record);
        } else if (fd != -1 && object->kind() != QelBaseSockVars::Kind::Tls) {
            close(fd);  // a TLS socket's went with its handshake
        }
        BindingLogInfo("nativeConnect: ended at once: %s", object->endings != endings
                                                              ? "the socket was shut down, closed or destroyed meanwhile"
                                                              : g_rdpSock.WhySessionConnectsEnded());
        return JNI_FALSE;
    }
    if (object->kind() == QelBaseSockVars::Kind::Tls) {
        if (!record) {
            ReplaceConnection(*object, endings, "nativeConnect", CloseOnly, nullptr);
            return JNI_FALSE;
        }
        if (ReplaceConnection(*object, endings, "nativeConnect", InstallTls, record)) return JNI_TRUE;
        CQ9SSLSocket dropped;
        dropped.AdoptConnection(record);  // closed and freed with dropped
        return JNI_FALSE;
    }
    CQ9Socket fresh;
    fresh.Attach(fd);
    if (fd == -1) {
        ReplaceConnection(*object, endings, "nativeConnect", CloseOnly, nullptr);
        return JNI_FALSE;
    }
    return ReplaceConnection(*object, endings, "nativeConnect", InstallPlain, &fresh) ? JNI_TRUE : JNI_FALSE;
}

jboolean NativeQELSocketBase_nativeWrite(JNIEnv* env, jobject, jlong handle, jbyteArray array, jint offset,
                                         jint length) {
    CSockHold use(handle);
    QelBaseSockVars* object = use.get();
    if (!object || !RangeInside(env, array, offset, length)) return JNI_FALSE;
    // One write at a time: its bytes go out whole, never between another's.
    RDP::PAL::CRdpAutoLock writing(object->writeLock);
    if (HeldBySession(*object, "nativeWrite") || !object->IsValid()) return JNI_FALSE;
    std::unique_ptr<unsigned char[]> temporary;
    unsigned char* bytes;
    if (length <= QelBaseSockVars::kWriteBufferSize) {
        if (!object->writeBuffer) object->writeBuffer.reset(new unsigned char[QelBaseSockVars::kWriteBufferSize]);
        bytes = object->writeBuffer.get();
    } else {
        temporary.reset(new unsigned char[static_cast<size_t>(length)]);
        bytes = temporary.get();
    }
    env->GetByteArrayRegion(array, offset, length, reinterpret_cast<jbyte*>(bytes));
    if (ClearException(env, "nativeWrite")) return JNI_FALSE;
    return object->socket->Write(bytes, length) ? JNI_TRUE : JNI_FALSE;
}

jint NativeQELSocketBase_nativeRead(JNIEnv* env, jobject, jlong handle, jbyteArray array, jint offset, jint length) {
    CSockHold use(handle);
    QelBaseSockVars* object = use.get();
    if (!object || !RangeInside(env, array, offset, length)) return -1;
    if (length == 0) return 0;
    // One read at a time, also while the one ahead is blocked on the connection: a close or destroy
    // ends that, and this one then finds the connection closed.
    RDP::PAL::CRdpAutoLock reading(object->readLock);
    if (HeldBySession(*object, "nativeRead")) return -1;
    if (!object->readBuffer) {
        object->readBuffer.reset(new unsigned char[QelBaseSockVars::kReadBufferSize]);
        object->readPos = object->readCount = 0;
    }
    if (object->readCount <= 0) {
        if (!object->IsValid()) return 0;
        // The Java side's time-out stays in force: the read passes it rather than "none".
        const int n = object->socket->Receive(reinterpret_cast<char*>(object->readBuffer.get()),
                                              QelBaseSockVars::kReadBufferSize, object->rcvTimeoutSec);
        object->readCount = n;
        if (n <= 0) return n < 0 ? -1 : 0;
        object->readPos = 0;
    }
    const int n = length < object->readCount ? length : object->readCount;
    env->SetByteArrayRegion(array, offset, n, reinterpret_cast<const jbyte*>(object->readBuffer.get() + object->readPos));
    if (ClearException(env, "nativeRead")) return -1;
    object->readPos += n;
    object->readCount -= n;
    return n;
}

void NativeQELSocketBase_nativeShutdown(JNIEnv*, jobject, jlong handle) {
    CSockHold use(handle);
    if (QelBaseSockVars* object = use.get()) EndConnection(*object, QelBaseSockVars::Ending::Shutdown);
}

// With object's descriptor lock held: whether the session holds object, whose close is then left to
// the session's release (which looks at the flag under the same lock); the connection was shut down.
bool CloseLeftToSession(QelBaseSockVars& object) {
    if (object.sessionHolds.load() == 0) return false;
    object.closeOnRelease = true;
    BindingLogInfo("nativeCloseSocket: the session holds this socket: its connection is shut down and closed when "
                   "the session lets it go");
    return true;
}

void NativeQELSocketBase_nativeCloseSocket(JNIEnv*, jobject, jlong handle) {
    CSockHold use(handle);
    QelBaseSockVars* object = use.get();
    if (!object) return;
    // The shutdown ends a blocked read or write at once.
    EndConnection(*object, QelBaseSockVars::Ending::Close);
    {
        RDP::PAL::CRdpAutoLock hold(object->descriptorLock);
        if (CloseLeftToSession(*object)) return;
    }
    // The descriptor is closed only between reads, writes and queries, so none of them uses its
    // number once it is closed (and perhaps reused).
    CIdle idle(*object, "nativeCloseSocket", "the socket is closed when it is destroyed");
    if (!idle.held() || CloseLeftToSession(*object)) return;
    object->socket->Close();
}

jint NativeQELSocketBase_nativeGetLocalPort(JNIEnv*, jobject, jlong handle) {
    CSockHold use(handle);
    QelBaseSockVars* object = use.get();
    if (!object) return 0;
    int port = 0;
    UseConnection(
        *object,
        [](int fd, void* out) {
            if (fd != -1) *static_cast<int*>(out) = GetSocketPort(fd, false);
        },
        &port);
    return port;
}

jbyteArray AddressOf(JNIEnv* env, jlong handle, int which) {
    CSockHold use(handle);
    QelBaseSockVars* object = use.get();
    sockaddr_storage address{};
    jbyteArray out = nullptr;
    if (object && SocketAddress(*object, which, &address) && AddressBytes(env, address, &out)) return out;
    return ZeroAddress(env);
}

jbyteArray NativeQELSocketBase_nativeGetLocalAddress(JNIEnv* env, jobject, jlong handle) {
    return AddressOf(env, handle, 0);
}

jbyteArray NativeQELSocketBase_nativeGetPeerAddress(JNIEnv* env, jobject, jlong handle) {
    return AddressOf(env, handle, 1);
}

// ---- NativeQELSocket ----

jlong NativeQELSocket_nativeCreateSocket(JNIEnv*, jobject) { return Register(new QelSockVars()); }

// ---- NativeQELSSLSocket ----

jlong NativeQELSSLSocket_nativeCreateSSLSocket(JNIEnv*, jobject) { return Register(new QelSSLSockVars()); }

jboolean NativeQELSSLSocket_nativeStartHandshake(JNIEnv*, jobject, jlong tlsHandle, jlong lowerHandle) {
    CSockHold tlsUse(tlsHandle);
    CSockHold lowerUse(lowerHandle);
    QelSSLSockVars* tls = tlsUse.tls();
    QelBaseSockVars* lower = lowerUse.get();
    if (!tls || !lower || tls == lower || !g_socketsslsession) return JNI_FALSE;
    if (HeldBySession(*tls, "nativeStartHandshake") || HeldBySession(*lower, "nativeStartHandshake")) return JNI_FALSE;
    const unsigned endings = tls->endings;
    const int seconds = tls->rcvTimeoutSec;
    const int limit = seconds > 0 ? seconds : SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC;
    _SSLSOCKETINFO* record = nullptr;
    // The lower socket's stream becomes the handshake's.
    if (!TryLockStream(*lower, "nativeStartHandshake refused", "the lower socket")) return JNI_FALSE;
    if (lower->sessionHolds == 0 && lower->IsValid()) record = HandshakeOver(*lower, g_socketsslsession, limit, false);
    UnlockStream(*lower);
    if (!record) return JNI_FALSE;
    if (ReplaceConnection(*tls, endings, "nativeStartHandshake", InstallTls, record)) return JNI_TRUE;
    SSL_FreeStructs(&record);
    return JNI_FALSE;
}

jobjectArray NativeQELSSLSocket_nativeGetPeerCertificateChain(JNIEnv* env, jobject, jlong handle) {
    CSockHold use(handle);
    QelSSLSockVars* object = use.tls();
    std::vector<std::vector<char>> chain;
    if (object) {
        RDP::PAL::CRdpAutoLock hold(object->descriptorLock);
        if (object->IsValid()) chain = PeerCertificateChain(object->tls.GetSSLInfo());
    }
    return ChainArray(env, chain);
}

jobjectArray NativeQELSSLSocket_nativeGetPeerCertificateChainFromSSLSOCKET(JNIEnv* env, jclass, jlong record) {
    // Only a connection this library holds: any other number is answered with the empty chain. A
    // Java-side socket's record is kept still for the read, the transport's connection by the
    // transport; neither is held while the Java arrays are made. The transport's values are never
    // addresses, nor, cut to a pointer's width, a live record's.
    std::vector<std::vector<char>> chain;
    const bool address = record == static_cast<jlong>(static_cast<intptr_t>(record));
    auto* info = reinterpret_cast<_SSLSOCKETINFO*>(static_cast<intptr_t>(record));
    if (!(address && ChainOfSocketRecord(info, &chain))) g_rdpSock.PeerChainOf(record, chain);
    return ChainArray(env, chain);
}

#define QEL_NATIVE(cls, name, sig) {const_cast<char*>(#name), const_cast<char*>(sig), reinterpret_cast<void*>(cls##_##name)}

const JNINativeMethod kBaseMethods[] = {
    QEL_NATIVE(NativeQELSocketBase, nativeDestroySocket, "(J)V"),
    QEL_NATIVE(NativeQELSocketBase, nativeSetSoTimeout, "(JI)V"),
    QEL_NATIVE(NativeQELSocketBase, nativeTcpNoDelay, "(JZ)V"),
    QEL_NATIVE(NativeQELSocketBase, nativeConnect, "(JLjava/lang/String;II)Z"),
    QEL_NATIVE(NativeQELSocketBase, nativeWrite, "(J[BII)Z"),
    QEL_NATIVE(NativeQELSocketBase, nativeRead, "(J[BII)I"),
    QEL_NATIVE(NativeQELSocketBase, nativeShutdown, "(J)V"),
    QEL_NATIVE(NativeQELSocketBase, nativeCloseSocket, "(J)V"),
    QEL_NATIVE(NativeQELSocketBase, nativeGetLocalPort, "(J)I"),
    QEL_NATIVE(NativeQELSocketBase, nativeGetLocalAddress, "(J)[B"),
    QEL_NATIVE(NativeQELSocketBase, nativeGetPeerAddress, "(J)[B"),
};
const JNINativeMethod kPlainMethods[] = {
    QEL_NATIVE(NativeQELSocket, nativeCreateSocket, "()J"),
};
const JNINativeMethod kTlsMethods[] = {
    QEL_NATIVE(NativeQELSSLSocket, nativeCreateSSLSocket, "()J"),
    QEL_NATIVE(NativeQELSSLSocket, nativeStartHandshake, "(JJ)Z"),
    QEL_NATIVE(NativeQELSSLSocket, nativeGetPeerCertificateChain, "(J)[[B"),
    QEL_NATIVE(NativeQELSSLSocket, nativeGetPeerCertificateChainFromSSLSOCKET, "(J)[[B"),
};

bool RegisterClass(JNIEnv* env, const char* name, const JNINativeMethod* methods, jint count, jclass* keep) {
    jclass cls = env->FindClass(name);
    if (!cls) {
        ClearException(env, name);
        return false;
    }
    bool ok = env->RegisterNatives(cls, methods, count) == 0;
    if (!ok) ClearException(env, "RegisterNatives");
    if (ok && keep) {
        jmethodID pointer = LookupMethod(env, cls, "getNativeSocketPointer", "()J");
        *keep = pointer ? static_cast<jclass>(env->NewGlobalRef(cls)) : nullptr;
        gNativeQELSocketBase.getNativeSocketPointer = pointer;
        ok = *keep != nullptr;
    }
    env->DeleteLocalRef(cls);
    return ok;
}

}  // namespace

thread_local bool QelBaseSockVars::t_replacingSessionSocket = false;
thread_local bool QelBaseSockVars::t_inSessionCallback = false;

jlong NextValue() {
    static std::mutex lock;
    static jlong last = jlong(1) << 62;
    std::lock_guard<std::mutex> hold(lock);
    return ++last;
}

int ConnectTimeoutSeconds(int timeoutMs) {
    const int seconds = timeoutMs / 1000;
    return seconds < 1 ? 20 : seconds;
}

void QelBaseSockVars::ShutdownConnection() {
    RDP::PAL::CRdpAutoLock hold(descriptorLock);
    UseDescriptor(
        [](int fd, void*) {
            if (fd != -1) shutdown(fd, SHUT_RDWR);
        },
        nullptr);
}

CSockHold::CSockHold(jlong handle) {
    if (handle == 0) return;
    std::lock_guard<std::mutex> hold(g_registryLock);
    QelBaseSockVars* object = Named(handle);
    if (object && TakeUse(object)) m_object = object;
}

CSockHold CSockHold::Share() const {
    CSockHold other;
    if (!m_object) return other;
    std::lock_guard<std::mutex> hold(g_registryLock);
    ++g_live[m_object];
    other.m_object = m_object;
    return other;
}

CSockHold& CSockHold::operator=(CSockHold&& other) noexcept {
    if (this != &other) {
        reset();
        m_object = other.m_object;
        other.m_object = nullptr;
    }
    return *this;
}

void CSockHold::reset() {
    QelBaseSockVars* object = m_object;
    m_object = nullptr;
    if (object) DropUse(object);
}

bool HoldForSession(jlong handle, CSockHold& hold) {
    CSockHold taken(handle);
    QelBaseSockVars* object = taken.get();
    if (!object) return false;
    // Its connection closes when that session lets go, and the session's own TLS may still run over it.
    if (object->sessionHolds > 0) {
        BindingLogInfo("attachNativeImpl: an earlier session still holds the socket (a call on it has not returned)");
        return false;
    }
    // The session must be the socket's only reader and writer: a Java read or write still in
    // progress would take its bytes or mix its own into them.
    if (!TryLockStream(*object, "attachNativeImpl", "the socket")) return false;
    const bool connected = object->IsValid();
    if (connected) {
        // Bytes buffered for Java reads belong to nobody now, nor does an end the application made
        // of an earlier connection.
        object->readPos = object->readCount = 0;
        object->sessionEnding = QelBaseSockVars::Ending::None;
        ++object->sessionHolds;
    }
    UnlockStream(*object);
    if (!connected) return false;
    hold = std::move(taken);
    return true;
}

void ReleaseFromSession(CSockHold& hold, bool close) {
    if (QelBaseSockVars* object = hold.get()) {
        // No Java read or write runs while the session holds it: its number may be closed here.
        RDP::PAL::CRdpAutoLock held(object->descriptorLock);
        if (object->closeOnRelease.exchange(false) || close) object->socket->Close();
        --object->sessionHolds;
    }
    hold.reset();
}

_SSLSOCKETINFO* HandshakeOver(QelBaseSockVars& lower, void* context, int timeoutSec, bool keepDescriptor) {
    if (lower.kind() == QelBaseSockVars::Kind::Tls) {
        CQ9SSLSocket& outer = static_cast<QelSSLSockVars&>(lower).tls;
        _SSLSOCKETINFO* record = SSL_Connect_Cont(context, outer.GetSSLInfo(), timeoutSec);
        if (record) {
            // The new connection owns the outer one now; a chain read by the outer record is over first.
            RDP::PAL::CRdpAutoLock hold(lower.descriptorLock);
            outer.ReleaseSSLInfo();
        }
        return record;
    }
    CQ9Socket& plain = static_cast<QelSockVars&>(lower).plain;
    // The handshake runs on a copy of the descriptor: the object keeps its number until the handshake
    // is over, so a shutdown of it (a close, a destroy) ends the handshake.
    int copy = -1;
    {
        RDP::PAL::CRdpAutoLock hold(lower.descriptorLock);
        const int fd = plain;
        if (fd != -1) copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    _SSLSOCKETINFO* record = copy == -1 ? nullptr : SSL_Connect_Cont(context, copy, timeoutSec);
    RDP::PAL::CRdpAutoLock hold(lower.descriptorLock);
    const int own = keepDescriptor ? plain : plain.Detach();
    if (own != -1) {
        if (!record) shutdown(own, SHUT_RDWR);  // a failed handshake ends the connection
        if (!keepDescriptor) close(own);
    }
    return record;
}

QelBaseSockVars* FindSockVars(jlong handle) {
    std::lock_guard<std::mutex> hold(g_registryLock);
    QelBaseSockVars* object = Named(handle);
    return object && !object->destroyed ? object : nullptr;
}

QelSSLSockVars* FindSSLSockVars(jlong handle) {
    QelBaseSockVars* object = FindSockVars(handle);
    return object && object->kind() == QelBaseSockVars::Kind::Tls ? static_cast<QelSSLSockVars*>(object) : nullptr;
}

size_t SockVarsCount() {
    std::lock_guard<std::mutex> hold(g_registryLock);
    return g_live.size();
}

bool IsLiveSocketRecord(const _SSLSOCKETINFO* record) { return ChainOfSocketRecord(record, nullptr); }

std::vector<std::vector<char>> PeerCertificateChain(_SSLSOCKETINFO* record) {
    std::vector<std::vector<char>> chain;
    const int n = record ? SSL_GetPeerCertificateChainAsDER(record, nullptr, nullptr, 0) : -1;
    if (n <= 0) return chain;
    std::vector<int> lengths(static_cast<size_t>(n));
    if (SSL_GetPeerCertificateChainAsDER(record, nullptr, lengths.data(), n) != n) return chain;
    std::vector<char*> buffers(static_cast<size_t>(n));
    chain.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        chain[i].resize(static_cast<size_t>(lengths[i] > 0 ? lengths[i] : 0));
        buffers[i] = chain[i].data();
    }
    if (SSL_GetPeerCertificateChainAsDER(record, buffers.data(), lengths.data(), n) != n) chain.clear();
    return chain;
}

jobjectArray ChainArray(JNIEnv* env, const std::vector<std::vector<char>>& chain) {
    jclass bytesClass = env->FindClass("[B");
    if (!bytesClass) {
        ClearException(env, "FindClass [B");
        return nullptr;
    }
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(chain.size()), bytesClass, nullptr);
    env->DeleteLocalRef(bytesClass);
    if (!out) {
        ClearException(env, "NewObjectArray");
        return nullptr;
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        const auto size = static_cast<jsize>(chain[i].size());
        jbyteArray element = env->NewByteArray(size);
        if (!element) {
            ClearException(env, "NewByteArray");
            env->DeleteLocalRef(out);
            return env->NewObjectArray(0, env->FindClass("[B"), nullptr);
        }
        env->SetByteArrayRegion(element, 0, size, reinterpret_cast<const jbyte*>(chain[i].data()));
        env->SetObjectArrayElement(out, static_cast<jsize>(i), element);
        env->DeleteLocalRef(element);
    }
    return out;
}

bool Android_NativeQELSocketBase_registerNatives(JNIEnv* env) {
    return RegisterClass(env, "com/qel/client/nativewrappers/NativeQELSocketBase", kBaseMethods,
                         sizeof kBaseMethods / sizeof kBaseMethods[0], &gNativeQELSocketBase.cls);
}

bool Android_NativeQELSocket_registerNatives(JNIEnv* env) {
    return RegisterClass(env, "com/qel/client/nativewrappers/NativeQELSocket", kPlainMethods,
                         sizeof kPlainMethods / sizeof kPlainMethods[0], nullptr);
}

bool Android_NativeQELSSLSocket_registerNatives(JNIEnv* env) {
    return RegisterClass(env, "com/qel/client/nativewrappers/NativeQELSSLSocket", kTlsMethods,
                         sizeof kTlsMethods / sizeof kTlsMethods[0], nullptr);
}

jmethodID NativeSocketPointerMethod() { return gNativeQELSocketBase.getNativeSocketPointer; }

bool AndroidClient_InitializeSSL() {
    if (g_fSSLInitialized) return true;
    SSLLibrary_Initialize();
    if (!g_socketsslsession) g_socketsslsession = QelInitializeSSLClient(0, QEL_SSLMETHOD_DEFAULT, nullptr, nullptr, 0);
    if (!g_socketsslsession) BindingLogInfo("TLS: no context for the Java-side sockets");
    const bool transport = RDP::CRdpSocket::InitializeSSLSession();
    if (!transport) BindingLogInfo("TLS: no context for the transport");
    g_fSSLInitialized = true;
    return transport;
}

void* SocketSSLContext() { return g_socketsslsession; }
