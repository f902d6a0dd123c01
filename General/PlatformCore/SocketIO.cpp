// Reads, writes, closing, options, address queries, fd_set helpers, socket pairs.
#include "General/PlatformCore/Sockets.h"

#include "General/PlatformCore/IPAddress.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/SocketWait.h"
#include "General/PlatformCore/Win32Compat.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
// OpenSSL writes to its sockets without MSG_NOSIGNAL: a peer that resets must not end the process.
[[maybe_unused]] const int g_socketsInitialised = InitSockets();
}  // namespace

// The flag is set only once sigaction has succeeded, so a failed call can be repeated and later
// calls return 0 at once. Two threads that both find it false merely install the same SIG_IGN
// twice. An ignored signal stays ignored across exec, so programs started from this process
// inherit the setting.
int InitSockets() {
    static std::atomic<bool> done{false};
    if (done.load()) return 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    const int rc = sigaction(SIGPIPE, &action, nullptr);
    if (rc == 0) done.store(true);
    return rc;
}

// Loops because recv may deliver less than asked: with len 10, a first recv of 4 moves at on by 4
// and leaves 6 for the next round. The time-out starts afresh each round, so the whole call may
// last longer than timeoutSec. After a false return the buffer may hold part of the data, with no
// count of it.
bool SocketRead(int fd, void* buffer, int len, int timeoutSec, int flags) {
    // The end of the stream sets no errno, so a leftover ETIME from earlier could pass for a
    // time-out of this call.
    errno = 0;
    if (fd == -1) {
        Trace(L"Failed: to read from an invalid socket\n");
        return false;
    }
    if (len <= 0) return true;
    char* at = static_cast<char*>(buffer);
    int left = len;
    while (left > 0) {
        // Without a time-out here the wait is left to recv, so the descriptor's blocking mode and
        // its SO_RCVTIMEO decide how long it lasts.
        if (timeoutSec > 0) {
            const int ready = PlatformCore::WaitForSocket(fd, POLLIN, PlatformCore::SecondsToWaitMs(timeoutSec));
            if (ready < 0) {
                Trace(L"Failed: to select socket read (%d)\n", errno);
                return false;
            }
            if (ready == 0) {
                errno = ETIME;
                return false;
            }
        }
        const ssize_t n = recv(fd, at, static_cast<size_t>(left), flags);
        if (n < 0) {
            if (errno == EINTR) continue;
            Trace(L"Failed: to read from socket (%d)\n", errno);
            return false;
        }
        // left is above 0 here, so on a stream a result of 0 means the peer has ended its side,
        // not that nothing was asked for.
        if (n == 0) {
            Trace(L"Failed: to read from socket closed by peer\n");
            return false;
        }
        at += n;
        left -= static_cast<int>(n);
    }
    return true;
}

// send may accept only part of the data, hence the loop. A false return can follow a partial send,
// so repeating the whole buffer on the same stream could send its first bytes twice.
bool SocketWrite(int fd, const void* data, int len) {
    if (fd == -1) {
        Trace(L"Failed: to write to an invalid socket\n");
        return false;
    }
    const char* at = static_cast<const char*>(data);
    int left = len;
    while (left > 0) {
        const ssize_t n = send(fd, at, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Trace(L"Failed: to write to socket (%d)\n", errno);
            return false;
        }
        at += n;
        left -= static_cast<int>(n);
    }
    return true;
}

void CloseSocket(int* fd) {
    if (!fd) return;
    // The exchange picks one winner: of two threads closing the same slot, one gets the number and
    // the other gets -1 and leaves. A plain read and write could let both close it, the second
    // perhaps hitting a number already reused.
    int mine = __atomic_exchange_n(fd, -1, __ATOMIC_SEQ_CST);
    if (mine == -1) return;
    // shutdown acts on the connection itself, so it also wakes a thread blocked in recv and ends
    // copies made by dup; close alone just gives up this number.
    shutdown(mine, SHUT_RDWR);
    closesocket(mine);
}

bool GetLocalSocketInfo(int fd, sockaddr_storage* out) {
    if (!out) return false;
    memset(out, 0, sizeof *out);
    socklen_t size = sizeof *out;
    return getsockname(fd, reinterpret_cast<sockaddr*>(out), &size) == 0;
}

bool GetPeerSocketInfo(int fd, sockaddr_storage* out) {
    if (!out) return false;
    memset(out, 0, sizeof *out);
    socklen_t size = sizeof *out;
    return getpeername(fd, reinterpret_cast<sockaddr*>(out), &size) == 0;
}

