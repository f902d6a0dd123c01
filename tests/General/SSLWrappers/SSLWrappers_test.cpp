// The TLS wrapper against in-process peers built on plain OpenSSL (127.0.0.1 only).
#include "General/SSLWrappers/SSLWrappers.h"

#include "General/PlatformCore/CQ9Socket.h"
#include "General/PlatformCore/Sockets.h"
#include "General/SSLWrappers/SSLInitialize.h"
#include "General/SSLWrappers/TlsPeer_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The first term alone would repeat every 256 bytes. The second shifts it slowly: index 0 gives 0,
// while index 256 gives 1792 + 1, which is 1 as a byte. Blocks that are swapped or repeated
// therefore show up.
std::vector<char> pattern(size_t n) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(i * 7 + i / 251);
    return v;
}

long long elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// Each test gets a new server identity and client context, plus a descriptor count to compare with
// at its end. Peers run in the same process, so a test must join its peer before comparing;
// otherwise the peer's descriptors could be counted too.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SSLLibrary_Initialize(); }
    void SetUp() override {
        identity = NewServerIdentity();
        client = SSL_InitializeClient(QEL_SSLMETHOD_NO_SSLV3, nullptr, nullptr, nullptr,
                                      SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
        ASSERT_NE(nullptr, client);
        // Counted after the contexts exist, so that anything they opened is part of the baseline.
        baseline = OpenDescriptorCount();
    }
    void TearDown() override {
        SSL_UnInitialize(&client);
        // The error queue belongs to the thread and outlives the test, so leftovers would show up
        // as errors of the next one.
        ERR_clear_error();
    }
    _SSLSOCKETINFO* connectTo(int port, int timeoutSec = 5) {
        return SSL_Connect(client, L"127.0.0.1", port, 0, timeoutSec, true, false, nullptr);
    }

    ServerIdentity identity;
    void* client = nullptr;
    int baseline = 0;
};

TEST_F(TlsTest, HandshakeThenExactReadsAndWrites) {
    // A borrowed pointer is enough for the handler: the identity belongs to the fixture and
    // outlives the local peer.
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    _SSLSOCKETINFO* record = connectTo(peer.port());
    ASSERT_NE(nullptr, record);
    EXPECT_NE(-1, SSL_GetSocket(record));

    // A TLS record holds at most 16384 bytes of plain text, so 40000 bytes need at least three.
    const std::vector<char> data = pattern(40000);  // several records each way
    ASSERT_TRUE(SSL_SocketWrite(record, data.data(), static_cast<int>(data.size())));
    std::vector<char> back(data.size());
    // True means that the full count has arrived, however many records that takes.
    ASSERT_TRUE(SSL_SocketRead(record, back.data(), static_cast<int>(back.size())));
    EXPECT_EQ(data, back);
    EXPECT_EQ(0u, SSL_GetLastError(nullptr)) << "a successful read leaves no error";

    // One record of 100 bytes, read in part: the rest waits decrypted.
    ASSERT_EQ(100, SSL_send(record, data.data(), 100));
    char part[10];
    ASSERT_EQ(10, SSL_recv(record, part, 10));
    // 100 bytes less the 10 just taken. They have already left the socket, so polling the
    // descriptor would not announce them.
    EXPECT_EQ(90, SSL_DataPending(record));
    ASSERT_TRUE(SSL_SocketRead(record, back.data(), 90));

    // A write of zero bytes counts as a failure, not as trivially done.
    EXPECT_FALSE(SSL_SocketWrite(record, data.data(), 0));
    SSL_CloseSocket(&record);
    // Closing gives up the descriptor but keeps the record, which stays valid for the calls below
    // until SSL_FreeStructs releases it and resets the pointer.
    EXPECT_EQ(-1, SSL_GetSocket(record));
    SSL_CloseSocket(&record);  // twice is harmless
    EXPECT_LE(SSL_send(record, "x", 1), 0);
    SSL_FreeStructs(&record);
    EXPECT_EQ(nullptr, record);
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount());
}

