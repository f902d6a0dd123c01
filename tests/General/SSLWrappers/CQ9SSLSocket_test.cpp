// The TLS socket class against in-process peers built on plain OpenSSL.
#include "General/SSLWrappers/CQ9SSLSocket.h"

#include "General/PlatformCore/Sockets.h"
#include "General/SSLWrappers/SSLInitialize.h"
#include "General/PlatformCore/Sockets_helpers.h"
#include "General/SSLWrappers/TlsPeer_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <openssl/err.h>

namespace {

// Each test gets a new server identity. The descriptor count is taken after the library and
// identity are set up, so later differences come from the connections. OpenSSL keeps its error
// queue per thread, and clearing it stops one test's errors from showing up in the next.
class SslSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        SSLLibrary_Initialize();
        identity = NewServerIdentity();
        baseline = OpenDescriptorCount();
    }
    void TearDown() override { ERR_clear_error(); }
    ServerIdentity identity;
    int baseline = 0;
};

TEST_F(SslSocketTest, EmptySocket) {
    CQ9SSLSocket s;
    EXPECT_EQ(-1, static_cast<int>(s));
    EXPECT_FALSE(s.Write("x", 1));
    char c;
    EXPECT_FALSE(s.Read(&c, 1, 0));
    EXPECT_EQ(-1, s.Receive(&c, 1, 0));
    EXPECT_FALSE(s.Pending());
    EXPECT_TRUE(s.IsSSL());
    EXPECT_TRUE(s.GetPeerIp(nullptr).IsEmpty());
    // Closing twice, without ever having connected, must be harmless.
    s.Close();
    s.Close();
}

TEST_F(SslSocketTest, ConnectThenTheFirstReceiveSetsItsTimeOut) {
    SSL_CTX* ctx = identity.context.get();
    // The handler captures a plain pointer; the context stays owned by the fixture's identity,
    // which outlives this local peer.
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    CQ9SSLSocket s;
    ASSERT_TRUE(s.Connect(0, L"127.0.0.1", peer.port(), 5, true, false, nullptr));
    EXPECT_EQ(-1, s.GetCachedTimeout());
    EXPECT_EQ(peer.port(), s.GetPeerPort());
    EXPECT_EQ(AF_INET, s.GetINetFamily());
    EXPECT_STREQ(L"127.0.0.1", s.GetLocalIp(nullptr).GetString());

    // Sets the option behind the socket's back to reveal whether Receive touches it. The cached
    // value is -1 after Connect, so a request for 0 counts as a change and turns 5 into 0. The
    // next read asks for 0 again, matches the cache and leaves the planted 7.
    SetSockRcvTimeout(s, 5);
    char data[] = "0123456789";
    ASSERT_EQ(10, s.Send(data, 10));
    char buffer[4];
    ASSERT_EQ(4, s.Receive(buffer, 4, 0));
    EXPECT_EQ(0, ReceiveTimeoutSeconds(s));
    EXPECT_TRUE(s.Pending()) << "the rest of the record waits decrypted";
    SetSockRcvTimeout(s, 7);
    ASSERT_TRUE(s.Read(buffer, 4, 0));
    EXPECT_EQ(7, ReceiveTimeoutSeconds(s)) << "an equal value sets nothing";
    EXPECT_EQ(0, memcmp(buffer, "4567", 4));

    // A second Connect closes and frees the first connection.
    LoopbackServer second([ctx](int fd) { EchoSession(fd, ctx); });
    ASSERT_TRUE(s.Connect(0, L"127.0.0.1", second.port(), 5, true, false, nullptr));
    // The first peer must finish before the count, or its descriptor might still be open and be
    // counted.
    peer.join();
    EXPECT_EQ(baseline + 2, OpenDescriptorCount()) << "both ends of the second connection";
    s.Close();
    s.Close();
    EXPECT_EQ(-1, static_cast<int>(s));
    second.join();
}

TEST_F(SslSocketTest, SocketAroundANewConnectionLeavesTheTimeOutAlone) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    void* client = SSL_InitializeClient(QEL_SSLMETHOD_DEFAULT, nullptr, nullptr, nullptr, 0);
    _SSLSOCKETINFO* record = SSL_Connect_Cont(client, ConnectLoopback(peer.port()), 5);
    // The client context is released while the connection is still needed; the record has to work
    // without the caller's handle.
    SSL_UnInitialize(&client);
    ASSERT_NE(nullptr, record);
    CQ9SSLSocket s(record);
    SetSockRcvTimeout(s, 5);
    char data[] = "ab";
    ASSERT_TRUE(s.Write(data, 2));
    char buffer[2];
    ASSERT_EQ(2, s.Receive(buffer, 2, 0));
    // Unlike after Connect, a socket built around a record doesn't apply the time-out of 0 on its
    // first Receive, so the planted 5 stays.
    EXPECT_EQ(5, ReceiveTimeoutSeconds(s));
}

TEST_F(SslSocketTest, ShortDataThenCloseFailsTheRead) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            SSL_write(ssl, "abcd", 4);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    });
    CQ9SSLSocket s;
    ASSERT_TRUE(s.Connect(2, L"127.0.0.1", peer.port(), 5, true, false, nullptr));
    char buffer[10];
    // Read is all or nothing: four of ten bytes followed by a close is a failure, not a short
    // success.
    EXPECT_FALSE(s.Read(buffer, 10, 0));
    s.WaitForClose();
}

TEST_F(SslSocketTest, ShutdownEndsAReadAndCloseStillWorks) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    CQ9SSLSocket s;
    ASSERT_TRUE(s.Connect(0, L"127.0.0.1", peer.port(), 5, true, false, nullptr));
    // Shutdown ends the traffic but not the ownership: Close is still needed to give the
    // descriptor back, as the count at the end confirms.
    EXPECT_EQ(0, s.Shutdown());
    char c;
    EXPECT_LE(s.Receive(&c, 1, 0), 0);
    s.Close();
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount());
}

TEST_F(SslSocketTest, HandOverAndAdopt) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    CQ9SSLSocket lower;
    ASSERT_TRUE(lower.Connect(0, L"127.0.0.1", peer.port(), 5, true, false, nullptr));
    // Releasing moves the record out and leaves lower empty, so just one socket owns the
    // connection at a time. The adopting socket starts with its cached time-out at -1.
    _SSLSOCKETINFO* record = lower.ReleaseSSLInfo();
    EXPECT_EQ(-1, static_cast<int>(lower));
    CQ9SSLSocket upper;
    upper.AdoptConnection(record);
    EXPECT_EQ(-1, upper.GetCachedTimeout());
    ASSERT_TRUE(upper.Write("x", 1));
    char c;
    ASSERT_TRUE(upper.Read(&c, 1, 0));
    EXPECT_EQ('x', c);
}

}  // namespace
