/*
 * Carries a client connection over TLS by passing each operation to the SSL_ functions with the
 * connection record. Connect and AdoptConnection bring a record in, and both release the former
 * one first. Closing and freeing are separate steps: whoever swaps m_bClosed from 0 to 1 closes
 * the connection, so racing closers do it once, while the structures are freed only by
 * releaseRecord and the destructor. Reads set the receive time-out before they touch the TLS
 * stream.
 */
#include "General/SSLWrappers/CQ9SSLSocket.h"

#include "General/PlatformCore/CQ9Socket.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/Sockets.h"
#include "General/SSLWrappers/SSLInitialize.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

CQ9SSLSocket::~CQ9SSLSocket() {
    SSL_UnInitialize(&m_pContext);
    if (__atomic_exchange_n(&m_bClosed, 1, __ATOMIC_ACQ_REL) == 0) SSL_CloseSocket(&m_pSSLInfo);
    SSL_FreeStructs(&m_pSSLInfo);
}

int CQ9SSLSocket::GetPeerPublicKeyDER(char** out) const {
    *out = nullptr;
    char* der = nullptr;
    const int n = m_pSSLInfo ? SSL_GetPublicKeyAsDER(m_pSSLInfo, &der) : -1;
    // A buffer that came without a usable size is freed here, so a result of 0 leaves the caller
    // nothing to release.
    if (n <= 0 || !der) {
        if (der) SSL_Free(der);
        return 0;
    }
    *out = der;
    return n;
}

int CQ9SSLSocket::TakeLastFailureKind() {
    const unsigned long code = SSL_GetLastError(nullptr);
    if (code == 0 || code == 6) return 0;
    // OpenSSL reason numbers are unique only within one library, so the library is checked before
    // the reason is compared.
    if (ERR_GET_LIB(code) == ERR_LIB_SSL) {
        if (ERR_GET_REASON(code) == SSL_R_TLSV1_ALERT_ACCESS_DENIED) return 2;
        if (ERR_GET_REASON(code) == SSL_R_TLSV1_ALERT_INTERNAL_ERROR) return 1;
    }
    return 3;
}

void CQ9SSLSocket::releaseRecord() {
    if (__atomic_exchange_n(&m_bClosed, 1, __ATOMIC_ACQ_REL) == 0) SSL_CloseSocket(&m_pSSLInfo);
    SSL_FreeStructs(&m_pSSLInfo);
}

bool CQ9SSLSocket::Connect(int family, const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                           int* descriptorOut) {
    // Leaves m_bClosed at 1. If the connect below fails, the flag stays so and a later Close or
    // destructor does not try to close again.
    releaseRecord();
    if (!m_pContext) m_pContext = QelInitializeSSLClient(0, QEL_SSLMETHOD_DEFAULT, nullptr, nullptr, 0);
    _SSLSOCKETINFO* record =
        SSL_Connect(m_pContext, host, port, family, timeoutSec, allAddresses, shuffle, descriptorOut);
    SSL_UnInitialize(&m_pContext);  // the connection keeps its own reference
    m_pSSLInfo = record;
    if (!record) return false;
    // The new descriptor has not had a time-out from this object, so the value cached for the old
    // one must not be taken for its own.
    __atomic_store_n(&m_nTimeout, -1, __ATOMIC_RELAXED);
    // Cleared last and with release order, so a thread whose exchange in Close sees 0 also sees
    // the new record pointer.
    __atomic_store_n(&m_bClosed, 0, __ATOMIC_RELEASE);
    return true;
}

bool CQ9SSLSocket::Write(const void* data, int len) { return m_pSSLInfo && SSL_SocketWrite(m_pSSLInfo, data, len); }

bool CQ9SSLSocket::Read(void* buffer, int len, int timeoutSec) {
    if (!m_pSSLInfo || !ApplyReceiveTimeout(SSL_GetSocket(m_pSSLInfo), timeoutSec, &m_nTimeout)) return false;
    return SSL_SocketRead(m_pSSLInfo, buffer, len);
}