TEST_F(TlsTest, DescriptorAbove1023) {
    // Beyond the 1024 descriptors an ordinary fd_set can hold, so waiting with select would not
    // work for this one.
    const int high = 1600;
    if (!AllowDescriptor(high)) GTEST_SKIP() << "descriptor limit too low";
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    const int low = ConnectLoopback(peer.port());
    ASSERT_EQ(high, dup2(low, high));
    // From here on the connection is reachable through the high number alone.
    close(low);
    // The wrapper takes over a descriptor that is already connected; closing the record later
    // closes it, as the final count confirms.
    _SSLSOCKETINFO* record = SSL_Connect_Cont(client, high, 5);
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(SSL_SocketWrite(record, "far", 3));
    char buffer[3];
    ASSERT_TRUE(SSL_SocketRead(record, buffer, 3));
    EXPECT_EQ(0, memcmp(buffer, "far", 3));
    SSL_CloseSocket(&record);
    SSL_FreeStructs(&record);
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount());
}

TEST_F(TlsTest, ReadOfMoreThanThePeerSendsFails) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // 60 bytes and then an orderly close, while the client asks for 100. The short read
            // must be reported as a failure even though data did arrive.
            SSL_write(ssl, std::string(60, 'x').data(), 60);
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    });
    _SSLSOCKETINFO* record = connectTo(peer.port());
    ASSERT_NE(nullptr, record);
    char buffer[100];
    EXPECT_FALSE(SSL_SocketRead(record, buffer, 100));
    SSL_FreeStructs(&record);
    // Without a record the accessors answer -1, so callers need no null check of their own.
    EXPECT_EQ(-1, SSL_GetSocket(nullptr));
    EXPECT_EQ(-1, SSL_send(nullptr, "x", 1));
    EXPECT_EQ(-1, SSL_recv(nullptr, buffer, 1));
}

TEST_F(TlsTest, ChainAndPublicKeyAsDer) {
    KeyPtr caKey = NewEcKey();
    CertSpec caSpec;
    caSpec.commonName = "Test CA";
    CertPtr ca = NewCertificate(caKey.get(), caSpec);
    KeyPtr leafKey = NewEcKey();
    CertPtr leaf = NewCertificate(leafKey.get(), CertSpec(), caKey.get(), ca.get());
    // The CA is added as an extra certificate, so the server sends two: leaf first, then CA.
    CtxPtr chained = NewServerContext(leafKey.get(), leaf.get(), {ca.get()});
    SSL_CTX* ctx = chained.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    _SSLSOCKETINFO* record = connectTo(peer.port());
    ASSERT_NE(nullptr, record);

    ASSERT_EQ(2, SSL_GetPeerCertificateChainAsDER(record, nullptr, nullptr, 0));
    int lengths[2] = {0, 0};
    ASSERT_EQ(2, SSL_GetPeerCertificateChainAsDER(record, nullptr, lengths, 2));
    const std::vector<unsigned char> leafDer = DerOf(leaf.get()), caDer = DerOf(ca.get());
    EXPECT_EQ(static_cast<int>(leafDer.size()), lengths[0]);
    EXPECT_EQ(static_cast<int>(caDer.size()), lengths[1]);
    std::vector<char> first(static_cast<size_t>(lengths[0])), second(static_cast<size_t>(lengths[1]));
    char* buffers[2] = {first.data(), second.data()};
    ASSERT_EQ(2, SSL_GetPeerCertificateChainAsDER(record, buffers, lengths, 2));
    EXPECT_EQ(0, memcmp(first.data(), leafDer.data(), leafDer.size()));
    EXPECT_EQ(0, memcmp(second.data(), caDer.data(), caDer.size()));

    // One byte short for the second certificate only. The whole call must fail, not return a cut
    // or partial chain.
    int small[2] = {lengths[0], lengths[1] - 1};
    EXPECT_EQ(-1, SSL_GetPeerCertificateChainAsDER(record, buffers, small, 2)) << "a buffer too small";
    EXPECT_EQ(-1, SSL_GetPeerCertificateChainAsDER(record, nullptr, lengths, 1)) << "arrays shorter than the chain";
    EXPECT_EQ(-1, SSL_GetPeerCertificateChainAsDER(record, buffers, nullptr, 2)) << "buffers without capacities";

    char* keyDer = nullptr;
    const int keySize = SSL_GetPublicKeyAsDER(record, &keyDer);
    ASSERT_GT(keySize, 0);
    // Must start as null: i2d_PublicKey then allocates the buffer itself, and OPENSSL_free
    // releases it.
    unsigned char* expected = nullptr;
    const int expectedSize = i2d_PublicKey(leafKey.get(), &expected);
    ASSERT_EQ(expectedSize, keySize);
    EXPECT_EQ(0, memcmp(expected, keyDer, static_cast<size_t>(keySize)));
    OPENSSL_free(expected);
    SSL_Free(keyDer);

    char* certDer = nullptr;
    ASSERT_EQ(static_cast<int>(leafDer.size()), SSL_GetDERValuesFromSocket(record, &certDer));
    EXPECT_EQ(0, memcmp(certDer, leafDer.data(), leafDer.size()));
    // certDer still points to the first buffer here. The refusal keeps that pointer from being
    // overwritten, so the single SSL_Free below is enough.
    EXPECT_EQ(-1, SSL_GetDERValuesFromSocket(record, &certDer)) << "only into a fresh buffer";
    SSL_Free(certDer);
    SSL_FreeStructs(&record);
}

