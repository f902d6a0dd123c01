#include "General/PlatformCore/Sockets_helpers.h"

#include "General/PlatformCore/Sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

LoopbackListener::LoopbackListener() {
    int err = -1;
    m_fd = StartIPV4ServerSocket(L"test", 0, &err, &m_port, L"127.0.0.1");
}

LoopbackListener::~LoopbackListener() { CloseSocket(&m_fd); }

int LoopbackListener::accept() {
    sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    peer.ss_family = AF_INET;
    return AcceptIP(m_fd, peer);
}

int UnusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (readdir(dir)) ++n;
    closedir(dir);
    return n;
}

bool AllowDescriptor(int fd) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur > static_cast<rlim_t>(fd)) return true;
    if (limit.rlim_max <= static_cast<rlim_t>(fd)) return false;
    limit.rlim_cur = static_cast<rlim_t>(fd) + 64 < limit.rlim_max ? static_cast<rlim_t>(fd) + 64 : limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

long long MonotonicMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
