// Listening sockets, accepting, and UDP sockets.
#include "General/PlatformCore/Sockets.h"

#include "General/PlatformCore/IPAddress.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/Win32Compat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

namespace {

void setErr(int* errOut, int code) {
    if (errOut) *errOut = code;
}

// Null and the empty text both count as no bind address throughout these functions.
bool isEmpty(const wchar_t* text) { return !text || !*text; }

// The IPv4 bind address in network order: any for none, a literal, or the first address of a name.
bool ipv4BindAddress(const wchar_t* bindAddress, in_addr_t& out) {
    // Set before any parsing, so out still holds the any address after a failure. Callers must
    // test the result, or a mistyped address would bind every interface.
    out = htonl(INADDR_ANY);
    if (isEmpty(bindAddress)) return true;
    const CStringT<char, wchar_t> utf8(bindAddress);
    // Text that was given but converts to nothing is refused, not treated as no address.
    if (utf8.IsEmpty()) return false;
    const in_addr_t literal = ::inet_addr(utf8.GetString());
    if (literal != INADDR_NONE) {
        Trace(L"Selected specific IPv4 address [%S] for binding\n", utf8.GetString());
        out = literal;
        return true;
    }
    sockaddr_in resolved;
    if (!FillSockAddrIPV4A(resolved, utf8.GetString(), 0)) return false;
    out = resolved.sin_addr.s_addr;
    return true;
}

// Asks the system which port was really bound, which is the only way to learn it after binding
// port 0. Gives 0 when the query fails.
int readPort(int fd) {
    sockaddr_storage local;
    return GetLocalSocketInfo(fd, &local) ? GetPortFromSockAddr(local) : 0;
}

int reuseAddress(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace

// Returns either a constant or the caller's own pointer, so the result lasts only as long as
// bindAddress does.
const wchar_t* GetReadableIPV4BindAddress(const wchar_t* bindAddress) {
    return isEmpty(bindAddress) ? L"0.0.0.0" : bindAddress;
}

const wchar_t* GetReadableIPV6BindAddress(const wchar_t* bindAddress) {
    return isEmpty(bindAddress) ? L"::" : bindAddress;
}

namespace {

// The bind address of either family with the port left 0: any for none, else the literal (or, for
// IPv4, the first address of a name). An address that does not parse fails rather than widening to
// every interface.
bool bindAddressOf(int family, const wchar_t* bindAddress, sockaddr_storage& out, socklen_t& size) {
    // The storage is larger than either address type. Clearing it all leaves the port, and the
    // IPv6 flow and scope fields, at 0; size then tells bind how much of it counts.
    memset(&out, 0, sizeof out);
    if (family == AF_INET) {
        sockaddr_in& sa = reinterpret_cast<sockaddr_in&>(out);
        sa.sin_family = AF_INET;
        size = sizeof sa;
        return ipv4BindAddress(bindAddress, sa.sin_addr.s_addr);
    }
    sockaddr_in6& sa = reinterpret_cast<sockaddr_in6&>(out);
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    size = sizeof sa;
    if (isEmpty(bindAddress)) return true;
    if (QelInetpton(AF_INET6, bindAddress, &sa.sin6_addr) != 1) return false;
    Trace(L"Selected specific IPv6 address [%s] for binding\n", bindAddress);
    return true;
}

// Relies on ss_family being set already by bindAddressOf, and changes the port alone, so one
// parsed address serves every port tried.
void setPort(sockaddr_storage& address, int port) {
    const uint16_t netPort = htons(static_cast<uint16_t>(port));
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(address).sin_port = netPort;
    else
        reinterpret_cast<sockaddr_in6&>(address).sin6_port = netPort;
}

// Listens on the first port of [firstPort, lastPort] that binds.
int startServerSocket(int family, const wchar_t* name, int firstPort, int lastPort, int* portOut, int* errOut,
                      const wchar_t* bindAddress) {
    const wchar_t* version = family == AF_INET ? L"v4" : L"v6";
    const wchar_t* readable =
        family == AF_INET ? GetReadableIPV4BindAddress(bindAddress) : GetReadableIPV6BindAddress(bindAddress);
    sockaddr_storage address;
    socklen_t size = 0;
    if (!bindAddressOf(family, bindAddress, address, size)) {
        setErr(errOut, QEL_SOCKERR_ADDRESS);
        return -1;
    }
    // Only a failed bind moves on to the next port; any other failure ends the search with its own
    // code. For 8000 to 8002 with 8000 taken, the first socket is closed and a new one binds 8001.
    // If firstPort is above lastPort the loop never runs and the result is QEL_SOCKERR_BIND.
    for (int port = firstPort; port <= lastPort; ++port) {
        int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            LogLastError(1, 0, 2, L"[%s] TCP(%s) Failed to create socket", name, version);
            setErr(errOut, QEL_SOCKERR_CREATE);
            return -1;
        }
        // Must come before bind to have effect. It lets a restarted server bind its port while old
        // connections on it are still in TIME_WAIT.
        if (reuseAddress(fd) != 0) {
            LogLastError(1, 0, 48, L"[%s] setsockopt() failed", name);
            CloseSocket(&fd);
            setErr(errOut, QEL_SOCKERR_REUSEADDR);
            return -1;
        }
        setPort(address, port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
            // errno still holds the reason bind failed; CloseSocket would replace it, since
            // shutdown on an unconnected socket fails with ENOTCONN.
            LogLastError(1, 0, 3, L"[%s] TCP(%s) Bind %s:%d", name, version, readable, port);
            CloseSocket(&fd);
            continue;
        }
        const int real = readPort(fd);
        // Stored before listen, so *portOut can hold a port even when the call then returns -1.
        // The return value tells whether a listener exists.
        if (portOut) *portOut = real;
        if (listen(fd, 16) != 0) {
            LogLastError(1, 0, 4, L"[%s] TCP(%s) Listen %s:%d", name, version, readable, real);
            CloseSocket(&fd);
            setErr(errOut, QEL_SOCKERR_LISTEN);
            return -1;
        }
        Trace(L"[%s] Listening for TCP(%s) Connections %s:%d\n", name, version, readable, real);
        // The results of these two options are ignored: a listener without them still counts as
        // started.
        SetSocketLinger(fd, true, 3);
        SetSocketNoDelay(fd, true);
        setErr(errOut, QEL_SOCKERR_NONE);
        return fd;
    }
    setErr(errOut, QEL_SOCKERR_BIND);
    return -1;
}

}  // namespace

int StartIPV4ServerSocket(const wchar_t* name, int firstPort, int lastPort, int* portOut, int* errOut,
                          const wchar_t* bindAddress) {
    return startServerSocket(AF_INET, name, firstPort, lastPort, portOut, errOut, bindAddress);
}

int StartIPV6ServerSocket(const wchar_t* name, int firstPort, int lastPort, int* portOut, int* errOut,
                          const wchar_t* bindAddress) {
    return startServerSocket(AF_INET6, name, firstPort, lastPort, portOut, errOut, bindAddress);
}

// Here errOut comes before portOut, the reverse of the range form. Both are int*, so the compiler
// does not notice a swap. The single port is passed as a range of one.
int StartIPV4ServerSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress) {
    int scratch = 0;
    return StartIPV4ServerSocket(name, port, port, portOut ? portOut : &scratch, errOut, bindAddress);
}

