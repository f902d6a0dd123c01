// Name resolution and TCP connects with a time-out.
#include "General/PlatformCore/Sockets.h"

#include "General/PlatformCore/IPAddress.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/SocketWait.h"
#include "General/PlatformCore/TextConversion.h"
#include "General/PlatformCore/Win32Compat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <vector>

namespace {

// The resolver's answer, released with its owner.
class AddrInfo {
public:
    // Asking for one socket type and protocol keeps the resolver from listing the same address
    // once per type. A failed lookup leaves a null list, so callers that loop over it see no
    // answers.
    AddrInfo(const char* host, const char* service, int family) {
        addrinfo hints;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        if (getaddrinfo(host, service, &hints, &m_list) != 0) m_list = nullptr;
    }
    // Addresses reached through get() die here, so callers copy what they need into their own
    // records.
    ~AddrInfo() {
        if (m_list) freeaddrinfo(m_list);
    }
    // A copy would free the same list twice.
    AddrInfo(const AddrInfo&) = delete;
    AddrInfo& operator=(const AddrInfo&) = delete;
    const addrinfo* get() const { return m_list; }

private:
    addrinfo* m_list = nullptr;
};

// Shuffles with a private generator: the process's drand48 state belongs to its other users.
template <typename T>
void shuffleRecords(T* list, int count) {
    unsigned short state[3];
    // Time and list address make the seed, and its first six bytes fill the state.
    const unsigned long long seed = static_cast<unsigned long long>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(list);
    memcpy(state, &seed, sizeof state < sizeof seed ? sizeof state : sizeof seed);
    // Makes 2 * count swaps of random pairs. count must be above zero, because it is the divisor
    // below.
    for (int i = 0; i < 2 * count; ++i) {
        const int a = static_cast<int>(nrand48(state) % count);
        const int b = static_cast<int>(nrand48(state) % count);
        T t = list[a];
        list[a] = list[b];
        list[b] = t;
    }
}

template <typename T>
T* allocRecords(int count) {
    // The records come from malloc because they are released with free, both here and by callers
    // of the list functions. Zeroing them leaves unset fields, such as the padding in sockaddr_in,
    // at 0.
    T* list = static_cast<T*>(malloc(sizeof(T) * static_cast<size_t>(count)));
    if (list) memset(list, 0, sizeof(T) * static_cast<size_t>(count));
    return list;
}

// A wide host as ASCII/UTF-8 in n + 1 bytes, as the resolvers take it; false when it does not fit.
bool narrowHost(const wchar_t* host, std::vector<char>& out) {
    const size_t n = PlatformCore::wcslen(host);
    if (n == 0 || n > 65535) return false;
    // There is one byte per wide character plus the terminator, which suits ASCII names. A
    // six-character host with one two-byte letter needs 8 bytes and has 7.
    out.assign(n + 1, 0);
    return wcsrtocsr(out.data(), host, static_cast<unsigned>(n + 1)) != 0;
}

// Aborted is kept apart from Failed so that an aborted IPv6 attempt does not go on to IPv4.
enum class Attempt { Connected, Failed, Aborted };

// Publishes fd in the abort slot; false when the connect was aborted already.
bool publish(int* slot, int fd) {
    // A null slot means the connect cannot be aborted. Otherwise the slot must hold -1 when no
    // attempt is running, since the exchange succeeds only from that value.
    if (!slot) return true;
    int expected = -1;
    return __atomic_compare_exchange_n(slot, &expected, fd, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}
// Takes fd back out of the slot; false when an aborting thread took it first (it closes it).
bool reclaim(int* slot, int fd) {
    // This exchange and the one in AbortConnect compete for the descriptor and just one of them
    // gets it, so it is closed once. A second close could hit a number already reused for another
    // socket.
    if (!slot) return true;
    int expected = fd;
    return __atomic_compare_exchange_n(slot, &expected, -1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// One connect attempt per record, in order. Returns the connected descriptor or -1.
Attempt connectRecords(int family, const sockaddr* records, size_t recordSize, int count, const wchar_t* host,
                       int port, int timeoutSec, bool lingerAndNoDelay, int* slot, int* fdOut) {
    *fdOut = -1;
    // Records are stepped through by byte size, as the IPv4 and IPv6 structures differ in length.
    const unsigned char* base = reinterpret_cast<const unsigned char*>(records);
    for (int i = 0; i < count; ++i) {
        const sockaddr* address = reinterpret_cast<const sockaddr*>(base + recordSize * static_cast<size_t>(i));
        int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        // Ends the whole list and not just this record: creating the socket depends on the family,
        // not on the address.
        if (fd < 0) {
            Log(1, 0, 2,
                family == AF_INET ? L"[%s] TCP Failed to create IPv4 socket %d - %d\n"
                                  : L"[%s] TCP Failed to create IPv6 socket %d - %d\n",
                host, port, errno);
            return Attempt::Failed;
        }
        // The aborting thread never saw this descriptor, so it has to be closed here.
        if (!publish(slot, fd)) {
            CloseSocket(&fd);
            return Attempt::Aborted;
        }
        if (family == AF_INET) {
            char text[17] = {0};
            if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text))
                Trace(L"Connecting to %S\n", text);
        } else {
            Trace(L"Connecting to %s\n",
                  GetIPAsString(reinterpret_cast<const unsigned char*>(
                                    &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr),
                                AF_INET6, 0)
                      .GetString());
        }
        // Each record gets the full time-out: three silent addresses at 10 seconds can take about
        // 30. The record size is also the address length.
        const int rc = timedconnect(fd, address, static_cast<socklen_t>(recordSize), timeoutSec);
        // Saved at once, because the calls that follow may change errno.
        const int error = errno;
        // Must come before any other use of fd. After a false result the number may already belong
        // to something else.
        if (!reclaim(slot, fd)) return Attempt::Aborted;  // the aborting thread closed it
        // From here on the slot is back at -1, so an abort no longer reaches this socket.
        if (rc == 0) {
            Trace(L"Connected to %s:%d\n", host, port);
            SetSocketKeepAlive(fd, kKeepAliveIdleSec, kKeepAliveIntervalSec, kKeepAliveProbes);
            if (lingerAndNoDelay) {
                SetSocketLinger(fd, true, 3);
                SetSocketNoDelay(fd, true);
            }
            *fdOut = fd;
            return Attempt::Connected;
        }
        Trace(L"Failed: to connect to %s:%d (%d)\n", host, port, error);
        CloseSocket(&fd);
        // Restored after the trace and the close, so that after the last record the caller finds
        // the reason of the last failure in errno.
        errno = error;
    }
    return Attempt::Failed;
}

// Resolves first, then connects. An abort during the lookup is noticed only when the first socket
// is published. With allAddresses false one address is tried and shuffle has no effect.
Attempt connectIPv4(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                    bool lingerAndNoDelay, int* slot, int* fdOut) {
    *fdOut = -1;
    sockaddr_in one;
    sockaddr_in* list = nullptr;
    int count = 0;
    if (allAddresses) {
        if (!GetSockAddrsIPV4(host, port, &list, count, shuffle)) return Attempt::Failed;
    } else {
        if (!FillSockAddrIPV4(one, host, port)) return Attempt::Failed;
        count = 1;
    }
    // list stays null in the single-address case, so the record on the stack is used, and the free
    // below does nothing.
    const Attempt a = connectRecords(AF_INET, reinterpret_cast<const sockaddr*>(list ? list : &one), sizeof one, count,
                                     host, port, timeoutSec, lingerAndNoDelay, slot, fdOut);
    free(list);
    return a;
}

// Works as connectIPv4 does, but with the longer IPv6 record as the step size and address length.
Attempt connectIPv6(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                    bool lingerAndNoDelay, int* slot, int* fdOut) {
    *fdOut = -1;
    sockaddr_in6 one;
    sockaddr_in6* list = nullptr;
    int count = 0;
    if (allAddresses) {
        if (!GetSockAddrsIPV6(host, port, &list, count, shuffle)) return Attempt::Failed;
    } else {
        if (!FillSockAddrIPV6(one, host, port)) return Attempt::Failed;
        count = 1;
    }
    const Attempt a = connectRecords(AF_INET6, reinterpret_cast<const sockaddr*>(list ? list : &one), sizeof one,
                                     count, host, port, timeoutSec, lingerAndNoDelay, slot, fdOut);
    free(list);
    return a;
}

// Keeps the low 16 bits, as the casts before htons do: 65616 becomes "80" in both places.
void portText(int port, char (&out)[16]) { snprintf(out, sizeof out, "%d", port & 0xFFFF); }

}  // namespace

void AbortConnect(int* slot) {
    if (!slot) return;
    // Swapping in the marker and taking the old value is one step, so the connecting thread cannot
    // reclaim the descriptor in between. The marker stays, and publish refuses further attempts
    // until the slot is set back to -1.
    int running = __atomic_exchange_n(slot, kConnectAborted, __ATOMIC_SEQ_CST);
    if (running >= 0) CloseSocket(&running);
}

// These two calls bracket a step on a descriptor. After PublishConnectStep gives true, call
// EndConnectStep before closing fd; if that gives false, the aborting thread has taken it.
bool PublishConnectStep(int* slot, int fd) { return publish(slot, fd); }
bool EndConnectStep(int* slot, int fd) { return reclaim(slot, fd); }

int timedconnect(int fd, const sockaddr* address, socklen_t length, int timeoutSec) {
    const int flags = fcntl(fd, F_GETFL);
    // When the descriptor cannot be made non-blocking, a plain connect is made and timeoutSec does
    // not apply.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return connect(fd, address, length);

    if (connect(fd, address, length) != 0) {
        // EINPROGRESS means the handshake is under way; any other error is final and is left in
        // errno.
        if (errno != EINPROGRESS) return -1;
        const int ready = PlatformCore::WaitForSocket(fd, POLLOUT, PlatformCore::SecondsToWaitMs(timeoutSec));
        if (ready < 0) return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Any pending error counts as refused, as callers have always been told.
        int pending = -1;
        socklen_t size = sizeof pending;
        // A socket becomes writable when the connect fails as well, so SO_ERROR decides. pending
        // starts at -1, which cannot be mistaken for success.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
            errno = ECONNREFUSED;
            return -1;
        }
    }
    // The descriptor is blocking after success, even if it was non-blocking on entry. After a
    // failed wait it stays non-blocking, which does no harm in connectRecords because it closes
    // the socket.
    const int now = fcntl(fd, F_GETFL);
    if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0) return -1;
    return 0;
}

