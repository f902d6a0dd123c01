/*
 * Runs TLS connections over sockets, or over another TLS connection, with blocking calls that
 * threads may share. A record pairs an SSL with a lock: runBlocking makes one OpenSSL attempt
 * under the lock, releases it to wait for the descriptor, and tries again. Connecting or accepting
 * publishes the record's descriptor only after the handshake; sending and receiving then use the
 * same loop. For a nested connection, a custom BIO passes the inner traffic to the outer record.
 * SSL_CloseSocket ends the traffic but keeps the record; SSL_FreeStructs releases it once no
 * thread uses it.
 */
#include "General/SSLWrappers/SSLWrappers.h"

#include "General/PlatformCore/CQ9Socket.h"
#include "General/PlatformCore/IPAddress.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/SocketWait.h"
#include "General/PlatformCore/Sockets.h"
#include "General/PlatformCore/Win32Compat.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Op { Read, Write, Connect, Accept };

// Holds a record's lock for a scope. The mutex has default attributes and is not to be locked
// twice by one thread, so code inside such a scope must not call a function that locks the same
// record.
class Locked {
public:
    explicit Locked(_SSLSOCKETINFO* record) : m_record(record) { pthread_mutex_lock(&m_record->lock); }
    ~Locked() { pthread_mutex_unlock(&m_record->lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    _SSLSOCKETINFO* m_record;
};

// The monotonic clock keeps handshake deadlines unaffected by changes to the system time. For
// example, 2 s and 5500000 ns give 2005.
long long nowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool isSslSocketBio(BIO* bio) { return bio && BIO_method_type(bio) == BIO_TYPE_SSLSOCKET; }

bool wantsIo(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

// One OpenSSL call on the record; its lock is held.
int attemptLocked(_SSLSOCKETINFO* record, Op op, void* buffer, int length, int* sslError) {
    int n = -1;
    switch (op) {
        case Op::Read:
            n = SSL_read(record->ssl, buffer, length);
            break;
        case Op::Write:
            n = SSL_write(record->ssl, buffer, length);
            break;
        case Op::Connect:
            n = SSL_connect(record->ssl);
            break;
        case Op::Accept:
            n = SSL_accept(record->ssl);
            break;
    }
    *sslError = n > 0 ? SSL_ERROR_NONE : SSL_get_error(record->ssl, n);
    // Written only when the call has to wait, and read by waitEvents before the lock is released,
    // so a reader and a writer sharing the record do not mix up their directions.
    if (wantsIo(*sslError)) record->lastWant = *sslError;
    return n;
}

// What the descriptor must become before the record's last call can go on: for a connection
// inside another, what the outer connection last waited for.
short waitEvents(_SSLSOCKETINFO* record) {
    BIO* rbio = SSL_get_rbio(record->ssl);
    // The inner result does not tell what the network must do: an inner write may be held up by an
    // outer connection that waits to read. The recursion ends at the record that sits directly on
    // the descriptor.
    if (isSslSocketBio(rbio)) {
        _SSLSOCKETINFO* outer = static_cast<_SSLSOCKETINFO*>(BIO_get_data(rbio));
        if (outer && outer->ssl) return waitEvents(outer);
    }
    return record->lastWant == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
}

// How long one wait may take: the socket's own time-outs, or what is left of a handshake's limit.
struct WaitLimit {
    bool socketTimeouts;
    // An absolute nowMs() time, read only when socketTimeouts is false.
    long long deadlineMs;
};

WaitLimit socketLimit() { return WaitLimit{true, 0}; }
// The deadline is fixed once, so the round trips of a handshake share one limit instead of each
// getting the full time. Zero or a negative timeoutSec selects the default.
WaitLimit handshakeLimit(int timeoutSec) {
    return WaitLimit{false, nowMs() + PlatformCore::SecondsToWaitMs(timeoutSec > 0 ? timeoutSec
                                                                                   : SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC)};
}

// Repeats the call until it completes, waiting for the descriptor outside the lock. A close from
// another thread during the wait ends the call (a read then reports the end of the connection).
int runBlocking(_SSLSOCKETINFO* record, Op op, void* buffer, int length, const WaitLimit& limit) {
    pthread_mutex_lock(&record->lock);
    if (record->closed || !record->ssl) {
        pthread_mutex_unlock(&record->lock);
        errno = EBADF;
        return -1;
    }
    // Counts the calls that may be waiting on the descriptor without the lock. While it is above
    // zero, SSL_CloseSocket leaves the closing to the last of them.
    ++record->busy;
    int n;
    for (;;) {
        ERR_clear_error();  // a stale entry would turn a retry into a failure
        int sslError;
        n = attemptLocked(record, op, buffer, length, &sslError);
        if (n > 0 || !wantsIo(sslError)) break;
        const short events = waitEvents(record);
        // Copied while the lock is held, because record->fd may change as soon as it is released.
        const int fd = record->fd;
        if (fd < 0) {
            n = -1;
            errno = EBADF;
            break;
        }
        // Waiting without the lock lets another thread send while this one waits for data, and
        // lets SSL_CloseSocket get in to end the wait.
        pthread_mutex_unlock(&record->lock);
        int waitMs;
        if (limit.socketTimeouts) {
            waitMs = PlatformCore::SocketTimeoutMs(fd, events == POLLIN);
        } else {
            // Once the deadline has passed, the wait becomes a zero-length poll: with 1500 ms left
            // it waits 1500, with -5 it waits 0. A descriptor that is ready at that moment still
            // gets another attempt.
            const long long left = limit.deadlineMs - nowMs();
            waitMs = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        const int ready = PlatformCore::WaitForSocket(fd, events, waitMs);
        const int waitError = errno;
        pthread_mutex_lock(&record->lock);
        // Looked at before the wait's own result, since the shutdown in SSL_CloseSocket can wake
        // the wait as if data had arrived, and the SSL must not be used for another attempt.
        if (record->closed) {
            n = op == Op::Read ? 0 : -1;
            errno = ECONNABORTED;
            break;
        }
        if (ready == 0) {
            n = -1;
            // EAGAIN is what a plain socket reports when its own time-out expires; ETIMEDOUT marks
            // a handshake that ran out of time.
            errno = limit.socketTimeouts ? EAGAIN : ETIMEDOUT;
            break;
        }
        if (ready < 0) {
            n = -1;
            errno = waitError;
            break;
        }
    }
    const int error = errno;
    // With a reader and a writer inside, busy is 2: the first to leave makes it 1 and closes
    // nothing, the second makes it 0 and carries out the pending close. errno is kept aside
    // because closing may change it.
    if (--record->busy == 0 && record->closePending) {
        closesocket(record->fd);
        record->fd = -1;
        record->closePending = false;
    }
    pthread_mutex_unlock(&record->lock);
    errno = error;
    return n;
}

// A single attempt on an outer connection for the sslsocket BIO: the inner connection's caller
// does the waiting.
int outerAttempt(_SSLSOCKETINFO* outer, Op op, void* buffer, int length, int* sslError) {
    // The inner record's lock is already held here, so locks are taken inner first, then outer.
    // Taking them the other way round elsewhere could deadlock.
    Locked held(outer);
    if (outer->closed || !outer->ssl) {
        errno = EBADF;
        *sslError = SSL_ERROR_SYSCALL;
        return -1;
    }
    // The inner call reading through us has no error of its own at this point; an older entry
    // would make SSL_get_error report a retry as a failure.
    ERR_clear_error();
    return attemptLocked(outer, op, buffer, length, sslError);
}

void prepareConnection(SSL* ssl) {
    // Retries after a wait pass the rest of the data; one record at a time keeps them exact.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Only reads may take in records, since the reader waits outside the lock; a renegotiation
    // would let a write read.
    SSL_set_options(ssl, SSL_OP_NO_RENEGOTIATION);
}

// Has to run before the handshake, because the name travels in the client's first message.
void setServerName(SSL* ssl, const wchar_t* name) {
    if (!name || !*name || IsValidIP(name, 2)) return;  // SNI names hosts, never addresses
    const CStringT<char, wchar_t> utf8(name);
    if (!utf8.IsEmpty()) SSL_set_tlsext_host_name(ssl, const_cast<char*>(utf8.GetString()));
}

// Changes only O_NONBLOCK and keeps the other flags. oldFlags is written before the change, and
// stays untouched if the flags cannot be read.
bool setBlocking(int fd, bool blocking, int* oldFlags = nullptr) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    if (oldFlags) *oldFlags = flags;
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

void SSL_TraceError(const char* reason) {
    char text[256];
    ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);  // the queue stays for SSL_GetLastError
    Trace(L"%S : %S\n", reason, text);
}

// Reads without the lock, so the number may be closed right after it is returned; SSL_UseSocket
// keeps it valid during use. The result is -1 for a null record, during the handshake, after a
// close, and once an inner connection has taken the descriptor over.
int SSL_GetSocket(_SSLSOCKETINFO* record) {
    return record ? __atomic_load_n(&record->socket, __ATOMIC_ACQUIRE) : -1;
}

void SSL_UseSocket(_SSLSOCKETINFO* record, void (*use)(int fd, void* context), void* context) {
    if (!record) {
        use(-1, context);
        return;
    }
    // Holding the lock keeps SSL_CloseSocket from closing the descriptor while the callback works
    // with it. The callback must therefore not call anything that locks this record, and it has to
    // accept -1.
    Locked held(record);
    use(SSL_GetSocket(record), context);
}

_SSLSOCKETINFO* allocsslsockinfo() {
    _SSLSOCKETINFO* record = new (std::nothrow) _SSLSOCKETINFO;
    if (!record) return nullptr;
    record->socket = -1;
    record->ssl = nullptr;
    pthread_mutex_init(&record->lock, nullptr);
    // fd is the number runBlocking waits on and is set before the handshake; socket is the
    // published one, which stays -1 until the handshake succeeds.
    record->fd = -1;
    record->busy = 0;
    record->lastWant = SSL_ERROR_WANT_READ;
    record->closed = false;
    record->closePending = false;
    return record;
}

// Releases only the record and its lock. The SSL and the descriptor must be dealt with by the
// caller.
void freesslsockinfo(_SSLSOCKETINFO* record) {
    if (!record) return;
    pthread_mutex_destroy(&record->lock);
    delete record;
}

// Takes over the descriptor: on success the record owns it, and on failure it is closed here, even
// when the context is null.
_SSLSOCKETINFO* SSL_Connect_Cont(void* context, int socket, int timeoutSec, const wchar_t* serverName) {
    if (socket < 0) return nullptr;
    SSL* ssl = context ? SSL_new(static_cast<SSL_CTX*>(context)) : nullptr;
    if (!ssl) {
        Trace(L"Error creating ssl context\n");
        CloseSocket(&socket);
        return nullptr;
    }
    const char* reason = nullptr;
    _SSLSOCKETINFO* record = nullptr;
    if (SSL_set_fd(ssl, socket) != 1) {
        reason = "SSL_set_fd() failed";
    } else if (!(record = allocsslsockinfo())) {
        reason = "SSL Out of memory on SSL Connect\n";
    } else {
        prepareConnection(ssl);
        setServerName(ssl, serverName);
        record->ssl = ssl;
        record->fd = socket;
        // The descriptor must be non-blocking, or OpenSSL would block inside the call with the
        // record locked instead of returning a want code to runBlocking.
        if (!setBlocking(socket, false) || runBlocking(record, Op::Connect, nullptr, 0, handshakeLimit(timeoutSec)) < 1)
            reason = "ssl connect error!";
    }
    if (reason) {
        // Traced before the cleanup, while the queue still holds the handshake's error.
        SSL_TraceError(reason);
        freesslsockinfo(record);
        SSL_free(ssl);
        // SSL_set_fd does not make the SSL the owner of the descriptor, so SSL_free leaves it open
        // and it is closed separately.
        CloseSocket(&socket);
        return nullptr;
    }
    __atomic_store_n(&record->socket, socket, __ATOMIC_RELEASE);
    return record;
}

_SSLSOCKETINFO* SSL_Connect_Cont(void* context, CQ9Socket& plain, int timeoutSec, const wchar_t* serverName) {
    return SSL_Connect_Cont(context, plain.Detach(), timeoutSec, serverName);
}

// Runs TLS inside an established TLS connection. On success the inner record's BIO owns outer, and
// freeing the inner record frees it too. On failure outer's record remains the caller's to free;
// its connection is closed, except when no SSL could be created.
_SSLSOCKETINFO* SSL_Connect_Cont(void* context, _SSLSOCKETINFO* outer, int timeoutSec, const wchar_t* serverName) {
    if (!outer) return nullptr;
    SSL* ssl = context ? SSL_new(static_cast<SSL_CTX*>(context)) : nullptr;
    if (!ssl) {
        Trace(L"Error creating ssl context\n");
        return nullptr;
    }
    const char* reason = nullptr;
    _SSLSOCKETINFO* record = nullptr;
    const BIO_METHOD* method = BIO_s_sslsocket();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!bio) {
        reason = "SSL Out of memory on SSL Connect\n";
    } else {
        BIO_ctrl(bio, BIO_CTRL_SSLSOCKET_ATTACH, 0, outer);
        // Passing one BIO for both directions hands over a single reference, so SSL_free releases
        // it once.
        SSL_set_bio(ssl, bio, bio);
        if (!(record = allocsslsockinfo())) {
            reason = "SSL Out of memory on SSL Connect\n";
        } else {
            prepareConnection(ssl);
            setServerName(ssl, serverName);
            record->ssl = ssl;
            // Borrowed for the waits of the handshake; outer keeps ownership until the exchange
            // below.
            record->fd = SSL_GetSocket(outer);
            if (runBlocking(record, Op::Connect, nullptr, 0, handshakeLimit(timeoutSec)) < 1)
                reason = "ssl connect error!";
        }
    }
    if (reason) {
        SSL_TraceError(reason);
        freesslsockinfo(record);
        if (bio) BIO_set_shutdown(bio, BIO_NOCLOSE);  // outer stays the caller's
        SSL_free(ssl);
        SSL_CloseSocket(&outer);
        return nullptr;
    }
    {
        // The descriptor now belongs to the inner connection, so that it is closed once, by it.
        Locked held(outer);
        // With -1 left behind, a later SSL_CloseSocket on outer still sends its closing message
        // but returns before touching the descriptor.
        const int fd = __atomic_exchange_n(&outer->socket, -1, __ATOMIC_ACQ_REL);
        record->fd = fd;
        __atomic_store_n(&record->socket, fd, __ATOMIC_RELEASE);
    }
    return record;
}

_SSLSOCKETINFO* SSL_Connect(void* context, const wchar_t* host, int port, int family, int timeoutSec, bool multiAddr,
                            bool shuffle, int* descriptorOut) {
    const int fd = ConnectTCPSocket(host, port, timeoutSec, multiAddr, shuffle, true, descriptorOut, family);
    if (fd == -1) return nullptr;
    // host also serves as the server name, and the descriptor's ownership passes on with the call.
    return SSL_Connect_Cont(context, fd, timeoutSec, host);
}

_SSLSOCKETINFO* SSL_AcceptsocketEx(void* context, int socket, const char* cipherList, int timeoutSec) {
    SSL* ssl = context && socket >= 0 ? SSL_new(static_cast<SSL_CTX*>(context)) : nullptr;
    if (!ssl) {
        Trace(L"SSL Out of memory on Accept socket\n");
        return nullptr;
    }
    const char* reason = nullptr;
    _SSLSOCKETINFO* record = nullptr;
    // Stays -1 until setBlocking has read the flags, which tells the failure path whether there is
    // anything to restore.
    int oldFlags = -1;
    if (SSL_set_fd(ssl, socket) != 1) {
        reason = "SSL_set_fd() failed";
    } else if (cipherList && SSL_set_cipher_list(ssl, cipherList) != 1) {
        // This list governs TLS 1.2 and below; the TLS 1.3 suites are configured separately in
        // OpenSSL.
        reason = "SSL_set_cipher_list() failed";
    } else {
        DumpCiphers(ssl);
        prepareConnection(ssl);
        if (!(record = allocsslsockinfo())) {
            Trace(L"SSL Out of memory on Socket Info\n");
            SSL_free(ssl);
            return nullptr;
        }
        record->ssl = ssl;
        record->fd = socket;
        if (!setBlocking(socket, false, &oldFlags) ||
            runBlocking(record, Op::Accept, nullptr, 0, handshakeLimit(timeoutSec)) < 1)
            reason = "SSL_accept() failed";
    }
    if (reason) {
        SSL_TraceError(reason);
        freesslsockinfo(record);
        SSL_free(ssl);
        if (oldFlags >= 0) fcntl(socket, F_SETFL, oldFlags);  // the socket stays the caller's, as it was
        return nullptr;
    }
    __atomic_store_n(&record->socket, socket, __ATOMIC_RELEASE);
    return record;
}

_SSLSOCKETINFO* SSL_Acceptsocket(void* context, int socket) { return SSL_AcceptsocketEx(context, socket, nullptr); }

int SSL_send(_SSLSOCKETINFO* record, const void* data, int length) {
    if (!record) {
        errno = EBADF;
        return -1;
    }
    if (length <= 0) return 0;
    const char* at = static_cast<const char*>(data);
    int total = 0;
    // Partial writes make SSL_write return after one record of at most 16384 bytes, so 40000 bytes
    // go out as 16384, 16384 and 7232.
    while (total < length) {
        const int n = runBlocking(record, Op::Write, const_cast<char*>(at + total), length - total, socketLimit());
        // Bytes already sent take precedence over the error: a failure after two full records
        // returns 32768, and the caller notices the short count or meets the error on its next
        // call.
        if (n <= 0) return total > 0 ? total : n;
        total += n;
    }
    return total;
}

// May return fewer bytes than asked for. A close from another thread during the wait gives 0, and
// an expired socket time-out gives -1 with EAGAIN.
int SSL_recv(_SSLSOCKETINFO* record, void* buffer, int length) {
    if (!record) {
        errno = EBADF;
        return -1;
    }
    if (length <= 0) return 0;
    return runBlocking(record, Op::Read, buffer, length, socketLimit());
}

// All or nothing for the caller: false does not tell how much was sent before the failure. A
// length of zero gives false here, but true in SSL_SocketRead.
bool SSL_SocketWrite(_SSLSOCKETINFO* record, const void* data, int length) {
    if (length <= 0) return false;
    const char* at = static_cast<const char*>(data);
    int left = length;
    while (left > 0) {
        const int n = SSL_send(record, at, left);
        if (n <= 0) return false;
        at += n;
        left -= n;
    }
    return true;
}

bool SSL_SocketRead(_SSLSOCKETINFO* record, void* buffer, int length) {
    // Cleared so that an errno left from earlier work is not taken for the reason of a false
    // result. The buffer may be partly filled in that case.
    errno = 0;
    char* at = static_cast<char*>(buffer);
    int left = length;
    while (left > 0) {
        const int n = SSL_recv(record, at, left);
        if (n <= 0) return false;
        at += n;
        left -= n;
    }
    return true;
}

// Counts bytes that are already decrypted but not yet read. Polling the descriptor does not show
// them, so a caller should ask here before it waits.
int SSL_DataPending(_SSLSOCKETINFO* record) {
    if (!record || !record->ssl) return 0;
    Locked held(record);
    return SSL_pending(record->ssl);
}

void SSL_CloseSocket(_SSLSOCKETINFO** pointer) {
    if (!pointer || !*pointer) return;
    _SSLSOCKETINFO* record = *pointer;
    Locked held(record);
    // The flag keeps a repeated close from sending the closing message twice. It has to go out
    // before the outer connection and the descriptor are closed, and the peer's answer is not
    // awaited.
    if (record->ssl && !(SSL_get_shutdown(record->ssl) & SSL_SENT_SHUTDOWN)) {
        ERR_set_mark();  // a failed notification must not hide the caller's last error
        SSL_shutdown(record->ssl);
        ERR_pop_to_mark();
    }
    BIO* rbio = record->ssl ? SSL_get_rbio(record->ssl) : nullptr;
    if (isSslSocketBio(rbio)) BIO_ctrl(rbio, BIO_CTRL_SSLSOCKET_CLOSE, 0, nullptr);
    record->closed = true;
    int fd = __atomic_exchange_n(&record->socket, -1, __ATOMIC_ACQ_REL);
    // Reached with -1 on a repeated close, during a handshake, or on an outer record whose
    // descriptor has moved to the inner one.
    if (fd == -1) return;
    if (record->busy > 0) {
        // A reader or writer still waits on the number: wake it, and let it close the descriptor.
        shutdown(fd, SHUT_RDWR);
        // Closing now would free the number for reuse, and the waiting thread could then poll an
        // unrelated descriptor. runBlocking closes it when the last call leaves.
        record->fd = fd;
        record->closePending = true;
    } else {
        CloseSocket(&fd);
        record->fd = -1;
    }
}

// Takes no lock and destroys it at the end, so no other thread may still be using the record. No
// closing message is sent for this record; call SSL_CloseSocket first for that.
void SSL_FreeStructs(_SSLSOCKETINFO** pointer) {
    if (!pointer || !*pointer) return;
    _SSLSOCKETINFO* record = *pointer;
    *pointer = nullptr;
    if (record->ssl) SSL_free(record->ssl);  // an inner connection's BIO releases the outer one
    record->ssl = nullptr;
    int fd = __atomic_exchange_n(&record->socket, -1, __ATOMIC_ACQ_REL);
    CloseSocket(&fd);
    freesslsockinfo(record);
}

void SSL_UnInitialize(void** context) {
    if (!context || !*context) return;
    // Contexts are reference-counted and each SSL holds its own reference, so connections that are
    // still open keep working.
    SSL_CTX_free(static_cast<SSL_CTX*>(*context));
    *context = nullptr;
}

unsigned long SSL_GetLastError(CStringT<char, wchar_t>* text) {
    // The newest entry is read before the queue is emptied, so a second call in a row returns 0.
    // The queue belongs to the calling thread.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (text) {
        char* room = text->GetBuffer(120);
        if (room) {
            ERR_error_string_n(code, room, 120);
            text->ReleaseBuffer();
        }
    }
    return code;
}

int SSL_GetSslReason(unsigned long code) {
    // Reason numbers are only meaningful within one OpenSSL library, so a code from another one
    // gives 0 instead of a misleading match.
    return ERR_GET_LIB(code) == ERR_LIB_SSL ? ERR_GET_REASON(code) : 0;
}

// Works in steps: without arrays it returns the number of certificates, with lengths alone it also
// stores their sizes, and with both it copies the data. For copying, lengths[i] is the room in
// buffers[i] on entry and the encoded size on return.
int SSL_GetPeerCertificateChainAsDER(_SSLSOCKETINFO* record, char** buffers, int* lengths, int arraySize) {
    if (!record || !record->ssl) return -1;
    Locked held(record);
    // The chain is borrowed from the SSL and must not be freed, so the lock is held until the
    // copying is done.
    STACK_OF(X509)* chain = SSL_get_peer_cert_chain(record->ssl);
    if (!chain) return -1;
    const int count = sk_X509_num(chain);
    if ((!buffers && !lengths) || count <= 0) return count;
    if (arraySize < count || (buffers && !lengths)) return -1;
    for (int i = 0; i < count; ++i) {
        X509* certificate = sk_X509_value(chain, i);
        const int size = i2d_X509(certificate, nullptr);
        if (buffers && size > 0) {
            // Stopping here leaves the earlier buffers and lengths already filled, so a result of
            // -1 does not mean that the arrays are unchanged.
            if (!buffers[i] || size > lengths[i]) return -1;
            // i2d_X509 moves the pointer it is given past the written data, hence the separate
            // variable.
            unsigned char* at = reinterpret_cast<unsigned char*>(buffers[i]);
            i2d_X509(certificate, &at);
        }
        lengths[i] = size;
    }
    return count;
}

X509* SSL_GetPeerCertificate(_SSLSOCKETINFO* record) {
    if (!record || !record->ssl) return nullptr;
    Locked held(record);
    // The get1 call adds a reference, so the certificate outlives the lock and the connection, and
    // the caller must release it with X509_free.
    return SSL_get1_peer_certificate(record->ssl);
}

long SSL_GetVerifyResult(_SSLSOCKETINFO* record) {
    // An error code rather than 0, because 0 is X509_V_OK and would read as a successful
    // verification.
    if (!record || !record->ssl) return X509_V_ERR_UNSPECIFIED;
    Locked held(record);
    return SSL_get_verify_result(record->ssl);
}

int SSL_GetPublicKeyAsDER(_SSLSOCKETINFO* record, char** out) {
    if (!out) return -1;
    *out = nullptr;
    X509* certificate = SSL_GetPeerCertificate(record);
    if (!certificate) return -1;
    int size = -1;
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key) {
        // The first call only measures and the second writes. The key is borrowed from the
        // certificate, so both must happen before X509_free. The encoding holds the bare key
        // without the algorithm wrapper.
        size = i2d_PublicKey(key, nullptr);
        if (size > 0) {
            unsigned char* buffer = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(size)));
            unsigned char* at = buffer;
            if (buffer && i2d_PublicKey(key, &at) == size) {
                *out = reinterpret_cast<char*>(buffer);
            } else {
                OPENSSL_free(buffer);
                size = -1;
            }
        }
    }
    X509_free(certificate);
    return size;
}

