// TLS start-up and contexts.
#include "General/SSLWrappers/SSLInitialize.h"

#include "General/PlatformCore/Logger.h"
#include "General/SSLWrappers/CAnsiCompatibleFile.h"
#include "General/SSLWrappers/SSLWrappers.h"
#include "General/SSLWrappers/TlsPeer_helpers.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <string>
#include <vector>

namespace {

// Log lines of the global logger while it lives.
class LogCapture {
public:
    // The logger is handed this object's address, so the object must stay where it is while
    // registered. The destructor unregisters before the members are destroyed, so no line can
    // arrive for a vector that is gone.
    LogCapture() { SetLoggingNotification(&LogCapture::onLine, 15, this); }
    ~LogCapture() { SetLoggingNotification(nullptr, 0, nullptr); }
    bool saw(const wchar_t* text) const {
        for (const auto& line : lines)
            if (line.find(text) != std::wstring::npos) return true;
        return false;
    }
    std::vector<std::wstring> lines;

private:
    // Static, because the logger takes a plain function pointer; the object comes back through
    // self. A null text is stored as an empty line, so it still counts when a test checks that
    // nothing was logged.
    static void onLine(unsigned, const wchar_t* text, void* self) {
        static_cast<LogCapture*>(self)->lines.push_back(text ? text : L"");
    }
};

SSL_CTX* ctx(void* context) { return static_cast<SSL_CTX*>(context); }

TEST(SSLInitialize, LibraryStartsOnce) {
    EXPECT_EQ(0, SSLLibrary_Initialize());
    // A repeated start must report success as well, since the test suites call it independently of
    // one another.
    EXPECT_EQ(0, SSLLibrary_Initialize());
}

TEST(SSLInitialize, MethodsBelowTls12GiveNoContext) {
    // 999 and 1005 sit just outside the run 1000 to 1004 that the next test expects to work, so
    // both edges of the accepted range are covered.
    for (int method : {1, 2, 3, 4, 7, 999, 1005}) {
        // A fresh capture for each method, so a message logged for an earlier one cannot satisfy
        // the check.
        LogCapture log;
        void* context = SSL_InitializeClient(static_cast<SSLMethod>(method), nullptr, nullptr, nullptr, 0);
        EXPECT_EQ(nullptr, context) << method;
        EXPECT_TRUE(log.saw(L"SSL Out of memory on Initialize Client")) << method;
        // The context is null here, so this also requires that releasing a context that was never
        // made does no harm.
        SSL_UnInitialize(&context);
    }
}

TEST(SSLInitialize, ClientContextsOfferTls12And13) {
    for (int method : {0, 1000, 1001, 1002, 1003, 1004}) {
        void* context = SSL_InitializeClient(static_cast<SSLMethod>(method), nullptr, nullptr, nullptr, 0);
        ASSERT_NE(nullptr, context) << method;
        EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx(context))) << method;
        EXPECT_EQ(TLS1_3_VERSION, SSL_CTX_get_max_proto_version(ctx(context))) << method;
        // In this mode an OpenSSL client carries on with the handshake whatever the chain check
        // says.
        EXPECT_EQ(SSL_VERIFY_NONE, SSL_CTX_get_verify_mode(ctx(context)));
        SSL_UnInitialize(&context);
        // The release function takes the address of the pointer so that it can reset it; a second
        // release then sees null.
        EXPECT_EQ(nullptr, context);
    }
    void* only12 = SSL_InitializeClient(QEL_SSLMETHOD_TLSV1_2, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, only12);
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx(only12)));
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_max_proto_version(ctx(only12)));
    SSL_UnInitialize(&only12);
    void* dtls = SSL_InitializeClient(QEL_SSLMETHOD_DTLS, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, dtls);
    EXPECT_EQ(DTLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx(dtls)));
    SSL_UnInitialize(&dtls);
    // A null address, as opposed to the address of a null pointer, has to be accepted too.
    SSL_UnInitialize(nullptr);
}

