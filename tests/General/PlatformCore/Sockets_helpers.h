#pragma once
// Loopback peers and descriptor probes for the socket tests (the inline ones serve the TLS tests
// too).
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <ctime>

// A TCP listener on 127.0.0.1 (ephemeral port) made with the functions under test; closed at
// scope end.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int fd() const { return m_fd; }
    int port() const { return m_port; }
    int accept();  // the next connection, or -1

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 nothing listens on (bound once, then released).
int UnusedLoopbackPort();

// Entries of /proc/self/fd.
inline int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (readdir(dir)) ++n;
    closedir(dir);
    return n;
}

// Raises the soft descriptor limit so that numbers up to fd can be used; false when it cannot.
inline bool AllowDescriptor(int fd) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur > static_cast<rlim_t>(fd)) return true;
    if (limit.rlim_max <= static_cast<rlim_t>(fd)) return false;
    const rlim_t wanted = static_cast<rlim_t>(fd) + 64;
    limit.rlim_cur = wanted < limit.rlim_max ? wanted : limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

inline long long MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The descriptor's SO_RCVTIMEO in whole seconds.
inline int ReceiveTimeoutSeconds(int fd) {
    timeval tv = {0, 0};
    socklen_t size = sizeof tv;
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
    return static_cast<int>(tv.tv_sec);
}