bool FillSockAddrIPV4A(sockaddr_in& out, const char* host, int port) {
    memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    if (!host || !*host) return false;
    const in_addr_t literal = ::inet_addr(host);
    if (literal != INADDR_NONE) {
        out.sin_addr.s_addr = literal;
        return true;
    }
    AddrInfo found(host, nullptr, AF_INET);
    if (!found.get()) {
        Trace(L"Unable to resolve server: %S\n", host);
        return false;
    }
    // Only the address of the first answer is taken. The lookup had no service, so the port set
    // above is kept.
    out.sin_addr = reinterpret_cast<const sockaddr_in*>(found.get()->ai_addr)->sin_addr;
    return true;
}

bool FillSockAddrIPV6A(sockaddr_in6& out, const char* host, int port) {
    memset(&out, 0, sizeof out);
    if (!host || !*host) return false;
    const CStringT<wchar_t, char> wide(host);
    if (IsValidIP(wide, 1)) {
        sockaddr_storage storage;
        if (!GetIPFromString(wide, storage)) return false;
        // Replaces the whole record, so the port has to be set after it.
        memcpy(&out, &storage, sizeof out);
        out.sin6_port = htons(static_cast<uint16_t>(port));
        return true;
    }
    char service[16];
    portText(port, service);
    AddrInfo found(host, service, AF_INET6);
    if (!found.get()) {
        Trace(L"Unable to resolve server: %S\n", host);
        return false;
    }
    // Copies no more than either side holds. Taking the full record, not just the address, keeps
    // the scope id that link-local addresses need.
    const socklen_t n = found.get()->ai_addrlen < sizeof out ? found.get()->ai_addrlen : sizeof out;
    memcpy(&out, found.get()->ai_addr, n);
    out.sin6_port = htons(static_cast<uint16_t>(port));
    return true;
}

