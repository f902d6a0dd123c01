// The user-trusted list, certificate summaries and the date check.
#include "General/SSLWrappers/SSLCertificates.h"

#include "General/SSLWrappers/SSLInitialize.h"
#include "General/SSLWrappers/TlsPeer_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/err.h>
#include <string>

namespace {

// A file that can't be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

// Holds one client context and at most one connection with its server. The trusted list path is
// set through a free function, so it is state shared beyond the fixture and is reset after each
// test.
class CertificatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SSLLibrary_Initialize();
        client = SSL_InitializeClient(QEL_SSLMETHOD_DEFAULT, nullptr, nullptr, nullptr, 0);
    }
    void TearDown() override {
        // The connection is freed before its peer, and the client context after both. Tests that
        // don't connect arrive here with a null record and no peer.
        SSL_FreeStructs(&record);
        peer.reset();
        SSL_UnInitialize(&client);
        InitUserTrustedCertList();
        ERR_clear_error();
    }
    // A connection to a server presenting certificate (and chain).
    _SSLSOCKETINFO* connect(EVP_PKEY* key, X509* certificate, const std::vector<X509*>& chain = {}) {
        // The context is kept in a member because the server's handler holds just a raw pointer to
        // it; it must live as long as the peer.
        server = NewServerContext(key, certificate, chain);
        SSL_CTX* raw = server.get();
        peer.reset(new LoopbackServer([raw](int fd) { EchoSession(fd, raw); }));
        // This overwrites record without freeing it, so a test that connects again must first call
        // SSL_FreeStructs.
        record = SSL_Connect(client, L"127.0.0.1", peer->port(), 0, 5, true, false, nullptr);
        return record;
    }
    void useList(const std::string& path) {
        SetUserTrustedCertListPath(CStringT<wchar_t, char>(path.c_str()));
    }

    void* client = nullptr;
    CtxPtr server;
    std::unique_ptr<LoopbackServer> peer;
    _SSLSOCKETINFO* record = nullptr;
    ScratchDir dir;
};

TEST_F(CertificatesTest, KeyIsIssuerAndSerial) {
    KeyPtr rootKey = NewEcKey();
    CertSpec rootSpec;
    rootSpec.commonName = "Root";
    CertPtr root = NewCertificate(rootKey.get(), rootSpec);
    KeyPtr key = NewEcKey();
    CertSpec spec;
    // The two serial bytes appear as the hex digits 010A directly after the issuer name, with
    // their leading zero kept and a line feed at the end.
    spec.serial = {0x01, 0x0A};
    CertPtr leaf = NewCertificate(key.get(), spec, rootKey.get(), root.get());
    CStringT<char, wchar_t> sn;
    ASSERT_TRUE(GetCertSN(leaf.get(), sn));
    EXPECT_STREQ("/CN=Root010A\n", sn.GetString());
    EXPECT_FALSE(GetCertSN(nullptr, sn));
}

TEST_F(CertificatesTest, ListIsAppendedOncePerCertificate) {
    KeyPtr key = NewEcKey();
    CertPtr cert = NewCertificate(key.get(), CertSpec());
    ASSERT_NE(nullptr, connect(key.get(), cert.get()));
    // No list path has been set yet, so there is nowhere to store the certificate; -2 below is the
    // answer to a null record.
    EXPECT_EQ(-3, SSL_Ignore_Certificate(record)) << "no list path";
    useList(dir.file("usertrusted.pes"));
    EXPECT_EQ(0, SSL_Ignore_Certificate(record));
    EXPECT_EQ(0, SSL_Ignore_Certificate(record));
    CStringT<char, wchar_t> sn;
    GetCertSN(cert.get(), sn);
    // Comparing the whole file with a single key proves that the second call added no duplicate.
    EXPECT_EQ(std::string(sn.GetString()), readFile(dir.file("usertrusted.pes")));
    EXPECT_TRUE(SSL_Ignore_Certificate_check(cert.get()));
    CertSpec otherSpec;
    // Both certificates use the default names, so the serial alone tells them apart.
    otherSpec.serial = {0x02};
    CertPtr other = NewCertificate(key.get(), otherSpec);
    EXPECT_FALSE(SSL_Ignore_Certificate_check(other.get()));
    EXPECT_EQ(-2, SSL_Ignore_Certificate(nullptr));
}

TEST_F(CertificatesTest, ListLinesCompareWhole) {
    const CStringT<char, wchar_t> key("/CN=Root01\n");
    auto contains = [&](const std::string& text) {
        // The const_cast is acceptable because the stream is opened for reading and does not
        // modify the string.
        FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        const bool found = TrustListContains(f, key);
        fclose(f);
        return found;
    };
    EXPECT_TRUE(contains("/CN=Other02\n/CN=Root01\n"));
    EXPECT_FALSE(contains(std::string(600, 'x') + "/CN=Root01\n")) << "the tail of a long line is no key";
    EXPECT_FALSE(contains("/CN=Root01")) << "the line feed belongs to the key";
    // The searched key is a prefix of this line apart from its line feed, so comparing beginnings
    // would wrongly match serial 011.
    EXPECT_FALSE(contains("/CN=Root011\n"));
    EXPECT_FALSE(contains(""));
}