int SSL_GetDERValuesFromSocket(_SSLSOCKETINFO* record, char** out) {
    if (!out || *out) return -1;  // only a fresh buffer: a caller's buffer has no known size
    X509* certificate = SSL_GetPeerCertificate(record);
    if (!certificate) return -1;
    unsigned char* buffer = nullptr;
    // A null buffer makes i2d_X509 allocate the memory itself; the caller gives it back through
    // SSL_Free.
    const int size = i2d_X509(certificate, &buffer);
    X509_free(certificate);
    if (size < 0 || !buffer) return -1;
    *out = reinterpret_cast<char*>(buffer);
    return size;
}

// Counterpart for the buffers of SSL_GetPublicKeyAsDER and SSL_GetDERValuesFromSocket, which come
// from OpenSSL's allocator and must return to it. Null is accepted.
void SSL_Free(void* buffer) { OPENSSL_free(buffer); }

void Add_Entry_by_txt(X509_NAME* name, const char* field, const wchar_t* value) {
    if (!name || !field || !value) return;
    const size_t n = PlatformCore::wcslen(value);
    if (n > 65535) return;
    // Ten bytes per wide character plus the terminator; the limit of 65535 characters caps the
    // buffer at 655351 bytes.
    std::vector<char> text(n * 10 + 1, 0);
    wcsrtocsr(text.data(), value, static_cast<unsigned>(text.size()));
    // The length of -1 makes OpenSSL read up to the terminator, and the last two arguments append
    // the entry as a new component at the end of the name.
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.data()), -1,
                               -1, 0);
}

