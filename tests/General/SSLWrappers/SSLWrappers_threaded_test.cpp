// One TLS connection used by a reader and a writer at once, and closed from a third thread.
#include "General/SSLWrappers/SSLWrappers.h"

#include "General/SSLWrappers/CQ9SSLSocket.h"
#include "General/SSLWrappers/SSLInitialize.h"
#include "General/SSLWrappers/TlsPeer_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <openssl/err.h>
#include <thread>
#include <vector>

namespace {

// One run moves 300 * 1000 = 300,000 bytes each way, many TLS records in both directions, so reads
// and writes on the one connection overlap for a while instead of passing by each other.
constexpr int kMessages = 300;
constexpr int kMessageSize = 1000;

// The byte depends on its position in the whole stream. i * 13 alone repeats every 256 bytes, so a
// misplaced block could go unnoticed; i >> 9 changes the pattern every 512. Position 0 gives 0,
// and position 512 gives 0 ^ 1 = 1.
char expectedByte(size_t i) { return static_cast<char>((i * 13) ^ (i >> 9)); }

class TlsThreadedTest : public ::testing::Test {
protected:
    void SetUp() override {
        SSLLibrary_Initialize();
        identity = NewServerIdentity();
        client = SSL_InitializeClient(QEL_SSLMETHOD_DEFAULT, nullptr, nullptr, nullptr, 0);
        // Counted last, after the library, identity and client context have opened whatever they
        // keep, so that a later difference comes from the test's own connection.
        baseline = OpenDescriptorCount();
    }
    void TearDown() override {
        SSL_UnInitialize(&client);
        ERR_clear_error();
    }

    // A writer thread sends numbered bytes while this thread reads the echo back.
    void readWhileWriting(_SSLSOCKETINFO* record) {
        // Stays false when a write fails. The writer only returns, and the failure is reported on
        // the test's thread after the join.
        std::atomic<bool> written{false};
        std::thread writer([&] {
            std::vector<char> message(kMessageSize);
            for (int m = 0; m < kMessages; ++m) {
                for (int i = 0; i < kMessageSize; ++i) message[i] = expectedByte(static_cast<size_t>(m) * kMessageSize + i);
                if (!SSL_SocketWrite(record, message.data(), kMessageSize)) return;
            }
            written = true;
        });
        // 777 does not divide 1000, so reads straddle message boundaries. The last of them asks
        // for the remainder only: 300,000 - 386 * 777 = 78 bytes.
        std::vector<char> chunk(777);
        size_t received = 0, wrong = 0;
        const size_t total = static_cast<size_t>(kMessages) * kMessageSize;
        while (received < total) {
            const int want = static_cast<int>(std::min(chunk.size(), total - received));
            if (!SSL_SocketRead(record, chunk.data(), want)) break;
            for (int i = 0; i < want; ++i)
                if (chunk[i] != expectedByte(received + i)) ++wrong;
            received += static_cast<size_t>(want);
        }
        // The writer uses this function's locals by reference, so it has to end before they go out
        // of scope, also when reading stopped early.
        writer.join();
        EXPECT_TRUE(written);
        EXPECT_EQ(total, received);
        EXPECT_EQ(0u, wrong);
    }

    ServerIdentity identity;
    void* client = nullptr;
    int baseline = 0;
};

TEST_F(TlsThreadedTest, ReaderAndWriterShareOneConnection) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    _SSLSOCKETINFO* record = SSL_Connect(client, L"127.0.0.1", peer.port(), 0, 5, true, false, nullptr);
    ASSERT_NE(nullptr, record);
    readWhileWriting(record);
    // Closing comes before peer.join(), because EchoSession leaves its loop only when its read
    // ends. The descriptors are counted after the join, once the server thread has closed its own.
    SSL_CloseSocket(&record);
    SSL_FreeStructs(&record);
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount());
}

TEST_F(TlsThreadedTest, ReaderAndWriterShareAConnectionInsideAnother) {
    const ServerIdentity inner = NewServerIdentity();
    TwoLayerLog log;
    SSL_CTX* outerCtx = identity.context.get();
    SSL_CTX* innerCtx = inner.context.get();
    LoopbackServer peer([&](int fd) { TwoLayerEchoSession(fd, outerCtx, innerCtx, &log); });
    _SSLSOCKETINFO* outer = SSL_Connect(client, L"127.0.0.1", peer.port(), 0, 5, true, false, nullptr);
    ASSERT_NE(nullptr, outer);
    _SSLSOCKETINFO* record = SSL_Connect_Cont(client, outer, 5);
    ASSERT_NE(nullptr, record);
    readWhileWriting(record);
    // Only the inner record is closed, yet the log must show both layers ending, inner first. The
    // log has no lock, so it is read after the join.
    SSL_CloseSocket(&record);
    peer.join();
    const std::vector<std::string> orderly = {"inner-close", "outer-close", "eof"};
    EXPECT_EQ(orderly, log.events);
    SSL_FreeStructs(&record);
    EXPECT_EQ(baseline, OpenDescriptorCount());
}

TEST_F(TlsThreadedTest, CloseFromAThirdThreadEndsABlockedRead) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) {  // takes everything, answers nothing
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        char buffer[256];
        if (SSL_accept(ssl) == 1)
            while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
            }
        SSL_free(ssl);
        ERR_clear_error();
    });
    CQ9SSLSocket socket;
    ASSERT_TRUE(socket.Connect(0, L"127.0.0.1", peer.port(), 5, true, false, nullptr));
    // Starts above 0, so the final check fails unless Receive really returned and stored 0 or
    // less.
    std::atomic<int> result{1};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char c;
        reading = true;
        result = socket.Receive(&c, 1, 0);  // nothing will come
    });
    std::thread writer([&] {
        char data[] = "unanswered";
        // Up to 60 sends 5 ms apart last about 300 ms, longer than the 200 ms wait below, so the
        // close also meets a writer still at work.
        for (int i = 0; i < 60 && socket.Send(data, 10) > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (!reading) std::this_thread::yield();
    // The flag is set just before Receive is called. The wait gives the reader time to block
    // inside it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    std::thread closer([&] { socket.Close(); });
    closer.join();
    reader.join();
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LE(result.load(), 0);
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount()) << "the reader closed the descriptor once it left";
}

}  // namespace