TEST_F(CertificatesTest, SummaryOfThePeerCertificate) {
    KeyPtr key = NewEcKey();
    CertSpec spec;
    spec.commonName = "server.example";
    spec.organization = "Example Org";
    spec.extraEntry = "serialNumber=42";
    // X.509 writes dates through 2049 as UTCTime with a two-digit year and later ones as
    // GeneralizedTime. This certificate therefore makes the date parser handle the four-digit
    // form.
    spec.notAfterDays = 365 * 40;  // past 2049: a GeneralizedTime
    CertPtr cert = NewCertificate(key.get(), spec);
    ASSERT_NE(nullptr, connect(key.get(), cert.get()));
    _CERTIFICATE_INFORMATION info;
    ASSERT_TRUE(SSL_GetPeerCertificateData(record, info));
    EXPECT_STREQ(L"server.example", info.subject.commonName);
    EXPECT_STREQ(L"Example Org", info.subject.organization);
    // Name entries without a field of their own are gathered here as name=value, each ended by a
    // semicolon.
    EXPECT_STREQ(L"serialNumber=42;", info.subject.other);
    EXPECT_STREQ(L"server.example", info.issuer.commonName);
    EXPECT_GE(info.validTo.year, 2050);
    EXPECT_LE(info.validTo.year, 2070);
    EXPECT_GE(info.validFrom.year, 2024);
    EXPECT_GE(info.validFrom.month, 1);
    EXPECT_LE(info.validFrom.month, 12);
    EXPECT_EQ(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, info.verifyResult);
    EXPECT_EQ(EVP_PKEY_EC, info.keyType);
    EXPECT_EQ(256, info.keyBits);
    unsigned char sha1[20];
    unsigned int n = 0;
    // The digest is computed directly with OpenSSL from the certificate the server was given, as
    // an independent reference for the summary's value.
    X509_digest(cert.get(), EVP_sha1(), sha1, &n);
    EXPECT_EQ(0, memcmp(sha1, info.sha1, sizeof sha1));
}

// The dates are in days relative to now. For a listed certificate they decide the result,
// replacing the self-signed error. For an unlisted one the self-signed error stands, even in the
// last row, where the certificate has also expired.
TEST_F(CertificatesTest, CheckJudgesDatesOfListedCertificates) {
    const struct {
        long notBefore, notAfter;
        bool listed;
        int expected;
    } cases[] = {
        {-10, -1, true, X509_V_ERR_CERT_HAS_EXPIRED},
        {5, 10, true, X509_V_ERR_CERT_NOT_YET_VALID},
        {-1, 10, true, X509_V_OK},
        {-1, 10, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {-10, -1, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    };
    int i = 0;
    for (const auto& c : cases) {
        KeyPtr key = NewEcKey();
        CertSpec spec;
        spec.notBeforeDays = c.notBefore;
        spec.notAfterDays = c.notAfter;
        // The list file keeps the entries of earlier rows, so a new serial is needed; with a
        // repeated one, an unlisted row would match an earlier entry.
        spec.serial = {static_cast<unsigned char>(++i)};
        CertPtr cert = NewCertificate(key.get(), spec);
        ASSERT_NE(nullptr, connect(key.get(), cert.get()));
        useList(dir.file("list.pes"));
        if (c.listed) {
            ASSERT_EQ(0, SSL_Ignore_Certificate(record));
        }
        EXPECT_EQ(c.expected, SSL_Check_certificate(record, nullptr)) << i;
        // The connection and then the server go before the next round, because connect replaces
        // the context that the running peer still points to.
        SSL_FreeStructs(&record);
        peer.reset();
    }
}

TEST_F(CertificatesTest, CheckPassesOnOtherVerificationFailures) {
    KeyPtr caKey = NewEcKey();
    CertSpec caSpec;
    caSpec.commonName = "Unknown CA";
    CertPtr ca = NewCertificate(caKey.get(), caSpec);
    KeyPtr key = NewEcKey();
    CertSpec spec;
    spec.notBeforeDays = -10;
    spec.notAfterDays = -1;
    // The leaf has expired and its issuer is neither sent nor known. The issuer error must come
    // back, not the expiry, since the date check doesn't override this kind of failure.
    CertPtr leaf = NewCertificate(key.get(), spec, caKey.get(), ca.get());  // issuer not sent
    ASSERT_NE(nullptr, connect(key.get(), leaf.get()));
    EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, SSL_Check_certificate(record, nullptr));
    // A null record returns a different code, the one without LOCALLY, so the two cases can be
    // told apart.
    EXPECT_EQ(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, SSL_Check_certificate(nullptr, nullptr));
}

}  // namespace