void DumpCiphers(SSL* ssl) {
    if (!ssl) return;
    for (int i = 0;; ++i) {
        const char* name = SSL_get_cipher_list(ssl, i);
        if (!name) break;
        Trace(L"Cipher %d: %S\n", i, name);
    }
}

// The "sslsocket" BIO: reads and writes go through an outer TLS connection, one attempt each.
namespace {

int sslsockWrite(BIO* bio, const char* data, int length) {
    _SSLSOCKETINFO* outer = bio ? static_cast<_SSLSOCKETINFO*>(BIO_get_data(bio)) : nullptr;
    if (!bio || !BIO_get_init(bio) || !outer) {
        errno = EBADF;
        return -1;
    }
    if (!data) return 0;
    errno = 0;
    BIO_clear_retry_flags(bio);
    int sslError;
    const int n = outerAttempt(outer, Op::Write, const_cast<char*>(data), length, &sslError);
    // Without the flag, the inner SSL_get_error would report a failure instead of a retry. The
    // write flag is set even if the outer connection wants to read, since waitEvents takes the
    // real direction from the outer record.
    if (n <= 0 && wantsIo(sslError)) BIO_set_retry_write(bio);
    return n;
}

int sslsockRead(BIO* bio, char* buffer, int length) {
    _SSLSOCKETINFO* outer = bio ? static_cast<_SSLSOCKETINFO*>(BIO_get_data(bio)) : nullptr;
    if (!bio || !BIO_get_init(bio) || !outer) {
        errno = EBADF;
        return -1;
    }
    if (!buffer) return 0;
    errno = 0;
    BIO_clear_retry_flags(bio);
    int sslError;
    const int n = outerAttempt(outer, Op::Read, buffer, length, &sslError);
    // As in the write case, this only tells the inner SSL to try again; the waiting itself happens
    // in the inner call's runBlocking, without the inner lock.
    if (n <= 0 && wantsIo(sslError)) BIO_set_retry_read(bio);
    return n;
}

int sslsockPuts(BIO* bio, const char* text) {
    return sslsockWrite(bio, text, text ? static_cast<int>(strlen(text)) : 0);
}

long sslsockCtrl(BIO* bio, int command, long number, void* pointer) {
    switch (command) {
        case BIO_CTRL_GET_CLOSE:
            return BIO_get_shutdown(bio);
        case BIO_CTRL_SET_CLOSE:
            BIO_set_shutdown(bio, static_cast<int>(number));
            return 1;
        // Nothing is buffered in this BIO, but OpenSSL flushes during a handshake and treats a
        // result of zero or less as a failure, so success must be reported.
        case BIO_CTRL_FLUSH:
        case BIO_CTRL_DUP:
            return 1;
        case BIO_CTRL_SSLSOCKET_ATTACH:
            BIO_set_data(bio, pointer);
            BIO_set_init(bio, 1);
            return 1;
        case BIO_CTRL_SSLSOCKET_CLOSE: {
            _SSLSOCKETINFO* outer = static_cast<_SSLSOCKETINFO*>(BIO_get_data(bio));
            SSL_CloseSocket(&outer);
            // Makes later reads and writes fail with EBADF and keeps sslsockFree from closing
            // again. The data pointer stays, because sslsockFree still has to free the outer
            // record.
            BIO_set_init(bio, 0);
            return 1;
        }
        default:
            return 0;
    }
}

int sslsockNew(BIO* bio) {
    BIO_set_init(bio, 0);
    BIO_set_data(bio, nullptr);
    BIO_clear_flags(bio, ~0);
    // The BIO owns its outer record by default; SSL_Connect_Cont clears this when its handshake
    // fails, so that the record stays with the caller.
    BIO_set_shutdown(bio, 1);
    return 1;
}

int sslsockFree(BIO* bio) {
    if (!bio) return 0;
    // Not the owner: the outer record is neither closed nor freed.
    if (!BIO_get_shutdown(bio)) return 1;
    _SSLSOCKETINFO* outer = static_cast<_SSLSOCKETINFO*>(BIO_get_data(bio));
    if (BIO_get_init(bio)) SSL_CloseSocket(&outer);
    BIO_clear_flags(bio, ~0);
    BIO_set_init(bio, 0);
    BIO_set_data(bio, nullptr);
    // Uses the local copy of the pointer, as the BIO's own has just been cleared. A BIO that was
    // never attached holds null, which SSL_FreeStructs ignores.
    SSL_FreeStructs(&outer);
    return 1;
}

}  // namespace

const BIO_METHOD* BIO_s_sslsocket() {
    // Built once, under the language's thread-safe static initialization, and kept for the life of
    // the process because live BIOs refer to it. If the allocation fails, later calls return null
    // as well.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SSLSOCKET, "sslsocket");
        if (m) {
            BIO_meth_set_write(m, sslsockWrite);
            BIO_meth_set_read(m, sslsockRead);
            BIO_meth_set_puts(m, sslsockPuts);
            BIO_meth_set_ctrl(m, sslsockCtrl);
            BIO_meth_set_create(m, sslsockNew);
            BIO_meth_set_destroy(m, sslsockFree);
        }
        return m;
    }();
    return method;
}

// Judges by errno, so it must be called directly after the operation, before anything else can
// change errno. A result other than 0 or -1, such as 5 bytes read, gives false.
bool BIO_sslsock_should_retry(int result) {
    if (result != 0 && result != -1) return false;
    const int e = errno;
    return e == EINTR || e == EAGAIN || e == EPROTO || e == ENOTCONN || e == EALREADY || e == EINPROGRESS;
}