int StartIPV6ServerSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress) {
    int scratch = 0;
    return StartIPV6ServerSocket(name, port, port, portOut ? portOut : &scratch, errOut, bindAddress);
}

int AcceptIP(int listening, sockaddr_storage& peer) {
    // Reads peer.ss_family before accept4 fills the storage, so an unset value makes the size
    // arbitrary. With AF_INET preset, an IPv6 peer's 28-byte address would be cut to 16 bytes.
    // Since accept4 overwrites the storage, a reused peer needs its family checked before each
    // call.
    socklen_t size = peer.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    int fd;
    do {
        // An accepted descriptor does not inherit close-on-exec from the listener, so it is asked
        // for here. The flag and the descriptor arrive together, leaving no gap in which another
        // thread's exec could leak it.
        fd = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Trace(L"Failed: to accept socket (%d)\n", errno);
        return -1;
    }
    SetSocketLinger(fd, true, 3);
    SetSocketNoDelay(fd, true);
    return fd;
}

// Resolves the bind address before creating the socket, so that failure has nothing to close.
// SO_REUSEADDR is not set, unlike for the TCP listeners, and just the one port is tried. With port
// 0 the system picks one, reported through portOut.
int CreateIPV4UDPSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress) {
    in_addr_t address;
    if (!ipv4BindAddress(bindAddress, address)) {
        setErr(errOut, QEL_SOCKERR_ADDRESS);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogLastError(1, 0, 5, L"[%s] UDP Failed to create socket", name);
        setErr(errOut, QEL_SOCKERR_CREATE);
        return -1;
    }
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = address;
    const wchar_t* readable = GetReadableIPV4BindAddress(bindAddress);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        LogLastError(1, 0, 3, L"[%s] UDP Bind %s:%d", name, readable, port);
        CloseSocket(&fd);
        setErr(errOut, QEL_SOCKERR_BIND);
        return -1;
    }
    const int real = readPort(fd);
    Trace(L"[%s] Created UDP(v4) %s:%d\n", name, readable, real);
    if (portOut) *portOut = real;
    setErr(errOut, QEL_SOCKERR_NONE);
    return fd;
}

