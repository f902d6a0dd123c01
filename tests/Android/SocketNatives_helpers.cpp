/*
 * Runs socket natives against a hand-built JNI function table instead of a JVM. Registering the
 * natives through that table collects their function pointers, which Registered finds by name and
 * N casts once into typed calls. When a native calls back through the table, the stubs answer from
 * fixed handles, FakeArray bytes and globals, and record what they were handed. Those records are
 * shared between threads under mutexes, except the certificate chain, which is kept per thread.
 * Listener, StreamServer and PeerEnd supply the loopback end that the natives talk to.
 */
#include "Android/SocketNatives_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>

#include "Android/JNIHelpers.h"
#include "Android/QelSockVars.h"

namespace socktest {

qeltest::StallGate<> g_gate;
std::atomic<int> g_lengthAsked{0};
thread_local std::vector<std::vector<jbyte>> t_chain;
AttachHandle g_attachHandle;
// What the transport's peer was last handed, by verifyTLSCertificate and attachNativeImpl.
std::mutex g_handedLock;
jlong g_verified = 0;  // guarded by g_handedLock
jlong g_attached = 0;  // guarded by g_handedLock

namespace {

// Takes a reference so that the read happens under the lock; a by-value parameter would be copied
// before the lock is held.
jlong Handed(const jlong& value) {
    std::lock_guard<std::mutex> hold(g_handedLock);
    return value;
}

// Keeps the jlong argument of a call on the peer.
void Keep(jlong& value, va_list args) {
    // Reads the first variadic argument as a jlong, so Keep only suits Java methods whose first
    // parameter is a long.
    const jlong argument = va_arg(args, jlong);
    std::lock_guard<std::mutex> hold(g_handedLock);
    value = argument;
}

}  // namespace

jlong VerifiedValue() { return Handed(g_verified); }
jlong AttachedValue() { return Handed(g_attached); }

std::function<void()> g_onAttachReference;

namespace {

// UTF-16 units with no terminator, as JNI strings are; GetStringLength derives its 9 from the size
// of this array.
const jchar kHost[] = {'1', '2', '7', '.', '0', '.', '0', '.', '1'};

// The two fixed handles are not addresses of objects, so they must be filtered out here before
// anything dereferences the cast. A null array also comes back as null.
FakeArray* Real(jarray array) {
    return array == kJavaArray || array == kNewArray ? nullptr : reinterpret_cast<FakeArray*>(array);
}

// What the natives copied into FakeArrays, in the order of the copies.
std::mutex g_copiedLock;
std::vector<jbyte> g_copied;

// What RegisterNatives was handed, by Java name.
std::vector<JNINativeMethod> g_registered;

jclass JNICALL FindClass(JNIEnv*, const char*) { return reinterpret_cast<jclass>(0x10); }
jint JNICALL RegisterNatives(JNIEnv*, jclass, const JNINativeMethod* methods, jint count) {
    // Appends, because several registration calls each bring their own table. Only the structs are
    // copied, so the name strings they point to must stay alive.
    g_registered.insert(g_registered.end(), methods, methods + count);
    return 0;
}
const char* const kMethodNames[] = {"getNativeSocketPointer", "attachNativeImpl", "verifyTLSCertificate", "reconnect",
                                    "getMacAddrAndroidStr", "getHostNameAndroidStr"};
// An id is 0x20 plus the name's index, so "reconnect" at index 3 gets 0x23. The signature is
// ignored, and a name outside the table gets null.
jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char* name, const char*) {
    for (size_t i = 0; i < sizeof kMethodNames / sizeof kMethodNames[0]; ++i)
        if (std::strcmp(name, kMethodNames[i]) == 0) return reinterpret_cast<jmethodID>(0x20 + i);
    return nullptr;
}
// The name has to be in kMethodNames; otherwise the lookup gives null and a null id would match
// it.
bool Is(jmethodID id, const char* name) { return id == GetMethodID(nullptr, nullptr, name, nullptr); }
jclass JNICALL GetObjectClass(JNIEnv*, jobject) { return reinterpret_cast<jclass>(0x11); }
jobject JNICALL NewGlobalRef(JNIEnv*, jobject obj) {
    if (obj == kSocketObject && g_onAttachReference) {
        std::function<void()> once;
        // Emptying the global before the call makes the hook run once, even if the hook itself
        // leads to another NewGlobalRef of the socket object.
        once.swap(g_onAttachReference);
        once();
    }
    return obj;
}
void JNICALL DeleteGlobalRef(JNIEnv*, jobject) {}
jobject JNICALL NewLocalRef(JNIEnv*, jobject obj) { return obj; }
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
jint JNICALL PushLocalFrame(JNIEnv*, jint) { return 0; }
jobject JNICALL PopLocalFrame(JNIEnv*, jobject) { return nullptr; }
jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) {}
// The table fills the V variants because the C++ JNIEnv wrappers for variadic calls such as
// CallObjectMethod forward to them.
jobject JNICALL CallObjectMethodV(JNIEnv*, jobject obj, jmethodID id, va_list args) {
    if (obj != kPeer || !Is(id, "attachNativeImpl")) return nullptr;
    Keep(g_attached, args);
    return kSocketObject;
}
jlong JNICALL CallLongMethodV(JNIEnv*, jobject obj, jmethodID id, va_list) {
    return obj == kSocketObject && Is(id, "getNativeSocketPointer") ? g_attachHandle.load() : 0;
}
jboolean JNICALL CallBooleanMethodV(JNIEnv*, jobject obj, jmethodID id, va_list args) {
    if (obj != kPeer || !Is(id, "verifyTLSCertificate")) return JNI_FALSE;
    Keep(g_verified, args);
    return JNI_TRUE;
}
jsize JNICALL GetArrayLength(JNIEnv*, jarray array) {
    // Passing the gate comes before the count below, so a call still held at the gate is not yet
    // included in g_lengthAsked.
    g_gate.Pass();
    FakeArray* real = Real(array);
    if (real) ++g_lengthAsked;
    return real ? static_cast<jsize>(real->bytes.size()) : kArrayLength;
}
void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, jbyte* out) {
    FakeArray* real = Real(array);
    // The range is not checked here: start plus length must lie within the array, since no Java
    // exception is ever raised by this table.
    if (real) std::memcpy(out, real->bytes.data() + start, static_cast<size_t>(length));
    else std::memset(out, 0x5A, static_cast<size_t>(length));
}
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, const jbyte* bytes) {
    // Each write to the new array becomes one chain element, whatever its start, so a certificate
    // must be copied in a single call.
    if (array == kNewArray) t_chain.emplace_back(bytes, bytes + length);
    FakeArray* real = Real(array);
    if (!real) return;
    std::memcpy(real->bytes.data() + start, bytes, static_cast<size_t>(length));
    // The lock covers only the log; the copy into the array itself is made outside it.
    std::lock_guard<std::mutex> hold(g_copiedLock);
    g_copied.insert(g_copied.end(), bytes, bytes + length);
}
jbyteArray JNICALL NewByteArray(JNIEnv*, jsize) { return kNewArray; }
jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize, jclass, jobject) {
    // A new object array starts a new chain, which is why t_chain holds just the latest one.
    // SetObjectArrayElement can do nothing because the bytes were already kept when they were
    // copied.
    t_chain.clear();
    return reinterpret_cast<jobjectArray>(0x80);
}
void JNICALL SetObjectArrayElement(JNIEnv*, jobjectArray, jsize, jobject) {}
jsize JNICALL GetStringLength(JNIEnv*, jstring) {
    g_gate.Pass();
    return sizeof kHost / sizeof kHost[0];
}
void JNICALL GetStringRegion(JNIEnv*, jstring, jsize start, jsize length, jchar* out) {
    // Lengths count UTF-16 units, not bytes: the whole host is 9 units, so 18 bytes are copied.
    std::memcpy(out, kHost + start, sizeof(jchar) * static_cast<size_t>(length));
}