bool FillSockAddrIPV4(sockaddr_in& out, const wchar_t* host, int port) {
    std::vector<char> utf8;
    // On this failure out has not been touched, whereas later failures leave it at least zeroed.
    if (!narrowHost(host, utf8)) return false;
    return FillSockAddrIPV4A(out, utf8.data(), port);
}

bool FillSockAddrIPV6(sockaddr_in6& out, const wchar_t* host, int port) {
    std::vector<char> utf8;
    if (!narrowHost(host, utf8)) return false;
    return FillSockAddrIPV6A(out, utf8.data(), port);
}

// On true the caller owns *list and releases it with free. On false it is null with count 0,
// unless list itself was null.
bool GetSockAddrsIPV4(const wchar_t* host, int port, sockaddr_in** list, int& count, bool shuffle) {
    if (!list) return false;
    *list = nullptr;
    count = 0;
    const CStringT<char, wchar_t> utf8(host);
    if (utf8.IsEmpty()) return false;
    const in_addr_t literal = ::inet_addr(utf8.GetString());
    if (literal != INADDR_NONE) {
        sockaddr_in* one = allocRecords<sockaddr_in>(1);
        if (!one) return false;
        one->sin_family = AF_INET;
        one->sin_port = htons(static_cast<uint16_t>(port));
        one->sin_addr.s_addr = literal;
        *list = one;
        count = 1;
        return true;
    }
    AddrInfo found(utf8.GetString(), nullptr, AF_INET);
    int n = 0;
    // Counts first so the array can be allocated in one piece. The filling loop below must apply
    // the same family test, or i could run past n.
    for (const addrinfo* a = found.get(); a; a = a->ai_next)
        if (a->ai_family == AF_INET) ++n;
    // Covers a failed lookup as well as an answer without IPv4 addresses.
    if (n == 0) {
        Trace(L"Unable to resolve server: %s\n", host);
        return false;
    }
    sockaddr_in* records = allocRecords<sockaddr_in>(n);
    if (!records) return false;
    int i = 0;
    for (const addrinfo* a = found.get(); a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        records[i].sin_family = AF_INET;
        records[i].sin_port = htons(static_cast<uint16_t>(port));
        records[i].sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
        ++i;
    }
    if (shuffle) shuffleRecords(records, n);
    *list = records;
    count = n;
    return true;
}