TEST_F(TlsTest, ServerAlertsMapToTheirReasons) {
    // The reasons are 1000 plus the alert number: 49 for access denied gives 1049, 80 for an
    // internal error gives 1080.
    const struct {
        int alert;
        int reason;
    } cases[] = {{SSL_AD_ACCESS_DENIED, 1049}, {SSL_AD_INTERNAL_ERROR, 1080}};
    for (const auto& c : cases) {
        // The rejection is installed on the context, so each alert gets a new one and the
        // fixture's stays unchanged.
        CtxPtr rejecting = NewServerContext(identity.key.get(), identity.cert.get());
        RejectClientHelloWith(rejecting.get(), c.alert);
        SSL_CTX* ctx = rejecting.get();
        LoopbackServer peer([ctx](int fd) {
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            SSL_accept(ssl);
            SSL_free(ssl);
            ERR_clear_error();
        });
        EXPECT_EQ(nullptr, connectTo(peer.port()));
        CStringT<char, wchar_t> text;
        const unsigned long code = SSL_GetLastError(&text);
        EXPECT_EQ(c.reason, SSL_GetSslReason(code)) << text.GetString();
        // The text has to say that the failure came as an alert from the peer; the number alone
        // would not tell a user that.
        EXPECT_NE(nullptr, strstr(text.GetString(), "alert")) << text.GetString();
        EXPECT_EQ(0u, SSL_GetLastError(nullptr)) << "the queue was cleared";
    }
    // Ties the bare numbers in the table to OpenSSL's own constants.
    EXPECT_EQ(SSL_R_TLSV1_ALERT_ACCESS_DENIED, 1049);
    EXPECT_EQ(SSL_R_TLSV1_ALERT_INTERNAL_ERROR, 1080);
}

TEST_F(TlsTest, SilentServerCannotHoldTheHandshake) {
    LoopbackServer peer([](int fd) {
        char c;
        recv(fd, &c, 1, 0);  // the client hello, then nothing
        // Keeps reading until the client closes, so the server never ends the connection first and
        // the client's timeout is what gets tested.
        while (recv(fd, &c, 1, 0) > 0) {
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, connectTo(peer.port(), 1));
    const long long ms = elapsedMs(start);
    // At least 900 ms shows that the one second limit was really waited out; the generous upper
    // bound allows for a slow machine.
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
    // Returns only after the client's descriptor is closed. A leaked one would leave the peer
    // waiting in recv.
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount()) << "the failed handshake closed its descriptor";
}

TEST_F(TlsTest, FailedHandshakeLeavesNoNumberBehind) {
    LoopbackServer peer([](int fd) {
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
    });
    CQ9Socket plain;
    ASSERT_TRUE(plain.Connect(0, L"127.0.0.1", peer.port(), 1, false, false, nullptr));
    // Passes the socket object and not its number, so that the wrapper can invalidate it. An
    // object that kept the old number might later close an unrelated descriptor that had been
    // given the same one.
    EXPECT_EQ(nullptr, SSL_Connect_Cont(client, plain, 1));
    EXPECT_FALSE(plain.IsValid()) << "the plain socket still names a closed descriptor";
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount());
    EXPECT_EQ(nullptr, SSL_Connect_Cont(client, -1, 1));
    // The cast selects the overload that takes an outer record.
    EXPECT_EQ(nullptr, SSL_Connect_Cont(nullptr, static_cast<_SSLSOCKETINFO*>(nullptr)));
}

