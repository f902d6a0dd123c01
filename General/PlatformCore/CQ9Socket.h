#pragma once
// A plain TCP socket over the socket functions. It owns its descriptor (closed by Close and the
// destructor) until Detach hands it to another owner. Connect and Start close a descriptor held
// before instead of dropping it.
//
// Threads: one thread reads, others may Send, Shutdown or Close at once; the descriptor and the
// cached time-out are atomic words. Closing while another thread is blocked in Receive ends that
// read (the descriptor is shut down first).
#include "General/PlatformCore/CQ9BaseSocket.h"

class CQ9Socket : public CQ9BaseSocket {
public:
    CQ9Socket() : m_socket(-1), m_nTimeout(0) {}
    explicit CQ9Socket(int fd) : m_socket(fd), m_nTimeout(0) {}
    ~CQ9Socket() override;
    CQ9Socket(const CQ9Socket&) = delete;
    CQ9Socket& operator=(const CQ9Socket&) = delete;

    bool Connect(int family, const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                 int* descriptorOut) override;
    bool Write(const void* data, int len) override;
    bool Read(void* buffer, int len, int timeoutSec) override;
    operator int() override { return socket(); }
    int Receive(char* buffer, int len, int timeoutSec) override;
    int Send(const char* data, int len) override;
    void WaitForClose() override;
    uint32_t GetPeerIpDWord() override;
    CStringT<wchar_t, char> GetPeerIp(int* family) override;
    int GetPeerPort() override;
    uint32_t GetLocalIpDWord() override;
    CStringT<wchar_t, char> GetLocalIp(int* family) override;
    int GetLocalPort() override;
    void Close() override;
    int Shutdown() override;
    bool IsSSL() override { return false; }
    int GetINetFamily() override;
    bool GetSockAddrStorage(sockaddr_storage& out) override;

    // Takes fd without closing a descriptor held before; the receive time-out becomes unknown.
    void Attach(int fd);
    // Hands the descriptor over without closing it; the socket is then -1.
    int Detach();
    bool IsValid() { return socket() != -1; }
    // Listening socket on one port: family 0 IPv4, 1 IPv6; another family changes nothing.
    bool Start(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress, int family);

    int GetCachedTimeout() const { return __atomic_load_n(&m_nTimeout, __ATOMIC_RELAXED); }

private:
    int socket() const { return __atomic_load_n(&m_socket, __ATOMIC_ACQUIRE); }

    int m_socket;    // -1 for none
    int m_nTimeout;  // SO_RCVTIMEO last applied by this object; -1 unknown
};

// The receive time-out step of the socket classes: sets SO_RCVTIMEO when `requested` differs from
// the cached value (then cached); false when it cannot be set.
bool ApplyReceiveTimeout(int fd, int requested, int* cache);
