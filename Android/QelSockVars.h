#pragma once
// The native objects behind the handles of the Java socket classes (NativeQELSocketBase and its
// plain and TLS subclasses), and the handle registry: a handle is a value of NextValue, accepted
// only until the object's destroy and, where a native needs one, only of the right kind, so a stale
// or made-up number and a plain socket handed to a TLS-only native are refused, never taken for the
// socket made after it.
//
// Threads: any number of threads may read and write one object. Reads run one at a time, each
// holding the read lock for its whole call (a blocked one included), so every buffered byte goes to
// exactly one read; writes likewise under the write lock, so one write's bytes are never mixed with
// another's. A reader and a writer do not wait for each other. The connection (descriptor number,
// TLS record) changes only with the read, write and descriptor locks held (close, connect,
// handshake), or, while the transport holds the socket for its session, by the transport under the
// descriptor lock; every other use of it (queries, options, shutdown, the chain) holds the
// descriptor lock, so none acts on a number that was closed meanwhile and perhaps reused. Shutdown
// and Close from any thread end a blocked read or write, and with it the wait of the calls queued
// behind it.
//
// Lifetime: every native and the transport hold the object while they use it (CSockHold).
// nativeDestroySocket takes the handle out of the registry at once (later calls answer as for an
// unknown handle), shuts the connection down so a blocked call returns, and leaves the delete to the
// last holder. While the transport holds a socket for its session (attachNativeImpl until it lets
// go), the Java side's reads, writes, connects and handshakes on it are refused, its close only shuts
// the connection down and leaves the close to the session's release, and the queries, options and
// shutdown act on the session's connection (its own TLS over the socket included).
#include <jni.h>

#include <atomic>
#include <cstddef>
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
    // Both with the connection held still: a read or write lock, or the descriptor lock.
    virtual bool IsValid() = 0;
    virtual int GetLowLevelSocket() = 0;
    virtual Kind kind() const = 0;
    // Runs use with the connection's descriptor (-1 for none) while the number cannot be closed: the
    // caller holds the descriptor lock, and a TLS connection's own close waits for its record's lock,
    // held meanwhile. use must be short.
    virtual void UseDescriptor(void (*use)(int fd, void* context), void* context) = 0;
    // Both directions of the connection, under the descriptor lock: a read, write or handshake
    // blocked on it returns.
    void ShutdownConnection();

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
    // Taken last, after the two above where both are needed; its holders never wait for anything.
    RDP::PAL::CRdpMutex descriptorLock;
    // The abort slots of the nativeConnect calls in progress (see AbortConnect): a shutdown, close
    // or destroy ends each at once, a connect still waiting for the server or its TLS handshake.
    std::vector<int*> connects QEL_GUARDED_BY(descriptorLock);
    // Set (under the registry's lock) by the first nativeDestroySocket.
    std::atomic<bool> destroyed{false};
    // The transport's hold for its session; while above 0 the Java side's reads, writes, connects and
    // handshakes are refused. Raised with the read and write locks held.
    std::atomic<int> sessionHolds{0};
    // The connection is closed when the session lets the socket go: a close asked for meanwhile, or the
    // transport's own when it replaced the connection. Looked at with the descriptor lock held.
    std::atomic<bool> closeOnRelease{false};
    // Shutdowns, closes and destroys so far: a connect or handshake that finds another since it
    // began does not install its connection.
    std::atomic<unsigned> endings{0};
    // What the application did to end the connection: nativeShutdown, nativeCloseSocket,
    // nativeDestroySocket.
    enum class Ending { None, Shutdown, Close, Destroy };
    // The first of them since the session took the socket (HoldForSession clears it): the end the
    // application chose for the session, whichever of the session's calls meets it first.
    std::atomic<Ending> sessionEnding{Ending::None};
    // Notes one of them before it acts on the connection. The Java side's own end of the socket its
    // reconnect replaces, on the session's thread inside that reconnect, is the replacement, not the
    // session's end.
    void NoteEnding(Ending how) {
        Ending none = Ending::None;
        if (!t_replacingSessionSocket) sessionEnding.compare_exchange_strong(none, how);
        ++endings;
    }
    // True on the session's thread while the Java side's reconnect runs (CRdpSocket::Reconnect).
    static thread_local bool t_replacingSessionSocket;
    // True on the session's thread inside attachNativeImpl and reconnect: a connect made there is
    // the session's too, which its forced close ends.
    static thread_local bool t_inSessionCallback;
};

