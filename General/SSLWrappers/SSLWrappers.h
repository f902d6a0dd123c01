#pragma once
// TLS connections over OpenSSL: the connection record, client handshakes on a connected socket or
// inside another TLS connection ("sslsocket" BIO), the server handshake, reads and writes,
// closing and release, the last OpenSSL error, and the peer's certificates and key as DER.
//
// A connection's descriptor is non-blocking from its handshake on; the functions wait with poll,
// so they block like a blocking socket would. Reads wait at most the descriptor's SO_RCVTIMEO
// and writes its SO_SNDTIMEO (none set: no limit); a wait that runs out fails with errno EAGAIN.
// Handshakes have a limit of their own.
//
// Threads: one thread may read while others write and a third closes. Every OpenSSL call on a
// connection runs under the connection's lock; waits for the descriptor run outside it. A close
// while a read or write is in progress only shuts the descriptor down (which ends the wait); the
// last call in progress closes it. A record must not be freed while it is in use. A renegotiation
// request from the peer is refused: only reads take in records.
#include "General/PlatformCore/CStringT.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>

class CQ9Socket;

// One TLS connection. Read the descriptor with SSL_GetSocket; the other fields belong to the
// wrapper.
struct _SSLSOCKETINFO {
    int socket;  // the descriptor; -1 once closed or taken over by a connection inside this one
    SSL* ssl;
    pthread_mutex_t lock;  // every OpenSSL call on ssl
    int fd;                // the descriptor ssl uses, kept until it is really closed
    int busy;              // reads, writes and handshakes in progress (under lock)
    int lastWant;          // SSL_get_error of the last call that waited (under lock)
    bool closed;           // SSL_CloseSocket has run (under lock)
    bool closePending;     // fd is closed by the last call in progress (under lock)
};

// The "sslsocket" BIO: its type number and its two commands (attach an outer record, close it).
constexpr int BIO_TYPE_SSLSOCKET = 100;
constexpr int BIO_CTRL_SSLSOCKET_ATTACH = 600;
constexpr int BIO_CTRL_SSLSOCKET_CLOSE = 601;

// Handshake limit for callers that have no time-out of their own.
constexpr int SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC = 30;

int SSL_GetSocket(_SSLSOCKETINFO* record);  // -1 for null
// Runs use with the record's descriptor (-1 for null or closed) under the record's lock, which a
// close of the connection takes too: the number is not closed, and so not another socket's, while
// use runs. use must be short and must not call this record's functions.
void SSL_UseSocket(_SSLSOCKETINFO* record, void (*use)(int fd, void* context), void* context);
_SSLSOCKETINFO* allocsslsockinfo();         // socket -1, no ssl
void freesslsockinfo(_SSLSOCKETINFO* record);

// Client handshake on a connected socket, which the call takes over: on success the record owns
// it, on failure it is closed. serverName (may be null) goes out as SNI unless it is an address.
_SSLSOCKETINFO* SSL_Connect_Cont(void* context, int socket, int timeoutSec = SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC,
                                 const wchar_t* serverName = nullptr);
// The same for a plain socket object, whose descriptor is detached first: whatever the outcome,
// the object no longer holds a number that may be closed.
_SSLSOCKETINFO* SSL_Connect_Cont(void* context, CQ9Socket& plain, int timeoutSec = SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC,
                                 const wchar_t* serverName = nullptr);
// Client handshake inside the connection `outer`. On success the new record owns outer (its BIO
// frees it) and its descriptor (outer's becomes -1): the caller forgets outer. On failure outer
// is closed (socket -1) but stays the caller's to free.
_SSLSOCKETINFO* SSL_Connect_Cont(void* context, _SSLSOCKETINFO* outer,
                                 int timeoutSec = SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC, const wchar_t* serverName = nullptr);
