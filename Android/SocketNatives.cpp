// The natives of com.qel.client.nativewrappers.NativeQELSocketBase, NativeQELSocket and
// NativeQELSSLSocket, registered at load. The Java side may declare them static or instance
// methods: the second argument is never read.
#include "Android/QelSockVars.h"

#include <netinet/in.h>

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

// The live objects and the natives inside each. A destroyed object leaves the registry's lookups at
// once but is deleted by whoever lets go of it last: the destroy itself, or the last call in flight.
struct Entry {
    int users = 0;
    bool destroyed = false;
};
std::mutex g_registryLock;
std::unordered_map<QelBaseSockVars*, Entry> g_live;  // guarded by g_registryLock

// Takes a use of object under the registry's lock; false when it is unknown or destroyed.
bool TakeUse(QelBaseSockVars* object) {
    auto it = g_live.find(object);
    if (it == g_live.end() || it->second.destroyed) return false;
    ++it->second.users;
    return true;
}

void DropUse(QelBaseSockVars* object) {
    {
        std::lock_guard<std::mutex> hold(g_registryLock);
        auto it = g_live.find(object);
        if (it == g_live.end() || --it->second.users > 0 || !it->second.destroyed) return;
        g_live.erase(it);
    }
    delete object;
}

// A native's hold on the object of its handle for the whole call: a destroy meanwhile (a finalizer,
// a second teardown path) only marks it, and the object goes when the call returns.
class CSockUse {
public:
    explicit CSockUse(jlong handle) {
        if (handle == 0) return;
        auto* object = reinterpret_cast<QelBaseSockVars*>(static_cast<intptr_t>(handle));
        std::lock_guard<std::mutex> hold(g_registryLock);
        if (TakeUse(object)) m_object = object;
    }
    // The TLS object whose connection record is record.
    static CSockUse OfRecord(const _SSLSOCKETINFO* record) {
        CSockUse use;
        if (!record) return use;
        std::lock_guard<std::mutex> hold(g_registryLock);
        for (auto& entry : g_live) {
            QelBaseSockVars* object = entry.first;
            if (!entry.second.destroyed && object->kind() == QelBaseSockVars::Kind::Tls &&
                static_cast<QelSSLSockVars*>(object)->tls.GetSSLInfo() == record && TakeUse(object)) {
                use.m_object = object;
                break;
            }
        }
        return use;
    }
    CSockUse(CSockUse&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    CSockUse(const CSockUse&) = delete;
    CSockUse& operator=(const CSockUse&) = delete;
    CSockUse& operator=(CSockUse&&) = delete;
    ~CSockUse() {
        if (m_object) DropUse(m_object);
    }

    QelBaseSockVars* get() const { return m_object; }
    QelSSLSockVars* tls() const {
        return m_object && m_object->kind() == QelBaseSockVars::Kind::Tls ? static_cast<QelSSLSockVars*>(m_object)
                                                                          : nullptr;
    }

private:
    CSockUse() = default;
    QelBaseSockVars* m_object = nullptr;
};

struct {
    jclass cls = nullptr;  // global reference
    jmethodID getNativeSocketPointer = nullptr;
} gNativeQELSocketBase;

// The Java-side TLS sockets' context: no certificate is verified here, trust is the Java side's.
void* g_socketsslsession = nullptr;
bool g_fSSLInitialized = false;

jlong Register(QelBaseSockVars* object) {
    if (!object) return 0;
    std::lock_guard<std::mutex> hold(g_registryLock);
    g_live.emplace(object, Entry());
    return static_cast<jlong>(reinterpret_cast<intptr_t>(object));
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

// How long a close waits for the reads and writes its shutdown has ended.
constexpr std::chrono::milliseconds kCloseWait{2000};

// Locks lock unless limit passes first.
bool LockWithin(RDP::PAL::CRdpMutex& lock, std::chrono::milliseconds limit) QEL_TRY_ACQUIRE(true, lock) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!lock.TryLock()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool GetSocketAddressBytes(JNIEnv* env, int fd, int which, jbyteArray* out) {
    if (fd == -1 || (which != 0 && which != 1)) return false;
    sockaddr_storage address{};
    if (!(which == 0 ? GetLocalSocketInfo(fd, &address) : GetPeerSocketInfo(fd, &address))) return false;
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

// ---- NativeQELSocketBase ----

void NativeQELSocketBase_nativeDestroySocket(JNIEnv*, jobject, jlong handle) {
    if (handle == 0) return;
    auto* object = reinterpret_cast<QelBaseSockVars*>(static_cast<intptr_t>(handle));
    bool inUse = false;
    {
        // Only the first destroy of a handle counts; it holds the object like a call until it is done.
        std::lock_guard<std::mutex> hold(g_registryLock);
        auto it = g_live.find(object);
        if (it == g_live.end() || it->second.destroyed) return;
        it->second.destroyed = true;
        inUse = it->second.users > 0;
        ++it->second.users;
    }
    // A call in flight keeps the object; one blocked on the connection returns now rather than when
    // the peer next speaks.
    if (inUse) object->socket->Shutdown();
    DropUse(object);
}

void NativeQELSocketBase_nativeSetSoTimeout(JNIEnv*, jobject, jlong handle, jint seconds) {
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    if (!object) return;
    object->rcvTimeoutSec = seconds;
    if (object->socket && static_cast<int>(*object->socket) != -1) SetSockRcvTimeout(*object->socket, seconds);
}

void NativeQELSocketBase_nativeTcpNoDelay(JNIEnv*, jobject, jlong handle, jboolean on) {
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    if (!object) return;
    object->noDelay = on != JNI_FALSE;
    if (object->socket && static_cast<int>(*object->socket) != -1) SetSocketNoDelay(*object->socket, object->noDelay);
}

jboolean NativeQELSocketBase_nativeConnect(JNIEnv* env, jobject, jlong handle, jstring host, jint port,
                                           jint timeoutMs) {
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    if (!object || !object->socket || !host) return JNI_FALSE;
    const std::wstring name = WideFromJava(env, host);
    if (name.empty()) return JNI_FALSE;
    if (!object->socket->Connect(2, name.c_str(), port, ConnectTimeoutSeconds(timeoutMs), true, false, nullptr))
        return JNI_FALSE;
    SetSockRcvTimeout(*object->socket, object->rcvTimeoutSec);
    SetSocketNoDelay(*object->socket, object->noDelay);
    return JNI_TRUE;
}

jboolean NativeQELSocketBase_nativeWrite(JNIEnv* env, jobject, jlong handle, jbyteArray array, jint offset,
                                         jint length) {
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    if (!object || !object->IsValid() || !RangeInside(env, array, offset, length)) return JNI_FALSE;
    // One write at a time: its bytes go out whole, never between another's.
    RDP::PAL::CRdpAutoLock writing(object->writeLock);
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
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    if (!object || !RangeInside(env, array, offset, length)) return -1;
    if (length == 0) return 0;
    // One read at a time, also while the one ahead is blocked on the connection: a close or destroy
    // ends that, and this one then finds the connection closed.
    RDP::PAL::CRdpAutoLock reading(object->readLock);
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
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    if (object && object->IsValid()) object->socket->Shutdown();
}

void NativeQELSocketBase_nativeCloseSocket(JNIEnv*, jobject, jlong handle) {
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    if (!object || !object->IsValid()) return;
    // The shutdown ends a blocked read or write at once. The descriptor is closed only between
    // reads and writes, so none of them uses its number once it is closed (and perhaps reused).
    object->socket->Shutdown();
    if (!LockWithin(object->readLock, kCloseWait)) {
        BindingLogInfo("nativeCloseSocket: a read did not end; the socket is closed when it is destroyed");
        return;
    }
    if (!LockWithin(object->writeLock, kCloseWait)) {
        object->readLock.Unlock();
        BindingLogInfo("nativeCloseSocket: a write did not end; the socket is closed when it is destroyed");
        return;
    }
    object->socket->Close();
    object->writeLock.Unlock();
    object->readLock.Unlock();
}

jint NativeQELSocketBase_nativeGetLocalPort(JNIEnv*, jobject, jlong handle) {
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    return object && object->IsValid() ? object->socket->GetLocalPort() : 0;
}

jbyteArray AddressOf(JNIEnv* env, jlong handle, int which) {
    CSockUse use(handle);
    QelBaseSockVars* object = use.get();
    jbyteArray out = nullptr;
    if (object && object->IsValid() && GetSocketAddressBytes(env, object->GetLowLevelSocket(), which, &out)) return out;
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
    CSockUse tlsUse(tlsHandle);
    CSockUse lowerUse(lowerHandle);
    QelSSLSockVars* tls = tlsUse.tls();
    QelBaseSockVars* lower = lowerUse.get();
    if (!tls || !lower || tls == lower || !g_socketsslsession || !lower->IsValid()) return JNI_FALSE;
    const int seconds = tls->rcvTimeoutSec;
    const int limit = seconds > 0 ? seconds : SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC;
    _SSLSOCKETINFO* record = nullptr;
    if (lower->kind() == QelBaseSockVars::Kind::Tls) {
        auto* outer = static_cast<QelSSLSockVars*>(lower);
        record = SSL_Connect_Cont(g_socketsslsession, outer->tls.GetSSLInfo(), limit);
        if (record) outer->tls.ReleaseSSLInfo();  // the new connection owns the outer one now
    } else {
        // Detaches the descriptor whatever the outcome: a failed handshake leaves no closed number behind.
        record = SSL_Connect_Cont(g_socketsslsession, static_cast<QelSockVars*>(lower)->plain, limit);
    }
    if (!record) return JNI_FALSE;
    tls->tls.AdoptConnection(record);
    return JNI_TRUE;
}

jobjectArray NativeQELSSLSocket_nativeGetPeerCertificateChain(JNIEnv* env, jobject, jlong handle) {
    CSockUse use(handle);
    QelSSLSockVars* object = use.tls();
    return GetPeerCertificateChainArray(env, object && object->IsValid() ? object->tls.GetSSLInfo() : nullptr);
}

jobjectArray NativeQELSSLSocket_nativeGetPeerCertificateChainFromSSLSOCKET(JNIEnv* env, jclass, jlong record) {
    auto* info = reinterpret_cast<_SSLSOCKETINFO*>(static_cast<intptr_t>(record));
    // Only a connection this library holds: any other number is answered with the empty chain. A
    // Java-side socket's stays held until the chain is read, the transport's is kept by the
    // transport for the read; neither is held while the Java arrays are made.
    std::vector<std::vector<char>> chain;
    {
        CSockUse owner = CSockUse::OfRecord(info);
        if (owner.get()) chain = PeerCertificateChain(info);
        else g_rdpSock.PeerChainOf(info, chain);
    }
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

int ConnectTimeoutSeconds(int timeoutMs) {
    const int seconds = timeoutMs / 1000;
    return seconds < 1 ? 20 : seconds;
}

QelBaseSockVars* FindSockVars(jlong handle) {
    if (handle == 0) return nullptr;
    auto* object = reinterpret_cast<QelBaseSockVars*>(static_cast<intptr_t>(handle));
    std::lock_guard<std::mutex> hold(g_registryLock);
    auto it = g_live.find(object);
    return it != g_live.end() && !it->second.destroyed ? object : nullptr;
}

QelSSLSockVars* FindSSLSockVars(jlong handle) {
    QelBaseSockVars* object = FindSockVars(handle);
    return object && object->kind() == QelBaseSockVars::Kind::Tls ? static_cast<QelSSLSockVars*>(object) : nullptr;
}

bool IsLiveSocketRecord(const _SSLSOCKETINFO* record) { return CSockUse::OfRecord(record).get() != nullptr; }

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

jobjectArray GetPeerCertificateChainArray(JNIEnv* env, _SSLSOCKETINFO* record) {
    return ChainArray(env, PeerCertificateChain(record));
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
