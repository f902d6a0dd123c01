/*
 * Turns poll into a wait with a fixed end. WaitForSocket computes a deadline on the monotonic
 * clock and, after each signal, polls again for what remains, so neither signals nor clock changes
 * stretch the wait. The other two functions produce its millisecond argument, from whole seconds
 * or from a socket's own option.
 */
#include "General/PlatformCore/SocketWait.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/socket.h>
#include <sys/time.h>

namespace PlatformCore {

namespace {
long long nowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

int WaitForSocket(int fd, short events, int timeoutMs) {
    const long long deadline = timeoutMs >= 0 ? nowMs() + timeoutMs : 0;
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            const long long left = deadline - nowMs();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int rc = poll(&p, 1, wait);
        if (rc > 0) {
            // poll counts a closed descriptor as ready, so it is turned into an error here.
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return p.revents;
        }
        if (rc == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

int SecondsToWaitMs(int seconds) {
    if (seconds <= 0) return 0;
    if (seconds >= INT_MAX / 1000) return INT_MAX;
    return seconds * 1000;
}

int SocketTimeoutMs(int fd, bool forRead) {
    struct timeval tv = {0, 0};
    socklen_t size = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, forRead ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, &size) != 0) return -1;
    if (tv.tv_sec == 0 && tv.tv_usec == 0) return -1;
    const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    if (ms >= INT_MAX) return INT_MAX;
    // A limit below one millisecond, such as 500 microseconds, becomes 1, because 0 would mean no
    // wait.
    return ms > 0 ? static_cast<int>(ms) : 1;
}

}  // namespace PlatformCore
