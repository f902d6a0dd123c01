#pragma once
// The native objects behind the handles of the Java socket classes (NativeQELSocketBase and its
// plain and TLS subclasses), and the handle registry: a handle is the object's address, accepted
// only while the object lives and, where a native needs one, only of the right kind, so a stale
// or made-up number and a plain socket handed to a TLS-only native are refused, not dereferenced.
//
// Threads: any number of threads may read and write one object. Reads run one at a time, each
// holding the read lock for its whole call (a blocked one included), so every buffered byte goes to
// exactly one read; writes likewise under the write lock, so one write's bytes are never mixed with
// another's. A reader and a writer do not wait for each other. Shutdown and Close from any thread
// end a blocked read or write, and with it the wait of the calls queued behind it; Close closes the
// descriptor once they have returned, so none uses its number after that. The registry has
// its own lock. Every native holds its object for the whole call: nativeDestroySocket meanwhile
// takes the handle out of the registry at once (later calls answer as for an unknown handle), shuts
// the connection down so a blocked call returns, and leaves the delete to the last call that lets go.
#include <jni.h>

#include <atomic>
#include <memory>
#include <vector>

#include "General/PlatformCore/CQ9Socket.h"
#include "General/SSLWrappers/CQ9SSLSocket.h"
#include "PAL/CRdpMutex.h"

class QelBaseSockVars {
public:
    enum class Kind { Plain, Tls };
    static constexpr int kReadBufferSize = 2048;
    static constexpr int kWriteBufferSize = 1024;

    virtual ~QelBaseSockVars() = default;
    virtual bool IsValid() = 0;
    virtual int GetLowLevelSocket() = 0;
    virtual Kind kind() const = 0;

    CQ9BaseSocket* socket = nullptr;  // the embedded socket of the derived object
    std::atomic<int> rcvTimeoutSec{0};  // 0: none
    std::atomic<bool> noDelay{false};
    // The buffers are made on first use and live as long as the object.
    RDP::PAL::CRdpMutex readLock;
    int readPos QEL_GUARDED_BY(readLock) = 0;
    int readCount QEL_GUARDED_BY(readLock) = 0;  // after a failed refill: its result (0 or negative)
    std::unique_ptr<unsigned char[]> readBuffer QEL_GUARDED_BY(readLock);
    RDP::PAL::CRdpMutex writeLock;
    std::unique_ptr<unsigned char[]> writeBuffer QEL_GUARDED_BY(writeLock);
};

class QelSockVars : public QelBaseSockVars {
public:
    QelSockVars() { socket = &plain; }
    ~QelSockVars() override { plain.Close(); }
    bool IsValid() override { return plain.IsValid(); }
    int GetLowLevelSocket() override { return plain; }
    Kind kind() const override { return Kind::Plain; }
    CQ9Socket plain;
};

class QelSSLSockVars : public QelBaseSockVars {
public:
    QelSSLSockVars() { socket = &tls; }
    ~QelSSLSockVars() override { tls.Close(); }
    bool IsValid() override { return tls.GetSSLInfo() && SSL_GetSocket(tls.GetSSLInfo()) != -1; }
    int GetLowLevelSocket() override { return SSL_GetSocket(tls.GetSSLInfo()); }
    Kind kind() const override { return Kind::Tls; }
    CQ9SSLSocket tls;
};

// nativeConnect's time-out in whole seconds: the milliseconds rounded toward zero, and 20 for
// anything below one second (zero and negative values included).
int ConnectTimeoutSeconds(int timeoutMs);

// The object of a live handle, or null (0, unknown, destroyed, or not of kind when one is asked for).
// No hold is taken: only for a caller that keeps the object alive by other means.
QelBaseSockVars* FindSockVars(jlong handle);
QelSSLSockVars* FindSSLSockVars(jlong handle);
// Whether record is the TLS connection of a live TLS socket object.
bool IsLiveSocketRecord(const _SSLSOCKETINFO* record);

// The peer's certificate chain in DER, its own certificate first; empty for a null record, a
// connection without a chain or one that could not be read.
std::vector<std::vector<char>> PeerCertificateChain(_SSLSOCKETINFO* record);
// The same as byte[][]; null only when not even the empty array could be made.
jobjectArray GetPeerCertificateChainArray(JNIEnv* env, _SSLSOCKETINFO* record);
jobjectArray ChainArray(JNIEnv* env, const std::vector<std::vector<char>>& chain);

// Registration of the three classes' natives (JNI_OnLoad, in this order); true on success.
bool Android_NativeQELSocketBase_registerNatives(JNIEnv* env);
bool Android_NativeQELSocket_registerNatives(JNIEnv* env);
bool Android_NativeQELSSLSocket_registerNatives(JNIEnv* env);
// The id of NativeQELSocketBase.getNativeSocketPointer "()J", once registered.
jmethodID NativeSocketPointerMethod();

// The TLS contexts of the Java-side TLS sockets and of the transport, made once at load. A failure
// is logged; TLS asked for later then fails, it is never left out.
bool AndroidClient_InitializeSSL();
void* SocketSSLContext();
