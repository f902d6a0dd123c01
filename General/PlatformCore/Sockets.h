#pragma once
// The platform core's socket functions over BSD sockets: TCP connects with a time-out over IPv4
// and IPv6, exact reads and whole writes, options, listening and UDP sockets, socket pairs and
// address queries. Host names and bind addresses are wide text, resolved as UTF-8.
//
// Descriptors are ints, -1 for none. Time-outs are whole seconds. Ports are taken in host order.
// The family choice of the connect and UDP functions: 0 IPv4, 1 IPv6, 2 IPv6 first then IPv4.
// Waits use poll, so descriptors of any number work. Nothing here raises SIGPIPE: sends pass
// MSG_NOSIGNAL, and loading the library ignores SIGPIPE once for the writes OpenSSL makes.
//
// Threads: no shared state; any thread. See ConnectTCPSocket for aborting a connect.
#include "General/PlatformCore/CStringT.h"

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

// Result codes of the server and UDP creation functions (errOut).
enum : int {
    QEL_SOCKERR_NONE = 0,
    QEL_SOCKERR_CREATE = 1,
    QEL_SOCKERR_BIND = 2,
    QEL_SOCKERR_LISTEN = 3,
    QEL_SOCKERR_REUSEADDR = 4,
    QEL_SOCKERR_ADDRESS = 5,
};

// Connecting TCP. Returns the connected (blocking) descriptor or -1. The descriptor has TCP
// keep-alive on (kKeepAliveIdleSec, kKeepAliveIntervalSec, kKeepAliveProbes): a quiet session is
// never ended by a read time-out of its own, so a peer that went away is found this way.
//
// Aborting from another thread: pass descriptorOut. While an attempt runs it holds that attempt's
// descriptor; CloseSocket(descriptorOut) from another thread takes it atomically, shuts it down
// and closes it, and the connect then returns -1 without trying further addresses and without
// touching that descriptor again. When the connect returns, the slot is -1 again: the result
// belongs to the caller alone, so a late abort closes nothing. AbortConnect(descriptorOut) does the
// same and also ends a connect between its attempts or before its first: the slot stays
// kConnectAborted, and no attempt begins on it.
const int kKeepAliveIdleSec = 30;
const int kKeepAliveIntervalSec = 10;
const int kKeepAliveProbes = 3;
int ConnectTCPSocket(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                     bool lingerAndNoDelay, int* descriptorOut, int family);
const int kConnectAborted = -2;
void AbortConnect(int* slot);
// A step of the caller's own after the connect (a handshake on a copy of the descriptor) under the
// same slot: PublishConnectStep puts fd there (false, nothing put, once aborted), EndConnectStep
// takes it back (false when an abort took it: shut down and closed).
bool PublishConnectStep(int* slot, int fd);
bool EndConnectStep(int* slot, int fd);
int ConnectIPV4TCPSocket(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                         bool lingerAndNoDelay, int* descriptorOut);
int ConnectIPV6TCPSocket(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                         bool lingerAndNoDelay, int* descriptorOut);
// 0 when connected (the descriptor blocking again), or -1 with errno: ETIMEDOUT after the
// time-out, ECONNREFUSED for any error the connect reported later, or connect's own errno.
int timedconnect(int fd, const sockaddr* address, socklen_t length, int timeoutSec);

// Resolving. The "A" forms take UTF-8; the wide forms accept ASCII host names only.
bool FillSockAddrIPV4A(sockaddr_in& out, const char* host, int port);
bool FillSockAddrIPV6A(sockaddr_in6& out, const char* host, int port);
bool FillSockAddrIPV4(sockaddr_in& out, const wchar_t* host, int port);
bool FillSockAddrIPV6(sockaddr_in6& out, const wchar_t* host, int port);
// Every address in the resolver's order (shuffled on request); the caller frees *list with free.
bool GetSockAddrsIPV4(const wchar_t* host, int port, sockaddr_in** list, int& count, bool shuffle);
bool GetSockAddrsIPV6(const wchar_t* host, int port, sockaddr_in6** list, int& count, bool shuffle);
uint32_t ResolveIPV4(const CStringT<wchar_t, char>& host);  // network order, 0xFFFFFFFF for none
// Appends every address the family choice admits (2 all, 1 IPv6 only, 0 all but IPv6), separated.
bool ResolveIPs(const wchar_t* host, CStringT<wchar_t, char>& out, int family, const wchar_t* separator);