TEST_F(TlsTest, SendsTheHostNameAsSni) {
    struct Seen {
        // The initial text tells a callback that never ran from one that ran and found no name,
        // which stores an empty string.
        std::string name = "(no callback)";
    };
    // Runs one connection and returns the name the server saw. The context keeps a pointer to
    // seen, so seen is declared before both the context and the peer and outlives them.
    auto run = [&](const wchar_t* serverName) {
        Seen seen;
        CtxPtr ctx = NewServerContext(identity.key.get(), identity.cert.get());
        // The plus turns the lambda into a plain function pointer, which OpenSSL's macro can cast.
        // It cannot capture anything, so seen travels through the argument set below.
        SSL_CTX_set_tlsext_servername_callback(ctx.get(), +[](SSL* ssl, int*, void* arg) {
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            static_cast<Seen*>(arg)->name = name ? name : "";
            return SSL_TLSEXT_ERR_OK;
        });
        SSL_CTX_set_tlsext_servername_arg(ctx.get(), &seen);
        SSL_CTX* raw = ctx.get();
        LoopbackServer peer([raw](int fd) { EchoSession(fd, raw); });
        _SSLSOCKETINFO* record = SSL_Connect_Cont(client, ConnectLoopback(peer.port()), 5, serverName);
        EXPECT_NE(nullptr, record);
        SSL_CloseSocket(&record);
        SSL_FreeStructs(&record);
        // The peer writes the name while it serves the handshake, so it must have finished before
        // the name is read.
        peer.join();
        return seen.name;
    };
    EXPECT_EQ("rdp.example.test", run(L"rdp.example.test"));
    // The SNI extension carries DNS names and does not permit literal addresses.
    EXPECT_EQ("", run(L"127.0.0.1")) << "no SNI for an address";
    EXPECT_EQ("", run(nullptr));
}

TEST_F(TlsTest, SslSocketBio) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) { EchoSession(fd, ctx); });
    _SSLSOCKETINFO* outer = connectTo(peer.port());
    ASSERT_NE(nullptr, outer);
    BIO* bio = BIO_new(BIO_s_sslsocket());
    ASSERT_NE(nullptr, bio);
    EXPECT_EQ(BIO_TYPE_SSLSOCKET, BIO_method_type(bio));
    EXPECT_STREQ("sslsocket", BIO_method_name(bio));
    // With the close flag set, which is how this BIO starts out, freeing the BIO also releases the
    // attached record.
    EXPECT_EQ(1, BIO_get_close(bio));
    EXPECT_EQ(-1, BIO_write(bio, "x", 1)) << "nothing attached";
    // Attaching passes ownership of outer to the BIO and marks it initialised; until then writes
    // fail.
    EXPECT_EQ(1, BIO_ctrl(bio, BIO_CTRL_SSLSOCKET_ATTACH, 0, outer));
    EXPECT_EQ(1, BIO_get_init(bio));
    EXPECT_EQ(5, BIO_write(bio, "hello", 5));
    char buffer[5];
    int got = 0;
    // The echo may not have arrived yet, in which case the BIO asks for a retry. 500 rounds of 2
    // ms allow about a second before the test gives up.
    for (int i = 0; i < 500 && got < 5; ++i) {
        const int n = BIO_read(bio, buffer + got, 5 - got);
        if (n > 0)
            got += n;
        else if (BIO_should_retry(bio))
            usleep(2000);
        else
            break;
    }
    EXPECT_EQ(5, got);
    EXPECT_EQ(0, memcmp(buffer, "hello", 5));
    // Closes the connection without freeing the record, so outer may still be queried until
    // BIO_free.
    EXPECT_EQ(1, BIO_ctrl(bio, BIO_CTRL_SSLSOCKET_CLOSE, 0, nullptr));
    EXPECT_EQ(0, BIO_get_init(bio));
    EXPECT_EQ(-1, SSL_GetSocket(outer)) << "the outer connection is closed";
    BIO_free(bio);  // releases outer with it
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount());

    // The function decides from its argument and errno together, so errno is set before each call.
    // For -1 or 0 a would-block or in-progress error means retry and a reset does not; a positive
    // result such as 3 means no retry even with EAGAIN.
    errno = EAGAIN;
    EXPECT_TRUE(BIO_sslsock_should_retry(-1));
    errno = EINPROGRESS;
    EXPECT_TRUE(BIO_sslsock_should_retry(0));
    errno = ECONNRESET;
    EXPECT_FALSE(BIO_sslsock_should_retry(-1));
    errno = EAGAIN;
    EXPECT_FALSE(BIO_sslsock_should_retry(3));
}

