#pragma once
// A scripted server on a real loopback connection, for the driver's tests: it listens on
// 127.0.0.1 or ::1 at a port of the system's choosing, accepts one client, writes its script, then
// reads what the client sends until the client closes, the reader says it has seen enough, or
// 20 s passed; then it closes. The reader runs on the server's thread; without one what the client
// sends is read and dropped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace qeltest {

class LoopbackServer {
public:
    using Bytes = std::vector<uint8_t>;
    // Called after each read with what arrived and was not taken yet; it erases what it handled
    // (a partial PDU stays for the next call). True ends the connection.
    using Reader = std::function<bool(Bytes& pending)>;

    LoopbackServer(Bytes script, Reader reader = nullptr, bool ipv6 = false);
    ~LoopbackServer();
    // Waits for the connection to end (at once when it has); the destructor does too.
    void finish();
    int port() const { return m_port; }
    bool listening() const { return m_listener >= 0 && m_port != 0; }
    bool accepted() const { return m_accepted; }

private:
    void Serve();

    Bytes m_script;
    Reader m_reader;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_accepted{false};
    std::thread m_thread;
};

}  // namespace qeltest