// TCP connect (linger and no-delay on) and client handshake, each within timeoutSec (0 or less:
// the default handshake limit); descriptorOut as for ConnectTCPSocket.
_SSLSOCKETINFO* SSL_Connect(void* context, const wchar_t* host, int port, int family, int timeoutSec, bool multiAddr,
                            bool shuffle, int* descriptorOut);
// Server handshake on an accepted socket, which stays the caller's on failure.
_SSLSOCKETINFO* SSL_AcceptsocketEx(void* context, int socket, const char* cipherList,
                                   int timeoutSec = SSL_DEFAULT_HANDSHAKE_TIMEOUT_SEC);
_SSLSOCKETINFO* SSL_Acceptsocket(void* context, int socket);

// One write of all of data (> 0 the bytes written) / one read (> 0 bytes, 0 at the end of the
// connection, < 0 failure). The thread's error queue is cleared first, so SSL_GetLastError tells
// about this call only.
int SSL_send(_SSLSOCKETINFO* record, const void* data, int length);
int SSL_recv(_SSLSOCKETINFO* record, void* buffer, int length);
bool SSL_SocketWrite(_SSLSOCKETINFO* record, const void* data, int length);  // length <= 0 is false
bool SSL_SocketRead(_SSLSOCKETINFO* record, void* buffer, int length);       // exactly length bytes
int SSL_DataPending(_SSLSOCKETINFO* record);                                 // decrypted bytes waiting

// Close notification (not awaited), the outer connection's close, the descriptor's close; the
// record is kept. Twice is harmless.
void SSL_CloseSocket(_SSLSOCKETINFO** record);
// Frees the connection (and an outer one it owns) and the record; *record becomes null. A
// descriptor the record still owns is closed without a close notification.
void SSL_FreeStructs(_SSLSOCKETINFO** record);
void SSL_UnInitialize(void** context);

// The most recent error code of the thread's queue (0 for none); the queue is then cleared. text
// (may be null) gets its description.
unsigned long SSL_GetLastError(CStringT<char, wchar_t>* text);
// The reason of an error of the TLS library itself, 0 for other libraries. A received alert N has
// reason SSL_AD_REASON_OFFSET + N: SSL_R_TLSV1_ALERT_ACCESS_DENIED (1049),
// SSL_R_TLSV1_ALERT_INTERNAL_ERROR (1080).
int SSL_GetSslReason(unsigned long code);

// The peer's chain, its own certificate first: the count, or -1 without a chain. lengths (may be
// null) gets each DER size. With buffers, lengths[i] must hold buffer i's capacity on entry; a
// certificate that does not fit, or arrays (of arraySize entries) shorter than the chain, give -1.
int SSL_GetPeerCertificateChainAsDER(_SSLSOCKETINFO* record, char** buffers, int* lengths, int arraySize);
// The peer key as i2d_PublicKey writes it (PKCS #1 for RSA) in a buffer for SSL_Free; its size or -1.
int SSL_GetPublicKeyAsDER(_SSLSOCKETINFO* record, char** out);
// The peer certificate's DER in a new buffer for SSL_Free; *out must be null on entry. Size or -1.
int SSL_GetDERValuesFromSocket(_SSLSOCKETINFO* record, char** out);
void SSL_Free(void* buffer);
// The peer certificate (a reference for X509_free) or null; the verification result.
X509* SSL_GetPeerCertificate(_SSLSOCKETINFO* record);
long SSL_GetVerifyResult(_SSLSOCKETINFO* record);
// Traces "reason : <OpenSSL's most recent error>", leaving the error queue as it is.
void SSL_TraceError(const char* reason);

void Add_Entry_by_txt(X509_NAME* name, const char* field, const wchar_t* value);
void DumpCiphers(SSL* ssl);

const BIO_METHOD* BIO_s_sslsocket();
// True for 0 or -1 with errno EINTR, EAGAIN, EPROTO, ENOTCONN, EALREADY or EINPROGRESS.
bool BIO_sslsock_should_retry(int result);
