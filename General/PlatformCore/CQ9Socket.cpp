/*
 * Implements the TCP form of the socket interface by handing the held descriptor to the socket
 * functions. Connect and Start close the old descriptor before storing a new one. Receive also
 * depends on m_nTimeout matching the descriptor's own SO_RCVTIMEO, so Close and Attach reset it to
 * -1.
 */
#include "General/PlatformCore/CQ9Socket.h"

#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/Sockets.h"

#include <cerrno>

// The cache changes only after the option was set, so a failed call is tried again. With the cache
// at -1, a request for 30 sets the option and stores 30; the next request for 30 makes no system
// call.
bool ApplyReceiveTimeout(int fd, int requested, int* cache) {
    if (__atomic_load_n(cache, __ATOMIC_RELAXED) == requested) return true;
    if (SetSockRcvTimeout(fd, requested) != 0) return false;
    __atomic_store_n(cache, requested, __ATOMIC_RELAXED);
    return true;
}

CQ9Socket::~CQ9Socket() { CloseSocket(&m_socket); }

bool CQ9Socket::Connect(int family, const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                        int* descriptorOut) {
    // Attach overwrites the descriptor without closing it, so the old one would leak without this
    // step.
    Close();
    Attach(ConnectTCPSocket(host, port, timeoutSec, allAddresses, shuffle, true, descriptorOut, family));
    return IsValid();
}

bool CQ9Socket::Write(const void* data, int len) { return SocketWrite(socket(), data, len); }

bool CQ9Socket::Read(void* buffer, int len, int timeoutSec) { return SocketRead(socket(), buffer, len, timeoutSec, 0); }

int CQ9Socket::Receive(char* buffer, int len, int timeoutSec) {
    const int fd = socket();
    if (!ApplyReceiveTimeout(fd, timeoutSec, &m_nTimeout)) return -1;
    ssize_t n;
    // A signal restarts the receive, and its time-out then starts anew. A result of 0 for a
    // positive len means the peer closed its side.
    do {
        n = recv(fd, buffer, len > 0 ? static_cast<size_t>(len) : 0, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int CQ9Socket::Send(const char* data, int len) {
    // MSG_NOSIGNAL turns a broken connection into an error result instead of a SIGPIPE. The count
    // may be less than len; a negative len sends 0 bytes.
    return static_cast<int>(send(socket(), data, len > 0 ? static_cast<size_t>(len) : 0, MSG_NOSIGNAL));
}

void CQ9Socket::WaitForClose() {
    Trace(L"waiting for client to disconnect\n");
    unsigned char byte;
    while (SocketRead(socket(), &byte, 1, 0, 0)) Trace(L"Waiting data 0x%02x\n", byte);
    Trace(L"Waiting data stopped\n");
    Trace(L"client ready\n");
}

uint32_t CQ9Socket::GetPeerIpDWord() { return GetSocketIpDWord(socket(), true); }
CStringT<wchar_t, char> CQ9Socket::GetPeerIp(int* family) { return GetSocketIp(socket(), true, family); }
int CQ9Socket::GetPeerPort() { return GetSocketPort(socket(), true); }
uint32_t CQ9Socket::GetLocalIpDWord() { return GetSocketIpDWord(socket(), false); }
CStringT<wchar_t, char> CQ9Socket::GetLocalIp(int* family) { return GetSocketIp(socket(), false, family); }
int CQ9Socket::GetLocalPort() { return GetSocketPort(socket(), false); }
int CQ9Socket::GetINetFamily() { return GetSocketINetFamily(socket()); }
bool CQ9Socket::GetSockAddrStorage(sockaddr_storage& out) { return GetLocalSocketInfo(socket(), &out); }

void CQ9Socket::Close() {
    CloseSocket(&m_socket);
    __atomic_store_n(&m_nTimeout, -1, __ATOMIC_RELAXED);
}

int CQ9Socket::Shutdown() { return shutdown(socket(), SHUT_RDWR); }

void CQ9Socket::Attach(int fd) {
    __atomic_store_n(&m_socket, fd, __ATOMIC_RELEASE);
    __atomic_store_n(&m_nTimeout, -1, __ATOMIC_RELAXED);
}

// The atomic exchange lets only one of several simultaneous callers obtain the descriptor; the
// others get -1.
int CQ9Socket::Detach() { return __atomic_exchange_n(&m_socket, -1, __ATOMIC_ACQ_REL); }

bool CQ9Socket::Start(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress,
                      int family) {
    if (family != 0 && family != 1) return IsValid();
    Close();
    const int fd = family == 0 ? StartIPV4ServerSocket(name, port, errOut, portOut, bindAddress)
                               : StartIPV6ServerSocket(name, port, errOut, portOut, bindAddress);
    __atomic_store_n(&m_socket, fd, __ATOMIC_RELEASE);
    return fd != -1;
}