// Ownership and results are as in GetSockAddrsIPV4, but whole records are copied, so each keeps
// its scope id.
bool GetSockAddrsIPV6(const wchar_t* host, int port, sockaddr_in6** list, int& count, bool shuffle) {
    if (!list) return false;
    *list = nullptr;
    count = 0;
    if (!host || !*host) return false;
    if (IsValidIP(host, 1)) {
        sockaddr_storage storage;
        if (!GetIPFromString(host, storage)) return false;
        sockaddr_in6* one = allocRecords<sockaddr_in6>(1);
        if (!one) return false;
        memcpy(one, &storage, sizeof *one);
        one->sin6_port = htons(static_cast<uint16_t>(port));
        *list = one;
        count = 1;
        return true;
    }
    const CStringT<char, wchar_t> utf8(host);
    char service[16];
    portText(port, service);
    AddrInfo found(utf8.IsEmpty() ? nullptr : utf8.GetString(), service, AF_INET6);
    int n = 0;
    for (const addrinfo* a = found.get(); a; a = a->ai_next)
        if (a->ai_family == AF_INET6) ++n;
    // With a null host the resolver answers for the local machine. The test for empty text
    // discards that answer, so a host that could not be converted never turns into a loopback
    // connect.
    if (utf8.IsEmpty() || n == 0) {
        Trace(L"Unable to resolve server: %s\n", host);
        return false;
    }
    sockaddr_in6* records = allocRecords<sockaddr_in6>(n);
    if (!records) return false;
    int i = 0;
    for (const addrinfo* a = found.get(); a; a = a->ai_next) {
        if (a->ai_family != AF_INET6) continue;
        const size_t size = a->ai_addrlen < sizeof records[i] ? a->ai_addrlen : sizeof records[i];
        memcpy(&records[i], a->ai_addr, size);
        records[i].sin6_port = htons(static_cast<uint16_t>(port));
        ++i;
    }
    if (shuffle) shuffleRecords(records, n);
    *list = records;
    count = n;
    return true;
}

