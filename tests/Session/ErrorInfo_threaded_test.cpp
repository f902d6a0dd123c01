// The first failure of a connection wins even when several threads fail at once: the receive thread,
// event loops and platform threads aborting all race for the one error-info word.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "Session/SessionFakes.h"

TEST(ErrorInfoThreads, ExactlyOneConcurrentFailureIsRecorded) {
    const unsigned kThreads = 6;
    for (int round = 0; round < 20; ++round) {
        qeltest::FakeSocket socket;
        RDP::CRdpConnecter connecter(socket);
        connecter.setErrorInfo(0);  // a connection runs
        std::atomic<unsigned> ready{0};
        std::atomic<unsigned> winners{0};
        std::atomic<unsigned> winner{0};
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                const unsigned code = 0x10002 + t;
                if (t % 2) {
                    // An abort records through the same rule and closes the transport.
                    const unsigned before = connecter.getErrorInfo();
                    connecter.AbortConnection(code);
                    if (before == 0 && connecter.getErrorInfo() == code) {
                        ++winners;
                        winner = code;
                    }
                } else if (connecter.setErrorInfoEx(code)) {
                    ++winners;
                    winner = code;
                }
                (void)connecter.getStatus();
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1u);
        EXPECT_EQ(connecter.getErrorInfo(), winner.load());
        EXPECT_FALSE(socket.IsConnected());
    }
}