JNINativeInterface_ MakeFunctions() {
    // Value-initialization leaves every slot not assigned below null. A native that starts using
    // another JNI function needs a stub and a line here, or it calls through a null pointer.
    JNINativeInterface_ f{};
    f.FindClass = FindClass;
    f.RegisterNatives = RegisterNatives;
    f.GetMethodID = GetMethodID;
    f.GetObjectClass = GetObjectClass;
    f.NewGlobalRef = NewGlobalRef;
    f.DeleteGlobalRef = DeleteGlobalRef;
    f.NewLocalRef = NewLocalRef;
    f.DeleteLocalRef = DeleteLocalRef;
    f.PushLocalFrame = PushLocalFrame;
    f.PopLocalFrame = PopLocalFrame;
    f.CallObjectMethodV = CallObjectMethodV;
    f.CallLongMethodV = CallLongMethodV;
    f.CallBooleanMethodV = CallBooleanMethodV;
    f.NewObjectArray = NewObjectArray;
    f.SetObjectArrayElement = SetObjectArrayElement;
    f.ExceptionCheck = ExceptionCheck;
    f.ExceptionClear = ExceptionClear;
    f.GetArrayLength = GetArrayLength;
    f.GetByteArrayRegion = GetByteArrayRegion;
    f.SetByteArrayRegion = SetByteArrayRegion;
    f.NewByteArray = NewByteArray;
    f.GetStringLength = GetStringLength;
    f.GetStringRegion = GetStringRegion;
    return f;
}
const JNINativeInterface_ g_functions = MakeFunctions();

}  // namespace

