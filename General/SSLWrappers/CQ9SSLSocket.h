#pragma once
// The platform core's TLS client socket: a CQ9BaseSocket whose every operation goes through one
// TLS connection record. It owns the record (freed by the destructor) and, until Close, the
// connection's descriptor. Connect makes a context of its own for the handshake and releases it.
//
// Threads: one thread reads while others Send/Write, and any thread may Close or Shutdown; the
// record serialises the TLS state (see SSLWrappers.h), the closed flag and the cached time-out
// are atomic words. Connect, the destructor and the record hand-overs need the socket to be idle.
#include "General/PlatformCore/CQ9BaseSocket.h"
#include "General/SSLWrappers/SSLWrappers.h"

class CQ9SSLSocket : public CQ9BaseSocket {
public:
    CQ9SSLSocket() : m_bClosed(0), m_pSSLInfo(nullptr), m_pContext(nullptr), m_nTimeout(0) {}
    // Around a connection just made (the transport's TLS start): receive time-out cache 0, so
    // reads leave the descriptor's time-out alone.
    explicit CQ9SSLSocket(_SSLSOCKETINFO* record)
        : m_bClosed(0), m_pSSLInfo(record), m_pContext(nullptr), m_nTimeout(0) {}
    ~CQ9SSLSocket() override;
    CQ9SSLSocket(const CQ9SSLSocket&) = delete;
    CQ9SSLSocket& operator=(const CQ9SSLSocket&) = delete;

    // TCP connect and handshake (each within timeoutSec); a connection held before is closed and
    // freed first.
    bool Connect(int family, const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                 int* descriptorOut) override;
    bool Write(const void* data, int len) override;
    bool Read(void* buffer, int len, int timeoutSec) override;
    operator int() override { return SSL_GetSocket(m_pSSLInfo); }
    int Receive(char* buffer, int len, int timeoutSec) override;
    int Send(const char* data, int len) override;
    void WaitForClose() override;
    uint32_t GetPeerIpDWord() override;
    CStringT<wchar_t, char> GetPeerIp(int* family) override;
    int GetPeerPort() override;
    uint32_t GetLocalIpDWord() override;
    CStringT<wchar_t, char> GetLocalIp(int* family) override;
    int GetLocalPort() override;
    // Close notification, the close of an outer connection, the descriptor's close; once.
    void Close() override;
    int Shutdown() override;  // both directions of the descriptor; the TLS state is left alone
    bool Pending() override;
    bool IsSSL() override { return true; }
    int GetINetFamily() override;
    bool GetSockAddrStorage(sockaddr_storage& out) override;

    _SSLSOCKETINFO* GetSSLInfo() const { return m_pSSLInfo; }
    // Gives the record away (a connection made inside this one now owns it); the socket is empty.
    _SSLSOCKETINFO* ReleaseSSLInfo();
    // Takes a connection made over another socket: releases an own context and a record held
    // before (closing its descriptor if still open), caches time-out -1, clears the closed flag.
    void AdoptConnection(_SSLSOCKETINFO* record);
    int GetCachedTimeout() const { return __atomic_load_n(&m_nTimeout, __ATOMIC_RELAXED); }
    // The peer's public key (PKCS #1 DER) in a buffer for SSL_Free and its size; 0 and *out null
    // when there is none.
    int GetPeerPublicKeyDER(char** out) const;
    // What this thread's last TLS failure means to the session, clearing it: 0 none (or the
    // peer's orderly close), 1 the peer's internal-error alert, 2 its access-denied alert (the
    // credentials refused), 3 any other failure.
    static int TakeLastFailureKind();

private:
    void releaseRecord();

    int m_bClosed;               // 1 once Close ran
    _SSLSOCKETINFO* m_pSSLInfo;  // owned; null for none
    void* m_pContext;            // only during Connect
    int m_nTimeout;              // SO_RCVTIMEO last applied by this object; -1 unknown
};