int CreateIPV6UDPSocket(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress) {
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogLastError(1, 0, 5, L"[%s] UDP v6 Failed to create socket", name);
        setErr(errOut, QEL_SOCKERR_CREATE);
        return -1;
    }
    sockaddr_in6 sa;
    memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(static_cast<uint16_t>(port));
    sa.sin6_addr = in6addr_any;
    // The any address set above stays when no bind address is given. The socket already exists at
    // this point, so a text that does not parse has to close it.
    if (!isEmpty(bindAddress) && QelInetpton(AF_INET6, bindAddress, &sa.sin6_addr) != 1) {
        CloseSocket(&fd);
        setErr(errOut, QEL_SOCKERR_ADDRESS);
        return -1;
    }
    const wchar_t* readable = GetReadableIPV6BindAddress(bindAddress);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        LogLastError(1, 0, 3, L"[%s] UDP Bind %s:%d", name, readable, port);
        CloseSocket(&fd);
        setErr(errOut, QEL_SOCKERR_BIND);
        return -1;
    }
    const int real = readPort(fd);
    Trace(L"[%s] Created UDP(v6) %s:%d\n", name, readable, real);
    if (portOut) *portOut = real;
    setErr(errOut, QEL_SOCKERR_NONE);
    return fd;
}

namespace {
// Record fixes both the storage and the length passed to connect, so it has to match family and
// Fill. On success the slot and the return value hold the same descriptor, which must be closed
// only once; the TCP connect differs in that it resets its slot.
template <typename Record, bool (*Fill)(Record&, const wchar_t*, int)>
int connectUdp(int family, const wchar_t* host, int port, int* descriptorOut) {
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log(1, 0, 5, L"[%s] UDP Failed to create socket %d Error %d\n", host, port, errno);
        return -1;
    }
    if (descriptorOut) *descriptorOut = fd;
    Record peer;
    if (!Fill(peer, host, port)) {
        // The slot is emptied before the close, so it does not go on naming a number the system
        // may hand out again.
        if (descriptorOut) *descriptorOut = -1;
        CloseSocket(&fd);
        return -1;
    }
    // Connecting a UDP socket sends nothing. It fixes the peer for later sends and limits
    // receiving to that peer, so success does not show that anyone is listening.
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
        Trace(L"Failed: to connect to %s:%d (%d)\n", host, port, errno);
        if (descriptorOut) *descriptorOut = -1;
        CloseSocket(&fd);
        return -1;
    }
    return fd;
}
}  // namespace

int ConnectIPV4UDPSocket(const wchar_t* host, int port, int* descriptorOut) {
    return connectUdp<sockaddr_in, FillSockAddrIPV4>(AF_INET, host, port, descriptorOut);
}

int ConnectIPV6UDPSocket(const wchar_t* host, int port, int* descriptorOut) {
    return connectUdp<sockaddr_in6, FillSockAddrIPV6>(AF_INET6, host, port, descriptorOut);
}

int ConnectUDPSocket(const wchar_t* host, int port, int family) {
    switch (family) {
        case 0:
            return ConnectIPV4UDPSocket(host, port, nullptr);
        case 1:
            return ConnectIPV6UDPSocket(host, port, nullptr);
        case 2: {
            // IPv4 is tried only if the IPv6 step fails locally, for instance when the name has no
            // IPv6 address or there is no route. A silent IPv6 peer does not cause the switch.
            const int fd = ConnectIPV6UDPSocket(host, port, nullptr);
            return fd != -1 ? fd : ConnectIPV4UDPSocket(host, port, nullptr);
        }
        default:
            return -1;
    }
}

// A null to with length 0 needs a connected socket. A len of 0 sends an empty datagram and returns
// true, while a negative one is refused because the cast would turn it into a huge size.
bool SendUDPPacket(int fd, const void* data, int len, const sockaddr* to, socklen_t toLength) {
    if (len < 0) return false;
    return sendto(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL, to, toLength) == len;
}

bool SendIP4UDPPacket(int fd, const void* data, int len) { return SendUDPPacket(fd, data, len, nullptr, 0); }

// Fills the address from host on each call. used is written only after a successful send, and a
// caller with more to send can pass that address to SendUDPPacket instead.
bool SendIP4UDPPacket(int fd, const wchar_t* host, int port, const void* data, int len, sockaddr_in* used) {
    sockaddr_in to;
    if (!FillSockAddrIPV4(to, host, port)) {
        LogLastError(2, 0, 6, L"Unable to resolve server: %s", host);
        return false;
    }
    if (!SendUDPPacket(fd, data, len, reinterpret_cast<sockaddr*>(&to), sizeof to)) return false;
    if (used) *used = to;
    return true;
}

// One call takes one datagram, and what does not fit is lost: 1500 bytes arriving for a size of
// 1000 return 1000. A result of 0 can be an empty datagram, not an end of stream. *error is
// written only on failure.
int ReceiveUDPPacket(int fd, void* buffer, int size, int* error) {
    const ssize_t n = recvfrom(fd, buffer, size > 0 ? static_cast<size_t>(size) : 0, 0, nullptr, nullptr);
    if (n < 0 && error) *error = errno;
    return static_cast<int>(n);
}

// fromLength is passed by value, so the length the system stores stays in this copy; the caller
// learns the address type from the family in from.
int ReceiveUDPPacket(int fd, void* buffer, int size, sockaddr* from, socklen_t fromLength, int* error) {
    const ssize_t n = recvfrom(fd, buffer, size > 0 ? static_cast<size_t>(size) : 0, 0, from, from ? &fromLength : nullptr);
    if (n < 0 && error) *error = errno;
    return static_cast<int>(n);
}