JNIEnv* Env() {
    // One environment serves every thread, unlike in a JVM; it holds nothing but the pointer to
    // the constant table.
    static JNIEnv env{&g_functions};
    return &env;
}

void* Registered(const char* name) {
    // The first lookup triggers registration and later ones reuse the table. There is no lock
    // here; calls made through N are serialized by the initialization of its static.
    if (g_registered.empty()) {
        JNIEnv env{};
        env.functions = &g_functions;
        EXPECT_TRUE(Android_NativeQELSocketBase_registerNatives(&env));
        EXPECT_TRUE(Android_NativeQELSocket_registerNatives(&env));
        EXPECT_TRUE(Android_NativeQELSSLSocket_registerNatives(&env));
    }
    for (const JNINativeMethod& m : g_registered)
        if (std::strcmp(m.name, name) == 0) return m.fnPtr;
    ADD_FAILURE() << name << " was not registered";
    return nullptr;
}

const Natives& N() {
    static const Natives natives = [] {
        Natives n{};
        // The casts are unchecked, so each alias in the header must match the native's real
        // parameter list and return type.
        n.create = reinterpret_cast<Create>(Registered("nativeCreateSocket"));
        n.createTls = reinterpret_cast<Create>(Registered("nativeCreateSSLSocket"));
        n.destroy = reinterpret_cast<Destroy>(Registered("nativeDestroySocket"));
        n.connect = reinterpret_cast<Connect>(Registered("nativeConnect"));
        n.read = reinterpret_cast<Read>(Registered("nativeRead"));
        n.write = reinterpret_cast<Write>(Registered("nativeWrite"));
        n.shutdown = reinterpret_cast<Handle>(Registered("nativeShutdown"));
        n.close = reinterpret_cast<Handle>(Registered("nativeCloseSocket"));
        n.timeout = reinterpret_cast<Timeout>(Registered("nativeSetSoTimeout"));
        n.noDelay = reinterpret_cast<NoDelay>(Registered("nativeTcpNoDelay"));
        n.localPort = reinterpret_cast<Port>(Registered("nativeGetLocalPort"));
        n.localAddress = reinterpret_cast<Address>(Registered("nativeGetLocalAddress"));
        n.peerAddress = reinterpret_cast<Address>(Registered("nativeGetPeerAddress"));
        n.handshake = reinterpret_cast<Handshake>(Registered("nativeStartHandshake"));
        n.chainOf = reinterpret_cast<ChainOfRecord>(Registered("nativeGetPeerCertificateChainFromSSLSOCKET"));
        return n;
    }();
    return natives;
}

Listener::Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port asks the kernel for any free one, and getsockname then reads back which was
    // chosen. If a step fails, m_port stays 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(m_fd, 64) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