class QelSockVars : public QelBaseSockVars {
public:
    QelSockVars() { socket = &plain; }
    ~QelSockVars() override { plain.Close(); }
    bool IsValid() override { return plain.IsValid(); }
    int GetLowLevelSocket() override { return plain; }
    Kind kind() const override { return Kind::Plain; }
    void UseDescriptor(void (*use)(int fd, void* context), void* context) override { use(plain, context); }
    CQ9Socket plain;
};

class QelSSLSockVars : public QelBaseSockVars {
public:
    QelSSLSockVars() { socket = &tls; }
    ~QelSSLSockVars() override { tls.Close(); }
    bool IsValid() override { return tls.GetSSLInfo() && SSL_GetSocket(tls.GetSSLInfo()) != -1; }
    int GetLowLevelSocket() override { return SSL_GetSocket(tls.GetSSLInfo()); }
    Kind kind() const override { return Kind::Tls; }
    void UseDescriptor(void (*use)(int fd, void* context), void* context) override {
        SSL_UseSocket(tls.GetSSLInfo(), use, context);
    }
    CQ9SSLSocket tls;
};

// A hold on the object of a live handle: while it lasts the object is not deleted. Movable; empty
// for 0, an unknown or destroyed handle.
class CSockHold {
public:
    CSockHold() = default;
    explicit CSockHold(jlong handle);
    CSockHold(CSockHold&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    CSockHold& operator=(CSockHold&& other) noexcept;
    CSockHold(const CSockHold&) = delete;
    CSockHold& operator=(const CSockHold&) = delete;
    ~CSockHold() { reset(); }

    QelBaseSockVars* get() const { return m_object; }
    // Another hold on the same object (empty for an empty one), also once it was destroyed.
    CSockHold Share() const;
    QelSSLSockVars* tls() const {
        return m_object && m_object->kind() == QelBaseSockVars::Kind::Tls ? static_cast<QelSSLSockVars*>(m_object)
                                                                          : nullptr;
    }
    // Lets go: the object is deleted now when it was destroyed and this was its last holder.
    void reset();
    // Process exit: forgets the object without letting go (the registry may be gone already).
    void abandon() { m_object = nullptr; }

private:
    QelBaseSockVars* m_object = nullptr;
};

// The transport's take-over of the socket of handle for its session: on success hold keeps the
// object, counted as the session's (Java-side reads, writes, connects and handshakes are refused),
// and bytes buffered for Java reads are dropped. Refused (false, nothing held, why logged) for a
// handle that is not live, a socket that is not connected, one another thread is reading or writing,
// or one an earlier session still holds (a call on it has not returned).
bool HoldForSession(jlong handle, CSockHold& hold);
// The transport lets go of a socket HoldForSession gave it, closing its connection when close or when
// a close was asked for meanwhile; hold is then empty.
void ReleaseFromSession(CSockHold& hold, bool close);
// A TLS client connection made over lower's connection: inside lower's own TLS connection, or on a
// copy of its descriptor. Lower gives its connection up whatever the outcome: a TLS lower socket its
// record, a plain one its descriptor, which it closes unless keepDescriptor (the session's, whose
// number stays open beside the copy until the transport lets go; a failed handshake shuts it down).
// The caller keeps lower's reads and writes out (holding its read and write locks, or holding it for a
// session). A shutdown of lower meanwhile ends the handshake. Null on failure.
_SSLSOCKETINFO* HandshakeOver(QelBaseSockVars& lower, void* context, int timeoutSec, bool keepDescriptor);

// Every value the library hands Java to take back (socket handles, the session's value, a TLS
// connection's for verifyTLSCertificate): above 2^62, above every user-space address of the 32-bit
// target and of x86-64, so none is an address; counted up in 64 bits, one count for all, so a value
// kept past its end never names a later socket, session or connection, nor one of another kind.
jlong NextValue();

// nativeConnect's time-out in whole seconds: the milliseconds rounded toward zero, and 20 for
// anything below one second (zero and negative values included).
int ConnectTimeoutSeconds(int timeoutMs);

// The object of a live handle, or null (0, unknown, destroyed, or not of kind when one is asked for).
// No hold is taken: for tests and diagnostics, never to use the object.
QelBaseSockVars* FindSockVars(jlong handle);
QelSSLSockVars* FindSSLSockVars(jlong handle);
// Objects not deleted yet: live handles, and destroyed ones a call or the transport still holds.
size_t SockVarsCount();
// Whether record is the TLS connection of a live TLS socket object.
bool IsLiveSocketRecord(const _SSLSOCKETINFO* record);

// The peer's certificate chain in DER, its own certificate first; empty for a null record, a
// connection without a chain or one that could not be read.
std::vector<std::vector<char>> PeerCertificateChain(_SSLSOCKETINFO* record);
// A chain as byte[][]; null only when not even the empty array could be made.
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
