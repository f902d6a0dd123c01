/*
 * Finds the local test servers through an environment variable and connects to them over plain
 * TCP, with time limits so that a silent peer cannot hang a test. PlainLoopbackSocket hands such a
 * connection to the engine; its connected flag tells a close on this side from a network error.
 */
#include "Session/Loopback_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qeltest {

std::map<std::string, int> LoopbackPeers() {
    std::map<std::string, int> peers;
    const char* env = std::getenv("QEL_PEERS");
    std::string list = env ? env : "";
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(at, comma - at);
        const size_t eq = item.find('=');
        // An item without an equals sign is skipped, a repeated name keeps its last port, and a
        // port that is not a number becomes 0.
        if (eq != std::string::npos) peers[item.substr(0, eq)] = std::atoi(item.c_str() + eq + 1);
        at = comma + 1;
    }
    return peers;
}

int ConnectLoopback(int port, int limitSeconds) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval limit{limitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SetProbeLogon(RDP::CRdpConnecter& connecter) {
    RDP::CRdpSettings& settings = connecter.getRdpSettings();
    settings.setUser("probe");
    settings.setServer("127.0.0.1");
    settings.getRdpSecuredSettings().password.setPassword("probe");
    settings.getRdpSecuredSettings().requestedProtocols = 0;
}

PlainLoopbackSocket::PlainLoopbackSocket(int port, int limitSeconds) {
    m_fd = ConnectLoopback(port, limitSeconds);
    m_connected = m_fd >= 0;
}

PlainLoopbackSocket::~PlainLoopbackSocket() {
    if (m_fd >= 0) close(m_fd);
}

int PlainLoopbackSocket::Send(const RdpReader* data, unsigned length) {
    if (!m_connected || !data || !data->has(length)) return -1;
    size_t done = 0;
    while (done < length) {
        // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(m_fd, data->p + done, length - done, MSG_NOSIGNAL);
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(length);
}

int PlainLoopbackSocket::Receive(const RdpBuffer* buffer, unsigned length) {
    if (!m_connected) return 0;  // closed on our side: the end of the stream
    if (!buffer || !buffer->has(length)) return -1;
    const ssize_t n = recv(m_fd, buffer->out_ptr(), length, 0);
    if (n <= 0 && !m_connected) return 0;  // cut short by our own close from another thread
    return n < 0 ? -1 : static_cast<int>(n);
}

int PlainLoopbackSocket::CloseSocket() {
    // The flag must fall before the shutdown, so that a reader woken by it sees the close as the
    // end of the stream. The descriptor stays open until the destructor, so its number cannot be
    // reused under a pending recv.
    m_connected = false;
    if (m_fd >= 0) shutdown(m_fd, SHUT_RDWR);
    return 1;
}

}  // namespace qeltest
