// Aborting a connect from another thread.
#include "General/PlatformCore/Sockets.h"

#include "General/PlatformCore/Sockets_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

// A listener whose accept queue is full: a further connect waits for an answer that never comes.
struct FullListener {
    int fd = -1;
    int port = 0;
    int queued[4] = {-1, -1, -1, -1};
    FullListener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 0);
        socklen_t size = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin_port);
        for (int& q : queued) {
            q = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(q, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        usleep(100000);
    }
    ~FullListener() {
        for (int q : queued) close(q);
        close(fd);
    }
};

TEST(SocketsThreaded, AbortFromAnotherThreadClosesTheAttemptOnce) {
    FullListener full;
    const int before = OpenDescriptorCount();
    int slot = -1;
    std::atomic<int> placeholder{-1};
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        // Wait until the connecting thread has published its attempt.
        for (int i = 0; i < 400 && __atomic_load_n(&slot, __ATOMIC_SEQ_CST) == -1; ++i) usleep(5000);
        usleep(100000);
        CloseSocket(&slot);
        // Take the number that was just freed: a second close by the connecting thread would hit it.
        placeholder = socket(AF_INET, SOCK_DGRAM, 0);
        done = true;
    });
    const long long start = MonotonicMs();
    const int fd = ConnectTCPSocket(L"127.0.0.1", full.port, 20, true, false, true, &slot, 0);
    aborter.join();
    EXPECT_EQ(-1, fd);
    EXPECT_EQ(-1, slot);
    EXPECT_LT(MonotonicMs() - start, 10000) << "the abort ended the wait";
    EXPECT_NE(-1, fcntl(placeholder, F_GETFD)) << "a descriptor was closed twice";
    close(placeholder);
    EXPECT_EQ(before, OpenDescriptorCount());
}

TEST(SocketsThreaded, SlotIsEmptyAfterASuccessfulConnect) {
    LoopbackListener listener;
    int slot = -1;
    int fd = ConnectTCPSocket(L"127.0.0.1", listener.port(), 1, true, false, true, &slot, 0);
    ASSERT_NE(-1, fd);
    EXPECT_EQ(-1, slot) << "a late abort must not close the caller's descriptor";
    CloseSocket(&slot);
    EXPECT_NE(-1, fcntl(fd, F_GETFD));
    CloseSocket(&fd);
}

}  // namespace