bool IsLocalConnection(const sockaddr_storage* address) {
    return address && IsLoopBackIP(GetIPAsString(*address, 0));
}

bool IsLocalConnection(int fd) {
    sockaddr_storage peer;
    return GetPeerSocketInfo(fd, &peer) && IsLocalConnection(&peer);
}

namespace {
// For both socket options a value of 0 seconds means no time limit, not an immediate return.
int setTimeout(int fd, int option, int seconds) {
    struct timeval tv = {seconds, 0};
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}
}  // namespace

int SetSockSndBuffer(int fd, int bytes) { return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }
int SetSockRcvBuffer(int fd, int bytes) { return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
int SetSockSndTimeout(int fd, int seconds) { return setTimeout(fd, SO_SNDTIMEO, seconds); }
int SetSockRcvTimeout(int fd, int seconds) { return setTimeout(fd, SO_RCVTIMEO, seconds); }

int SetSocketNoDelay(int fd, bool on) {
    const int value = on ? 1 : 0;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

// Stops at the first option that fails and returns its result, while those set before it stay in
// force. With 30, 10 and 3, a vanished peer on an idle connection is noticed after about 30 + 3 *
// 10 = 60 seconds.
int SetSocketKeepAlive(int fd, int idleSec, int intervalSec, int probes) {
    const int on = 1;
    int rc = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (rc == 0 && idleSec > 0) rc = setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSec, sizeof idleSec);
    if (rc == 0 && intervalSec > 0) rc = setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSec, sizeof intervalSec);
    if (rc == 0 && probes > 0) rc = setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    return rc;
}

int SetSocketLinger(int fd, bool on, int seconds) {
    struct linger l;
    l.l_onoff = on ? 1 : 0;
    // 65537 becomes 1 and 65536 becomes 0; with lingering on, 0 makes close drop unsent data and
    // reset the connection.
    l.l_linger = seconds & 0xFFFF;
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void FD_NDESC_ZERO(int* highest, fd_set* set) {
    if (set) FD_ZERO(set);
    if (highest) *highest = -1;
}

void FD_NDESC_SET(int* highest, int fd, fd_set* set) {
    // FD_SET does not check its range: a larger number would write past the end of the set.
    if (!set || fd < 0 || fd >= FD_SETSIZE) return;
    FD_SET(fd, set);
    // select wants the highest descriptor plus one: adding 5 and then 3 leaves 6.
    if (highest && *highest < fd + 1) *highest = fd + 1;
}

bool FD_QEL_ISSET(int fd, const fd_set* set) { return set && fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set); }

void InitSocketPair(int* pair) {
    if (!pair) return;
    pair[0] = pair[1] = -1;
}

// Linux leaves the array as it was on failure, so a pair prepared with InitSocketPair can go to
// CloseSocketPair either way.
bool CreateSocketPair(int* pair) { return pair && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0; }

void CloseSocketPair(int* pair) {
    if (!pair) return;
    CloseSocket(&pair[0]);
    CloseSocket(&pair[1]);
}

namespace {
bool querySocket(int fd, bool peer, sockaddr_storage* out) {
    return peer ? GetPeerSocketInfo(fd, out) : GetLocalSocketInfo(fd, out);
}
}  // namespace

uint32_t GetSocketIpDWord(int fd, bool peer) {
    sockaddr_storage address;
    if (fd == -1 || !querySocket(fd, peer, &address)) return 0;
    uint32_t word;
    memcpy(&word, reinterpret_cast<const unsigned char*>(&address) + offsetof(sockaddr_in, sin_addr), sizeof word);
    return word;
}

CStringT<wchar_t, char> GetSocketIp(int fd, bool peer, int* family) {
    sockaddr_storage address;
    if (fd == -1 || !querySocket(fd, peer, &address)) return CStringT<wchar_t, char>();
    if (family) *family = address.ss_family;
    return GetIPAsString(address, 0);
}

int GetSocketPort(int fd, bool peer) {
    sockaddr_storage address;
    if (fd == -1 || !querySocket(fd, peer, &address)) return 0;
    return GetPortFromSockAddr(address);
}

int GetSocketINetFamily(int fd) {
    sockaddr_storage address;
    if (fd == -1 || !GetLocalSocketInfo(fd, &address)) return 0;
    return static_cast<int16_t>(address.ss_family);
}
