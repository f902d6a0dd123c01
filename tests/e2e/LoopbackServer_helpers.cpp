/*
 * The constructor does the socket setup on the caller's thread, so the port is known before Serve
 * starts on its own thread. The destructor joins that thread before it closes the listener, which
 * Serve still uses.
 */
#include "LoopbackServer_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qeltest {

LoopbackServer::LoopbackServer(Bytes script, Reader reader, bool ipv6)
    : m_script(std::move(script)), m_reader(std::move(reader)) {
    m_listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (m_listener < 0) return;
    // Zeroed storage leaves the port at 0, so bind picks a free one and getsockname below writes
    // it back here.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
        addr->sin6_family = AF_INET6;
        addr->sin6_addr = in6addr_loopback;
        length = sizeof(*addr);
    } else {
        auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
        addr->sin_family = AF_INET;
        addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(*addr);
    }
    sockaddr* address = reinterpret_cast<sockaddr*>(&storage);
    // On failure no thread starts and the port stays 0, so listening() is false and finish()
    // returns at once.
    if (bind(m_listener, address, length) != 0 || listen(m_listener, 1) != 0 ||
        getsockname(m_listener, address, &length) != 0) {
        close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    m_thread = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    finish();
    if (m_listener >= 0) close(m_listener);
}

void LoopbackServer::finish() {
    // The check lets the destructor follow an explicit finish().
    if (m_thread.joinable()) m_thread.join();
}

void LoopbackServer::Serve() {
    // Bounds the accept, then each recv separately, so arriving data restarts the wait.
    timeval limit{20, 0};
    setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const int fd = accept(m_listener, nullptr, nullptr);
    if (fd < 0) return;
    m_accepted = true;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    for (size_t at = 0; at < m_script.size();) {
        // A send may take only part of the script; MSG_NOSIGNAL turns a closed peer into an error
        // instead of SIGPIPE.
        const ssize_t n = send(fd, m_script.data() + at, m_script.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    Bytes pending;
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        if (!m_reader) continue;
        // Bytes the reader leaves stay in front: a 10-byte PDU arriving as 6 and 4 is seen whole
        // on the second call.
        pending.insert(pending.end(), chunk, chunk + n);
        if (m_reader(pending)) break;
    }
    close(fd);
}

}  // namespace qeltest