TEST_F(TlsTest, TlsInsideTlsRoundTripAndOrderlyClose) {
    CertSpec innerSpec;
    innerSpec.commonName = "inner.example";
    const ServerIdentity innerIdentity = NewServerIdentity(innerSpec);
    TwoLayerLog log;
    SSL_CTX* outerCtx = identity.context.get();
    SSL_CTX* innerCtx = innerIdentity.context.get();
    // Captures by reference, so the log and both contexts are declared before the peer and outlive
    // it.
    LoopbackServer peer([&](int fd) { TwoLayerEchoSession(fd, outerCtx, innerCtx, &log); });

    _SSLSOCKETINFO* outer = connectTo(peer.port());
    ASSERT_NE(nullptr, outer);
    // Noted before the inner handshake, because outer gives the number up when that succeeds.
    const int fd = SSL_GetSocket(outer);
    // On success inner takes over outer together with its descriptor, so from here on only inner
    // is closed and freed.
    _SSLSOCKETINFO* inner = SSL_Connect_Cont(client, outer, 5, L"inner.example");
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(-1, SSL_GetSocket(outer)) << "the descriptor moved to the inner connection";
    EXPECT_EQ(fd, SSL_GetSocket(inner));

    // The peer names the inner certificate: this is the inner layer talking.
    int length = 0;
    ASSERT_EQ(1, SSL_GetPeerCertificateChainAsDER(inner, nullptr, &length, 1));
    EXPECT_EQ(static_cast<int>(DerOf(innerIdentity.cert.get()).size()), length);

    const std::vector<char> data = pattern(30000);
    ASSERT_TRUE(SSL_SocketWrite(inner, data.data(), static_cast<int>(data.size())));
    std::vector<char> back(data.size());
    ASSERT_TRUE(SSL_SocketRead(inner, back.data(), static_cast<int>(back.size())));
    EXPECT_EQ(data, back);

    SSL_CloseSocket(&inner);
    // The peer fills the log while it runs, so it is read only after the join.
    peer.join();
    // The inner layer has to say goodbye while the outer one can still carry the message, then the
    // outer layer, and only then may the TCP connection end.
    const std::vector<std::string> orderly = {"inner-close", "outer-close", "eof"};
    EXPECT_EQ(orderly, log.events);
    EXPECT_EQ(data.size(), log.echoed);
    SSL_FreeStructs(&inner);  // frees outer as well; the leak checker would tell
    EXPECT_EQ(baseline, OpenDescriptorCount());
}