// Differs from Read in its answer: it hands on the result of SSL_recv, with -1 when there is no
// record or the time-out could not be applied.
int CQ9SSLSocket::Receive(char* buffer, int len, int timeoutSec) {
    if (!m_pSSLInfo || !ApplyReceiveTimeout(SSL_GetSocket(m_pSSLInfo), timeoutSec, &m_nTimeout)) return -1;
    return SSL_recv(m_pSSLInfo, buffer, len);
}

int CQ9SSLSocket::Send(const char* data, int len) { return SSL_send(m_pSSLInfo, data, len); }

// Drops incoming data byte by byte until a read fails. It bypasses Read, so the time-out already
// set on the descriptor stays in force.
void CQ9SSLSocket::WaitForClose() {
    Trace(L"SSL waiting for client to disconnect\n");
    unsigned char byte;
    while (SSL_SocketRead(m_pSSLInfo, &byte, 1)) Trace(L"SSL Waiting data 0x%02x\n", byte);
    Trace(L"SSL Waiting data stopped\n");
    Trace(L"SSL client ready\n");
}

// In these address calls the flag picks the end of the connection: true for the peer, false for
// the local side.
uint32_t CQ9SSLSocket::GetPeerIpDWord() { return GetSocketIpDWord(SSL_GetSocket(m_pSSLInfo), true); }
CStringT<wchar_t, char> CQ9SSLSocket::GetPeerIp(int* family) {
    return GetSocketIp(SSL_GetSocket(m_pSSLInfo), true, family);
}
int CQ9SSLSocket::GetPeerPort() { return GetSocketPort(SSL_GetSocket(m_pSSLInfo), true); }
uint32_t CQ9SSLSocket::GetLocalIpDWord() { return GetSocketIpDWord(SSL_GetSocket(m_pSSLInfo), false); }
CStringT<wchar_t, char> CQ9SSLSocket::GetLocalIp(int* family) {
    return GetSocketIp(SSL_GetSocket(m_pSSLInfo), false, family);
}
int CQ9SSLSocket::GetLocalPort() { return GetSocketPort(SSL_GetSocket(m_pSSLInfo), false); }
int CQ9SSLSocket::GetINetFamily() { return GetSocketINetFamily(SSL_GetSocket(m_pSSLInfo)); }
bool CQ9SSLSocket::GetSockAddrStorage(sockaddr_storage& out) {
    return GetLocalSocketInfo(SSL_GetSocket(m_pSSLInfo), &out);
}

void CQ9SSLSocket::Close() {
    // The structures are not freed here, because another thread may still be inside a call on the
    // record.
    if (__atomic_exchange_n(&m_bClosed, 1, __ATOMIC_ACQ_REL) == 0) SSL_CloseSocket(&m_pSSLInfo);
    SSL_UnInitialize(&m_pContext);
    __atomic_store_n(&m_nTimeout, -1, __ATOMIC_RELAXED);
}

int CQ9SSLSocket::Shutdown() {
    // Under the record's lock: a close on another thread cannot give the number away meanwhile.
    int result = -1;
    SSL_UseSocket(
        m_pSSLInfo, [](int fd, void* out) { *static_cast<int*>(out) = fd == -1 ? -1 : shutdown(fd, SHUT_RDWR); },
        &result);
    return result;
}

bool CQ9SSLSocket::Pending() { return SSL_DataPending(m_pSSLInfo) > 0; }

// Clearing the pointer keeps the destructor from closing and freeing a connection that now has
// another owner.
_SSLSOCKETINFO* CQ9SSLSocket::ReleaseSSLInfo() {
    _SSLSOCKETINFO* record = m_pSSLInfo;
    m_pSSLInfo = nullptr;
    return record;
}

// The record must not be the one already held, since releaseRecord frees that first. It also
// leaves m_bClosed at 1; without the final store the adopted connection would never be closed.
void CQ9SSLSocket::AdoptConnection(_SSLSOCKETINFO* record) {
    SSL_UnInitialize(&m_pContext);
    releaseRecord();
    __atomic_store_n(&m_nTimeout, -1, __ATOMIC_RELAXED);
    m_pSSLInfo = record;
    __atomic_store_n(&m_bClosed, 0, __ATOMIC_RELEASE);
}