TEST(SSLInitialize, OptionsAreOpenSslsOwn) {
    void* context = SSL_InitializeClient(QEL_SSLMETHOD_NO_SSLV3, nullptr, nullptr, nullptr,
                                         SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    ASSERT_NE(nullptr, context);
    const uint64_t options = SSL_CTX_get_options(ctx(context));
    EXPECT_EQ(SSL_OP_NO_COMPRESSION, options & SSL_OP_NO_COMPRESSION);
    EXPECT_EQ(SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS, options & SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    // The old protocol-exclusion numbers mean other things now; none of them may appear.
    EXPECT_EQ(0u, options & SSL_OP_NO_ANTI_REPLAY);
    // Either bit would switch off a protocol that the minimum and maximum version still appear to
    // allow, so the range checks above would not notice.
    EXPECT_EQ(0u, options & (SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3));
    SSL_UnInitialize(&context);
}

TEST(SSLInitialize, OldProtocolServersAreRefused) {
    KeyPtr key = NewEcKey();
    CertPtr cert = NewCertificate(key.get(), CertSpec());
    CtxPtr old = NewServerContext(key.get(), cert.get());
    // Higher security levels can rule out the old protocols on the server side. Level 0 makes the
    // server willing, which leaves the client's TLS 1.2 minimum as the reason for the failure.
    SSL_CTX_set_security_level(old.get(), 0);
    SSL_CTX_set_min_proto_version(old.get(), TLS1_VERSION);
    SSL_CTX_set_max_proto_version(old.get(), TLS1_1_VERSION);
    // The handler borrows the context. The peer is declared after its owner and is therefore
    // destroyed first.
    SSL_CTX* raw = old.get();
    LoopbackServer peer([raw](int fd) { EchoSession(fd, raw); });
    void* client = SSL_InitializeClient(QEL_SSLMETHOD_NO_SSLV3, nullptr, nullptr, nullptr, 0);
    _SSLSOCKETINFO* record = SSL_Connect(client, L"127.0.0.1", peer.port(), 0, 5, true, false, nullptr);
    EXPECT_EQ(nullptr, record);
    SSL_FreeStructs(&record);
    SSL_UnInitialize(&client);
    // The failed handshake can leave entries in this thread's OpenSSL error queue, and other tests
    // here assert that the queue is empty.
    ERR_clear_error();
}

TEST(SSLInitialize, MissingCaFileIsOnlyAWarning) {
    {
        LogCapture log;
        void* context = SSL_InitializeClient(QEL_SSLMETHOD_DEFAULT, "/nonexistent/ca.pem", nullptr, nullptr, 0);
        EXPECT_NE(nullptr, context);
        EXPECT_TRUE(log.saw(L"Failed to load certificate authority file"));
        SSL_UnInitialize(&context);
    }
    {
        LogCapture log;
        // An empty name counts as no file at all: unlike the missing file above, it must not log
        // anything.
        void* context = SSL_InitializeClient(QEL_SSLMETHOD_DEFAULT, "", nullptr, nullptr, 0);
        EXPECT_NE(nullptr, context);
        EXPECT_TRUE(log.lines.empty());
        SSL_UnInitialize(&context);
    }
    EXPECT_EQ(0u, ERR_peek_error()) << "the failed load leaves no error behind";
}

TEST(SSLInitialize, TrustFilesAndListPath) {
    // The first argument is 0, so the directory is ignored and the list path stays empty.
    void* plain = QelInitializeSSLClient(0, QEL_SSLMETHOD_DEFAULT, nullptr, L"/data/x", 0);
    ASSERT_NE(nullptr, plain);
    EXPECT_TRUE(GetUserTrustedCertListPath().IsEmpty()) << "no trust files, no list";
    SSL_UnInitialize(&plain);

    // With 1 the list path becomes the directory plus /usertrusted.pes. The trust file does not
    // exist, yet a context is still returned.
    void* trusting = QelInitializeSSLClient(1, QEL_SSLMETHOD_DEFAULT, L"/nonexistent/trusted.pem", L"/data/x", 0);
    ASSERT_NE(nullptr, trusting);
    EXPECT_STREQ(L"/data/x/usertrusted.pes", GetUserTrustedCertListPath().GetString());
    SSL_UnInitialize(&trusting);
    // The path outlives the context, so it is reset explicitly; otherwise it would carry over into
    // later tests.
    InitUserTrustedCertList();
    EXPECT_TRUE(GetUserTrustedCertListPath().IsEmpty());
}

TEST(SSLInitialize, ServerContextsAndTheirFailures) {
    ScratchDir dir;
    KeyPtr key = NewEcKey();
    KeyPtr other = NewEcKey();
    CertPtr cert = NewCertificate(key.get(), CertSpec());
    ASSERT_TRUE(WritePem(dir.file("cert.pem"), cert.get()));
    ASSERT_TRUE(WritePem(dir.file("key.pem"), key.get()));
    ASSERT_TRUE(WritePem(dir.file("other.pem"), other.get()));
    ASSERT_TRUE(WritePem(dir.file("locked.pem"), key.get(), EVP_aes_128_cbc(), false));
    ASSERT_TRUE(WritePem(dir.file("locked8.pem"), key.get(), EVP_aes_128_cbc(), true));
    const std::string cert_ = dir.file("cert.pem");
    // Expected codes: 1 for a method the server refuses even with good files, 3 for a missing
    // certificate, 4 for a missing key, 5 for a key that does not belong to the certificate, 6 for
    // an encrypted key.
    const struct {
        SSLMethod method;
        std::string certificate, key;
        int error;
    } cases[] = {
        {QEL_SSLMETHOD_NO_SSLV3, cert_, dir.file("key.pem"), 1},
        {QEL_SSLMETHOD_DEFAULT, cert_, dir.file("locked.pem"), 6},
        {QEL_SSLMETHOD_DEFAULT, cert_, dir.file("locked8.pem"), 6},
        {QEL_SSLMETHOD_DEFAULT, cert_, dir.file("missing.pem"), 4},
        {QEL_SSLMETHOD_DEFAULT, dir.file("missing.pem"), dir.file("key.pem"), 3},
        {QEL_SSLMETHOD_DEFAULT, cert_, dir.file("other.pem"), 5},
    };
    for (const auto& c : cases) {
        // Reset for each case, so the code of the previous case cannot pass for this one.
        int error = 0;
        EXPECT_EQ(nullptr, SSL_InitializeServer(c.method, c.certificate.c_str(), c.key.c_str(), &error));
        EXPECT_EQ(c.error, error) << c.key;
    }
    EXPECT_TRUE(IsPrivateFileEncrypted(dir.file("locked.pem").c_str()));
    EXPECT_FALSE(IsPrivateFileEncrypted(dir.file("key.pem").c_str()));
    // A file that cannot be opened is reported as not encrypted, so a false result does not prove
    // that a usable key exists.
    EXPECT_FALSE(IsPrivateFileEncrypted(dir.file("missing.pem").c_str()));

    // 77 is none of the codes above, so any write to the variable on success would show.
    int error = 77;
    const CStringT<wchar_t, char> wideCert(cert_.c_str()), wideKey(dir.file("key.pem").c_str());
    void* context = SSL_InitializeServer_T(QEL_SSLMETHOD_DEFAULT, wideCert, wideKey, &error);
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(77, error) << "success leaves the error as it was";
    SSL_UnInitialize(&context);
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST(SSLInitialize, AnsiCompatibleFile) {
    EXPECT_EQ(nullptr, CAnsiCompatibleFile(nullptr, 0).GetAnsiFile());
    // U+00E4 becomes the two UTF-8 bytes C3 A4. The temporary lives until the end of the whole
    // expression, so the pointer is still valid during the comparison.
    EXPECT_STREQ("/tmp/\xc3\xa4.pem", CAnsiCompatibleFile(L"/tmp/\u00e4.pem", 1).GetAnsiFile());
}

}  // namespace