// Returns the first IPv4 answer in network byte order. 0xFFFFFFFF stands for failure and cannot be
// told from 255.255.255.255.
uint32_t ResolveIPV4(const CStringT<wchar_t, char>& host) {
    const CStringT<char, wchar_t> utf8 = ConvertStringToUTF8(host, 0);
    if (utf8.IsEmpty()) return 0xFFFFFFFFu;
    AddrInfo found(utf8.GetString(), nullptr, AF_INET);
    for (const addrinfo* a = found.get(); a; a = a->ai_next)
        if (a->ai_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    return 0xFFFFFFFFu;
}

bool ResolveIPs(const wchar_t* host, CStringT<wchar_t, char>& out, int family, const wchar_t* separator) {
    const CStringT<char, wchar_t> utf8(host);
    if (utf8.IsEmpty()) return false;
    AddrInfo found(utf8.GetString(), nullptr, AF_UNSPEC);
    bool appended = false;
    for (const addrinfo* a = found.get(); a; a = a->ai_next) {
        // 1 keeps only IPv6 and 0 drops it; other values let both families through.
        if (family == 1 && a->ai_family != AF_INET6) continue;
        if (family == 0 && a->ai_family == AF_INET6) continue;
        char text[100] = {0};
        // An address that cannot be written as text is skipped. The result is true once at least
        // one was appended.
        if (!QelInetntop(a->ai_addr, a->ai_addrlen, text, sizeof text)) continue;
        if (!out.IsEmpty() && separator && *separator) out += separator;
        out += CStringT<wchar_t, char>(text);
        appended = true;
    }
    return appended;
}

// descriptorOut is the abort slot, not a result: it must hold -1 on entry, carries the socket
// during an attempt and is -1 again on success. The connected socket is the return value, and -1
// covers failure and abort alike.
int ConnectIPV4TCPSocket(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                         bool lingerAndNoDelay, int* descriptorOut) {
    int fd;
    connectIPv4(host, port, timeoutSec, allAddresses, shuffle, lingerAndNoDelay, descriptorOut, &fd);
    return fd;
}

int ConnectIPV6TCPSocket(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                         bool lingerAndNoDelay, int* descriptorOut) {
    int fd;
    connectIPv6(host, port, timeoutSec, allAddresses, shuffle, lingerAndNoDelay, descriptorOut, &fd);
    return fd;
}

// family 0 is IPv4, 1 is IPv6, and 2 tries IPv6 first and then IPv4. With 2 the time-outs of both
// rounds can add up.
int ConnectTCPSocket(const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                     bool lingerAndNoDelay, int* descriptorOut, int family) {
    int fd = -1;
    switch (family) {
        case 0:
            connectIPv4(host, port, timeoutSec, allAddresses, shuffle, lingerAndNoDelay, descriptorOut, &fd);
            return fd;
        case 1:
            connectIPv6(host, port, timeoutSec, allAddresses, shuffle, lingerAndNoDelay, descriptorOut, &fd);
            return fd;
        case 2:
            // An IPv4 literal has nothing to gain from the IPv6 round and goes straight to IPv4.
            if (!IsValidIPv4(host)) {
                const Attempt a =
                    connectIPv6(host, port, timeoutSec, allAddresses, shuffle, lingerAndNoDelay, descriptorOut, &fd);
                // Returns the socket when connected and -1 when aborted. Only a real failure, a
                // host without IPv6 addresses included, moves on to IPv4.
                if (a != Attempt::Failed) return fd;
            }
            connectIPv4(host, port, timeoutSec, allAddresses, shuffle, lingerAndNoDelay, descriptorOut, &fd);
            return fd;
        // An unknown family makes no attempt and leaves the slot alone.
        default:
            return -1;
    }
}
