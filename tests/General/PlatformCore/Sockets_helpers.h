#pragma once
// Loopback peers for the socket tests.
#include <string>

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
int OpenDescriptorCount();  // entries of /proc/self/fd
// Raises the soft descriptor limit so that numbers above 1023 can be used; false when it cannot.
bool AllowDescriptor(int fd);
long long MonotonicMs();
