/*
 * Gives the socket tests a loopback listener built with the functions they check, and a port
 * number that was free a moment ago.
 */
#include "General/PlatformCore/Sockets_helpers.h"

#include "General/PlatformCore/Sockets.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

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
    // The socket was bound but never put into listening state, so after this close a connect to
    // the port is refused.
    close(fd);
    return ntohs(a.sin_port);
}