TEST_F(TlsTest, FailedInnerHandshakeLeavesTheOuterRecordClosed) {
    SSL_CTX* ctx = identity.context.get();
    LoopbackServer peer([ctx](int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            SSL_read(ssl, buffer, sizeof buffer);  // the inner client hello
            // 31 is the length of the text without its terminator. The outer layer encrypts it
            // correctly, so it is the inner handshake alone that receives nonsense.
            SSL_write(ssl, "this is not a TLS record at all", 31);
            while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
            }
        }
        SSL_free(ssl);
        ERR_clear_error();
    });
    _SSLSOCKETINFO* outer = connectTo(peer.port());
    ASSERT_NE(nullptr, outer);
    EXPECT_EQ(nullptr, SSL_Connect_Cont(client, outer, 5));
    EXPECT_EQ(-1, SSL_GetSocket(outer));
    // After a failed inner handshake outer is closed but still belongs to the caller, unlike the
    // success case, where freeing inner frees it too.
    SSL_FreeStructs(&outer);
    peer.join();
    EXPECT_EQ(baseline, OpenDescriptorCount());
}

TEST_F(TlsTest, ServerHandshakeOfOurOwn) {
    ScratchDir dir;
    ASSERT_TRUE(WritePem(dir.file("cert.pem"), identity.cert.get()));
    ASSERT_TRUE(WritePem(dir.file("key.pem"), identity.key.get()));
    int error = 0;
    void* serverContext =
        SSL_InitializeServer(QEL_SSLMETHOD_DEFAULT, dir.file("cert.pem").c_str(), dir.file("key.pem").c_str(), &error);
    ASSERT_NE(nullptr, serverContext);

    // Our own accept function plays the server here, so both ends of the connection run through
    // the wrapper. The context must stay alive until the join below.
    LoopbackServer peer([serverContext](int fd) {
        _SSLSOCKETINFO* record = SSL_AcceptsocketEx(serverContext, fd, nullptr, 5);
        if (!record) return;
        char buffer[64];
        const int n = SSL_recv(record, buffer, sizeof buffer);
        if (n > 0) SSL_SocketWrite(record, buffer, n);
        SSL_CloseSocket(&record);
        SSL_FreeStructs(&record);
    });
    _SSLSOCKETINFO* record = connectTo(peer.port());
    ASSERT_NE(nullptr, record);
    ASSERT_TRUE(SSL_SocketWrite(record, "ping", 4));
    char buffer[4];
    ASSERT_TRUE(SSL_SocketRead(record, buffer, 4));
    EXPECT_EQ(0, memcmp(buffer, "ping", 4));
    SSL_FreeStructs(&record);
    peer.join();

    // No client is needed: the unknown cipher name alone must make the call fail, so a socket pair
    // with a silent other end will do.
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    EXPECT_EQ(nullptr, SSL_AcceptsocketEx(serverContext, pair[0], "no-such-cipher", 1));
    EXPECT_NE(-1, fcntl(pair[0], F_GETFD)) << "a failed server handshake leaves the socket to its owner";
    // The socket was blocking when it was handed over and must be blocking again, because its
    // owner goes on using it. On the client side a failed handshake closes the descriptor instead.
    EXPECT_EQ(0, O_NONBLOCK & fcntl(pair[0], F_GETFL));
    close(pair[0]);
    close(pair[1]);
    SSL_UnInitialize(&serverContext);
    EXPECT_EQ(nullptr, serverContext);
}

// The expected bytes follow from UTF-8: U+00EB becomes C3 AB, and U+4E2D needs three bytes, E4 B8
// AD.
TEST(SSLWrappers, AddsNameEntriesAsUtf8) {
    X509_NAME* name = X509_NAME_new();
    Add_Entry_by_txt(name, "CN", L"Zo\u00eb \u4e2d");
    Add_Entry_by_txt(name, "O", L"Org");
    Add_Entry_by_txt(name, "no-such-field", L"x");  // refused by OpenSSL, ignored here
    // Three calls but two entries: the unknown field must not leave a partial entry behind.
    ASSERT_EQ(2, X509_NAME_entry_count(name));
    unsigned char* utf8 = nullptr;
    // Converts from whatever string type the entry was stored as, so the test does not depend on
    // that choice. The buffer is allocated by OpenSSL and freed below.
    ASSERT_GT(ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0))), 0);
    EXPECT_STREQ("Zo\xc3\xab \xe4\xb8\xad", reinterpret_cast<char*>(utf8));
    OPENSSL_free(utf8);
    X509_NAME_free(name);
    // The refused field may have left an error in the queue, and this test has no fixture to clear
    // it.
    ERR_clear_error();
}

}  // namespace