// Exactly len bytes, waiting at most timeoutSec for each arrival (0 or less: no wait of our own);
// false with errno ETIME when a wait ran out. A length of 0 or less is true at once.
bool SocketRead(int fd, void* buffer, int len, int timeoutSec, int flags);
bool SocketWrite(int fd, const void* data, int len);  // every byte; len <= 0 is true
// Takes the descriptor atomically, shuts it down both ways and closes it; *fd becomes -1.
void CloseSocket(int* fd);

bool GetLocalSocketInfo(int fd, sockaddr_storage* out);
bool GetPeerSocketInfo(int fd, sockaddr_storage* out);
bool IsLocalConnection(const sockaddr_storage* address);
bool IsLocalConnection(int fd);

// setsockopt results.
int SetSockSndBuffer(int fd, int bytes);
int SetSockRcvBuffer(int fd, int bytes);
int SetSockSndTimeout(int fd, int seconds);
int SetSockRcvTimeout(int fd, int seconds);
int SetSocketNoDelay(int fd, bool on);
int SetSocketLinger(int fd, bool on, int seconds);  // seconds kept to their low 16 bits
// TCP keep-alive on, probing after idleSec of silence every intervalSec, giving up after probes
// unanswered ones (values of 0 or less keep the system's). Every connected TCP socket has it.
int SetSocketKeepAlive(int fd, int idleSec, int intervalSec, int probes);

// fd_set with its highest-descriptor-plus-one (-1 when empty). Descriptors that an fd_set cannot
// hold (FD_SETSIZE and above) are refused.
void FD_NDESC_ZERO(int* highest, fd_set* set);
void FD_NDESC_SET(int* highest, int fd, fd_set* set);
bool FD_QEL_ISSET(int fd, const fd_set* set);

// Ignores SIGPIPE once per process; 0, or the sigaction result.
int InitSockets();

// Listening sockets: the first port of first..last that binds (first 0: an ephemeral port).
// Returns the listening descriptor or -1, errOut as above; *portOut gets the real port.
int StartIPV4ServerSocket(const wchar_t* name, int firstPort, int lastPort, int* portOut, int* errOut,
                          const wchar_t* bindAddress);
int StartIPV6ServerSocket(const wchar_t* name, int firstPort, int lastPort, int* portOut, int* errOut,
                          const wchar_t* bindAddress);
int StartIPV4ServerSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress);
int StartIPV6ServerSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress);
// The caller presets peer.ss_family: AF_INET accepts into 16 bytes, anything else 28.
int AcceptIP(int listening, sockaddr_storage& peer);
const wchar_t* GetReadableIPV4BindAddress(const wchar_t* bindAddress);  // "0.0.0.0" for none
const wchar_t* GetReadableIPV6BindAddress(const wchar_t* bindAddress);  // "::" for none

// UDP.
int CreateIPV4UDPSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress);
int CreateIPV6UDPSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress);
int ConnectIPV4UDPSocket(const wchar_t* host, int port, int* descriptorOut);
int ConnectIPV6UDPSocket(const wchar_t* host, int port, int* descriptorOut);
int ConnectUDPSocket(const wchar_t* host, int port, int family);
bool SendUDPPacket(int fd, const void* data, int len, const sockaddr* to, socklen_t toLength);
bool SendIP4UDPPacket(int fd, const void* data, int len);  // a connected socket
bool SendIP4UDPPacket(int fd, const wchar_t* host, int port, const void* data, int len, sockaddr_in* used);
int ReceiveUDPPacket(int fd, void* buffer, int size, int* error);
int ReceiveUDPPacket(int fd, void* buffer, int size, sockaddr* from, socklen_t fromLength, int* error);

// Socket pairs: int[2], -1 in both for none.
void InitSocketPair(int* pair);
bool CreateSocketPair(int* pair);
void CloseSocketPair(int* pair);

// Address of a connected descriptor, its peer's (peer true) or its own: the IPv4 address word at
// the address position (network order), the text (compact IPv6; the family stored when asked),
// the port; 0 or the empty text when the query fails. The family is AF_INET / AF_INET6, 0 on failure.
uint32_t GetSocketIpDWord(int fd, bool peer);
CStringT<wchar_t, char> GetSocketIp(int fd, bool peer, int* family);
int GetSocketPort(int fd, bool peer);
int GetSocketINetFamily(int fd);
