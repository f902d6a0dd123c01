#pragma once
// The socket natives' test bench: the natives taken from their registration as the JVM takes them,
// a stand-in JNI environment that records the tables and plays the Java arrays, strings and the
// transport's Java peer, loopback servers (plain or TLS) and the waits the threaded cases share.
#include <gtest/gtest.h>
#include <jni.h>

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "General/SSLWrappers/TlsPeer_helpers.h"
#include "TestSupport/StallGate.h"

namespace socktest {

// A call stopped inside the native, just after it looked its handle up: the first JNI call the
// natives make once they hold the object (the array's length, the host's length) waits here while
// the test acts.
extern qeltest::StallGate<> g_gate;

constexpr jsize kArrayLength = 64;
const jbyteArray kJavaArray = reinterpret_cast<jbyteArray>(0x50);  // 64 bytes of 0x5A, writes dropped
const jbyteArray kNewArray = reinterpret_cast<jbyteArray>(0x30);    // what NewByteArray makes
const jstring kJavaHost = reinterpret_cast<jstring>(0x40);          // "127.0.0.1"

// A Java byte[] with real bytes: every array but the two above is one of these.
struct FakeArray {
    explicit FakeArray(size_t size) : bytes(size) {}
    jbyteArray java() { return reinterpret_cast<jbyteArray>(this); }
    std::vector<jbyte> bytes;
};

// Calls that asked a FakeArray's length: natives that hold their object and are past their lookup.
extern std::atomic<int> g_lengthAsked;
// The chain the calling thread's last chain native answered, element by element.
extern thread_local std::vector<std::vector<jbyte>> t_chain;

// The transport's Java peer and the socket object its attachNativeImpl hands over.
const jobject kPeer = reinterpret_cast<jobject>(0x60);
const jobject kSocketObject = reinterpret_cast<jobject>(0x70);
// An address, so pointer-sized: lock-free on MIPS32 too.
// What the socket object's getNativeSocketPointer answers. A socket value has 64 bits on every target,
// and a 64-bit atomic needs libatomic on the 32-bit one: a mutex instead.
class AttachHandle {
public:
    AttachHandle& operator=(jlong value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = value;
        return *this;
    }
    jlong load() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    jlong m_value = 0;  // guarded by m_mutex
};
extern AttachHandle g_attachHandle;
// What verifyTLSCertificate and attachNativeImpl were last handed (a jlong, wider than a pointer on
// the target).
jlong VerifiedValue();
jlong AttachedValue();
// Run once, inside the transport's NewGlobalRef of the socket object (after it looked the handle up).
extern std::function<void()> g_onAttachReference;

JNIEnv* Env();
// The native registered under name, or null (a test failure).
void* Registered(const char* name);
// What the natives copied into FakeArrays since the last call, in the order of the copies.
std::vector<jbyte> TakeCopied();

using Create = jlong (*)(JNIEnv*, jobject);
using Destroy = void (*)(JNIEnv*, jobject, jlong);
using Connect = jboolean (*)(JNIEnv*, jobject, jlong, jstring, jint, jint);
using Read = jint (*)(JNIEnv*, jobject, jlong, jbyteArray, jint, jint);
using Write = jboolean (*)(JNIEnv*, jobject, jlong, jbyteArray, jint, jint);
using Handle = void (*)(JNIEnv*, jobject, jlong);
using Port = jint (*)(JNIEnv*, jobject, jlong);
using Handshake = jboolean (*)(JNIEnv*, jobject, jlong, jlong);
using ChainOfRecord = jobjectArray (*)(JNIEnv*, jclass, jlong);
using Timeout = void (*)(JNIEnv*, jobject, jlong, jint);
using NoDelay = void (*)(JNIEnv*, jobject, jlong, jboolean);
using Address = jbyteArray (*)(JNIEnv*, jobject, jlong);

// The natives as the JVM binds them, each looked up once from the registration (a test failure
// names one that is missing).
struct Natives {
    Create create;     // nativeCreateSocket
    Create createTls;  // nativeCreateSSLSocket
    Destroy destroy;
    Connect connect;
    Read read;
    Write write;
    Handle shutdown;
    Handle close;
    Timeout timeout;  // nativeSetSoTimeout
    NoDelay noDelay;  // nativeTcpNoDelay
    Port localPort;
    Address localAddress;
    Address peerAddress;
    Handshake handshake;    // nativeStartHandshake
    ChainOfRecord chainOf;  // nativeGetPeerCertificateChainFromSSLSOCKET
};
const Natives& N();

// A loopback listener whose accepted peers stay open and silent: a read on a connected socket
// blocks until something ends it.
class Listener {
public:
    Listener();
    ~Listener();
    int port() const { return m_port; }
    // The server's end of the next connection (kept open), or -1.
    int AcceptOne();

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_peers;
};

// The server end of one loopback connection, plain or TLS (plain OpenSSL).
struct PeerEnd {
    int fd;
    SSL* ssl;

    bool Send(const unsigned char* data, size_t size);
    int Receive(unsigned char* buffer, int size);
    void ReadUntilClosed();
};

// A loopback server that runs body on its one connection, over TLS with identity's certificate
// when one is given.
class StreamServer {
public:
    StreamServer(const ServerIdentity* identity, std::function<void(PeerEnd&)> body);
    int port() const { return m_server.port(); }
    void join() { m_server.join(); }

private:
    LoopbackServer m_server;
};

// A plain or TLS handle connected to port, or 0.
jlong ConnectedHandle(bool tls, int port);
// Waits until a call holds the object's read lock (a read in progress); false after 10 s.
bool ReadInProgress(jlong handle);
std::vector<unsigned char> Stream(size_t size);

// This thread's environment for the transport's Java calls while it lives.
class ScopedEnv {
public:
    ScopedEnv();
    ~ScopedEnv();
};

}  // namespace socktest

extern "C" {
jboolean Java_com_qel_client_nativewrappers_RDP6_initLibrary(JNIEnv*, jobject);
jboolean Java_com_qel_client_nativewrappers_RDP6_cleanUp(JNIEnv*, jobject);
jboolean Java_com_qel_client_nativewrappers_RDP6_setRdpSocket(JNIEnv*, jobject, jobject);
}