Listener::~Listener() {
    for (int fd : m_peers) close(fd);
    if (m_fd >= 0) close(m_fd);
}

int Listener::AcceptOne() {
    const int fd = accept(m_fd, nullptr, nullptr);
    if (fd >= 0) m_peers.push_back(fd);
    return fd;
}

bool PeerEnd::Send(const unsigned char* data, size_t size) {
    while (size > 0) {
        // Chunks keep the length within the int that SSL_write takes: 150000 bytes go out as at
        // most 65536, 65536 and 18928. A short write just advances by n and loops.
        const int chunk = size > 65536 ? 65536 : static_cast<int>(size);
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const int n = ssl ? SSL_write(ssl, data, chunk) : static_cast<int>(send(fd, data, chunk, MSG_NOSIGNAL));
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int PeerEnd::Receive(unsigned char* buffer, int size) {
    return ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(recv(fd, buffer, static_cast<size_t>(size), 0));
}

void PeerEnd::ReadUntilClosed() {
    unsigned char byte;
    while (Receive(&byte, 1) > 0) {
    }
}

StreamServer::StreamServer(const ServerIdentity* identity, std::function<void(PeerEnd&)> body)
    : m_server([context = identity ? identity->context.get() : nullptr, body](int fd) {
          // The capture holds a raw context pointer, so identity must stay alive until SSL_new has
          // run and taken its own reference.
          SSL* ssl = nullptr;
          if (context) {
              ssl = SSL_new(context);
              SSL_set_fd(ssl, fd);
              // After a failed handshake body never runs, so a test cannot count on it having been
              // called.
              if (SSL_accept(ssl) != 1) {
                  SSL_free(ssl);
                  // OpenSSL's error queue belongs to the thread; clearing it keeps old entries
                  // from affecting a later SSL_get_error.
                  ERR_clear_error();
                  return;
              }
          }
          PeerEnd end{fd, ssl};
          body(end);
          if (ssl) {
              // Sends close_notify so the client can tell an orderly end from a cut connection.
              // SSL_free leaves the descriptor open, as SSL_set_fd does not hand over its
              // ownership.
              SSL_shutdown(ssl);
              SSL_free(ssl);
              ERR_clear_error();
          }
      }) {}

jlong ConnectedHandle(bool tls, int port) {
    const Natives& n = N();
    const jlong handle = (tls ? n.createTls : n.create)(nullptr, nullptr);
    if (n.connect(Env(), nullptr, handle, kJavaHost, port, 5000)) return handle;
    // A handle that failed to connect is destroyed here, so a caller that gets 0 has nothing to
    // release.
    n.destroy(nullptr, nullptr, handle);
    return 0;
}

bool ReadInProgress(jlong handle) {
    QelBaseSockVars* object = FindSockVars(handle);
    for (int i = 0; object && i < 2000; ++i) {
        // A failed TryLock means that another call holds the lock. When it succeeds, the lock is
        // released before the sleep, or the probe itself would hold up the read being awaited. An
        // unknown handle returns false at once; otherwise 2000 rounds of 5 ms make the limit.
        if (!object->readLock.TryLock()) return true;
        object->readLock.Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<unsigned char> Stream(size_t size) {
    std::vector<unsigned char> bytes(size);
    // The i / 7919 term keeps the pattern from simply repeating every 256 bytes, so misplaced
    // blocks can show up: bytes 0 and 256 are both 0, but byte 7936 is 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + i / 7919);
    return bytes;
}

std::vector<jbyte> TakeCopied() {
    std::lock_guard<std::mutex> hold(g_copiedLock);
    std::vector<jbyte> out;
    // Swapping under the lock takes and empties the log in one step, so no copy is lost or
    // reported twice.
    out.swap(g_copied);
    return out;
}

ScopedEnv::ScopedEnv() { SetEnv(Env()); }
// Sets null rather than the earlier environment, so scopes do not nest: the end of an inner one
// also clears the outer one's.
ScopedEnv::~ScopedEnv() { SetEnv(nullptr); }

}  // namespace socktest
