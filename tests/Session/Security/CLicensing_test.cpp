// The licensing exchange of a client without a licence, against the annotated examples of the
// published licensing protocol and against values computed with an independent implementation.
#include "Session/Security/CLicensing.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Session/IOScripts_helpers.h"
#include "tests/Session/ScriptedServer_helpers.h"
#include "tests/TestSupport/SharedData.h"

using RDP::CLicensing;
using Bytes = std::vector<unsigned char>;

namespace {

// The message published in the given section of the licensing examples.
Bytes PublishedExample(const std::string& section) {
    const std::vector<uint8_t> bytes = qeltest::ReadHexBlock("vectors/ms-rdpele.md", "[MS-RDPELE] " + section);
    return Bytes(bytes.begin(), bytes.end());
}

Bytes Hex(const std::string& s) {
    Bytes out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

RdpReader View(const Bytes& b) { return RdpReader(b.data(), b.size()); }

// Client random of the published New License Request and the premaster secret its annotation gives.
const Bytes kClientRandom = Hex("dc73a0c869256b18af0b947aa9a520af8bbc0dcca395b7b9eb815dbe0a109cd8");
const Bytes kPremaster = Hex(
    "cf7adbcbfb0e1523871c8481ba9d4e15bbd256bdd8f7f316cc353be1934278dd929ae47ae299d473b1aa6f55943bc9bc");

// Hands out the client random, then the premaster secret.
CLicensing::RandomSource ScriptedRandom() {
    auto calls = std::make_shared<int>(0);
    return [calls](unsigned char* out, size_t n) {
        const Bytes& src = (*calls)++ == 0 ? kClientRandom : kPremaster;
        if (n != src.size()) return false;
        std::memcpy(out, src.data(), n);
        return true;
    };
}

// Independently computed (another language, textbook formulas) for the request example's server random
// and the values above: a platform challenge of "TEST" in UTF-16 and this client's answer with the
// hardware id of machine "RODENT".
const char* kChallengePdu = "02032600ffffffff09000a00bf9720b954b30c27dc7be452a73830b396466bda2a6dcada4558";
const char* kResponsePdu =
    "1583420009001200eb96654604b35227887b84ebeaebc14be6ff09001400e99765b92181ca0d7a2e4f73b21c43185c2636174a4d0e"
    "408e2121f478102d4a6f4ec73e";

struct LicensingTest : ::testing::Test {
    Bytes request = PublishedExample("4.1 ");
    CLicensing licensing{ScriptedRandom()};
    Bytes reply;
    void SetUp() override {
        ASSERT_EQ(request.size(), 0x898u);
        licensing.setClientNames("Administrator", "RODENT");
    }
};

TEST_F(LicensingTest, ReadsThePublishedLicenseRequest) {
    RdpReader in = View(request), body;
    RDP::tagLICENSE_PREAMBLE preamble;
    ASSERT_TRUE(CLicensing::ReadPreamble(in, preamble, body));
    EXPECT_EQ(preamble.bMsgType, 0x01);
    RDP::tagSERVER_LICENSE_REQUEST r;
    ASSERT_TRUE(CLicensing::ReadLicenseRequest(body, r));
    EXPECT_EQ(r.serverRandom[0], 0x84);
    EXPECT_EQ(r.serverRandom[31], 0x61);
    EXPECT_EQ(r.companyName.remaining(), 0x2Cu);
    EXPECT_EQ(r.productId.remaining(), 8u);
    EXPECT_EQ(r.keyExchangeList.wBlobType, 0x000D);
    EXPECT_EQ(r.serverCertificate.wBlobLen, 0x812);
    EXPECT_EQ(r.scopeCount, 1u);

    RDP::LicensingPublicKey key;
    ASSERT_TRUE(CLicensing::ReadServerCertificate(r.serverCertificate.data, key));
    ASSERT_EQ(key.modulus.size(), 256u);
    // The terminal server's key is the last certificate's.
    EXPECT_EQ(key.modulus[0], 0xC8);
    EXPECT_EQ(key.modulus[255], 0x5B);
    EXPECT_EQ(key.exponent, Hex("010001"));

    // A chain is walked to its last certificate: 200 of them at most, however few bytes each takes.
    RdpReader chain = r.serverCertificate.data;
    const uint32_t version = chain.in_uint32_le();
    const uint32_t count = chain.in_uint32_le();
    RdpReader last;
    for (uint32_t i = 0; i < count; ++i) chain.in_sub(last, chain.in_uint32_le());
    ASSERT_TRUE(chain.ok());
    for (uint32_t n : {200u, 201u}) {
        Bytes c;
        auto le32 = [&c](uint32_t v) {
            for (int i = 0; i < 4; ++i) c.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        le32(version);
        le32(n);
        for (uint32_t i = 1; i < n; ++i) le32(0);  // empty certificates in front of the last
        le32(static_cast<uint32_t>(last.remaining()));
        c.insert(c.end(), last.p, last.end);
        RDP::LicensingPublicKey k;
        EXPECT_EQ(CLicensing::ReadServerCertificate(RdpReader(c.data(), c.size()), k), n == 200) << n;
    }
}

// The published request comes from another run, so its encrypted premaster secret cannot match; every
// other byte does, and the secret is checked with a plain big-number computation under the example's key.
TEST_F(LicensingTest, AnswersTheRequestLikeThePublishedNewLicenseRequest) {
    const Bytes published = PublishedExample("4.2 ");
    ASSERT_EQ(published.size(), 0x155u);
    ASSERT_EQ(licensing.Process(View(request), reply), CLicensing::Result::Reply);
    ASSERT_EQ(reply.size(), published.size());
    const size_t secretAt = 0x30, secretLen = 0x108;
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + secretAt), Bytes(published.begin(), published.begin() + secretAt));
    EXPECT_EQ(Bytes(reply.begin() + secretAt + secretLen, reply.end()),
              Bytes(published.begin() + secretAt + secretLen, published.end()));

    RdpReader body;
    RDP::tagLICENSE_PREAMBLE preamble;
    RdpReader in = View(request);
    RDP::tagSERVER_LICENSE_REQUEST r;
    RDP::LicensingPublicKey key;
    ASSERT_TRUE(CLicensing::ReadPreamble(in, preamble, body) && CLicensing::ReadLicenseRequest(body, r) &&
                CLicensing::ReadServerCertificate(r.serverCertificate.data, key));
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* m = BN_lebin2bn(kPremaster.data(), 48, nullptr);
    BIGNUM* n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
    BIGNUM* c = BN_new();
    ASSERT_TRUE(BN_mod_exp(c, m, e, n, ctx));
    Bytes expected(secretLen, 0);
    ASSERT_EQ(BN_bn2lebinpad(c, expected.data(), 256), 256);
    BN_free(c);
    BN_free(e);
    BN_free(n);
    BN_free(m);
    BN_CTX_free(ctx);
    EXPECT_EQ(Bytes(reply.begin() + secretAt, reply.begin() + secretAt + secretLen), expected);
}

TEST_F(LicensingTest, AnswersAPlatformChallengeThenAcceptsTheLicence) {
    ASSERT_EQ(licensing.Process(View(request), reply), CLicensing::Result::Reply);
    EXPECT_EQ(Bytes(licensing.getKeys().macSalt, licensing.getKeys().macSalt + 16), Hex("74cca2098e38f01d3eddf0b495c56968"));
    EXPECT_EQ(Bytes(licensing.getKeys().encryption, licensing.getKeys().encryption + 16),
              Hex("6e1891432db6e14ce25985fba5c6f36d"));
    ASSERT_EQ(licensing.Process(View(Hex(kChallengePdu)), reply), CLicensing::Result::Reply);
    EXPECT_EQ(reply, Hex(kResponsePdu));

    const Bytes licence = PublishedExample("4.6 ");
    ASSERT_EQ(licence.size(), 0x807u);
    EXPECT_EQ(licensing.Process(View(licence), reply), CLicensing::Result::Finished);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(licensing.isFinished());
}

TEST_F(LicensingTest, ReadsThePublishedServerMessages) {
    struct Case {
        const char* heading;
        size_t blobLen;
    } cases[] = {{"4.4 ", 0x0A}, {"4.6 ", 0}, {"4.7 ", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        Bytes pdu = PublishedExample(c.heading);
        RdpReader in = View(pdu), body;
        RDP::tagLICENSE_PREAMBLE preamble;
        ASSERT_TRUE(CLicensing::ReadPreamble(in, preamble, body));
        EXPECT_TRUE(in.empty());
        if (preamble.bMsgType == RDP::LicensingMsgType::PlatformChallenge) {
            RDP::tagSERVER_PLATFORM_CHALLENGE ch;
            ASSERT_TRUE(CLicensing::ReadPlatformChallenge(body, ch));
            EXPECT_EQ(ch.encryptedChallenge.wBlobLen, c.blobLen);
            EXPECT_EQ(ch.mac[15], 0x35);
        } else {
            RDP::tagSERVER_NEW_LICENSE nl;
            ASSERT_TRUE(CLicensing::ReadNewLicense(body, nl));
            EXPECT_EQ(nl.encryptedLicenseInfo.wBlobLen + 4u + 16u, body.remaining());
        }
    }
}

Bytes ErrorPdu(uint32_t code, uint32_t transition, bool withBlob = true) {
    Bytes b = {0xFF, 0x03, 0, 0};
    for (uint32_t v : {code, transition})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    if (withBlob) b.insert(b.end(), {0x04, 0x00, 0x00, 0x00});
    b[2] = static_cast<unsigned char>(b.size());
    return b;
}

TEST(Licensing, ErrorMessagesEndLicensing) {
    struct Case {
        Bytes pdu;
        CLicensing::Result::xcode_enum result;
        uint32_t errorInfo;
    } cases[] = {
        {ErrorPdu(7, 2), CLicensing::Result::Finished, 0},              // STATUS_VALID_CLIENT
        {ErrorPdu(7, 2, false), CLicensing::Result::Finished, 0},       // without the empty blob
        {ErrorPdu(2, 1), CLicensing::Result::Failed, 0x20008},          // ERR_NO_LICENSE, total abort
        {ErrorPdu(8, 3), CLicensing::Result::Failed, 0x20008},          // ERR_INVALID_CLIENT, reset
        {Bytes{0xFF, 0x03, 0x08, 0x00, 7, 0, 0, 0}, CLicensing::Result::Failed, 0x20001},  // cut short
        {Bytes{0xFF, 0x03, 0x40, 0x00, 7, 0, 0, 0, 2, 0, 0, 0}, CLicensing::Result::Failed, 0x20001},  // wMsgSize too big
        {Bytes{0xFF, 0x03, 0x02, 0x00}, CLicensing::Result::Failed, 0x20001},  // wMsgSize below the preamble
        {Bytes{0x42, 0x03, 0x04, 0x00}, CLicensing::Result::Failed, 0x20001},  // unknown type
        {Bytes{0x03, 0x03, 0x18, 0x00, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         CLicensing::Result::Failed, 0x20001},  // licence before any request
    };
    for (const Case& c : cases) {
        CLicensing licensing;
        Bytes reply;
        EXPECT_EQ(licensing.Process(View(c.pdu), reply), c.result);
        EXPECT_EQ(licensing.getErrorInfo(), c.errorInfo);
        EXPECT_TRUE(reply.empty());
    }
}

TEST_F(LicensingTest, RefusesChallengesItCannotTrust) {
    // Before any request there are no keys.
    EXPECT_EQ(licensing.Process(View(Hex(kChallengePdu)), reply), CLicensing::Result::Failed);
    EXPECT_EQ(licensing.getErrorInfo(), RDP::ErrorInfo::MalformedPdu);

    CLicensing second{ScriptedRandom()};
    ASSERT_EQ(second.Process(View(request), reply), CLicensing::Result::Reply);
    Bytes tampered = Hex(kChallengePdu);
    tampered.back() ^= 1;
    EXPECT_EQ(second.Process(View(tampered), reply), CLicensing::Result::Failed);
    EXPECT_EQ(second.getErrorInfo(), RDP::ErrorInfo::LicensingRefused);
    // Once failed, it stays failed.
    EXPECT_EQ(second.Process(View(ErrorPdu(7, 2)), reply), CLicensing::Result::Failed);
}

// A request without a certificate uses the MCS server certificate's key; with neither, the exchange fails.
TEST_F(LicensingTest, RequestWithoutCertificateUsesTheServerKey) {
    RdpReader in = View(request), body;
    RDP::tagLICENSE_PREAMBLE preamble;
    RDP::tagSERVER_LICENSE_REQUEST r;
    RDP::LicensingPublicKey key;
    ASSERT_TRUE(CLicensing::ReadPreamble(in, preamble, body) && CLicensing::ReadLicenseRequest(body, r) &&
                CLicensing::ReadServerCertificate(r.serverCertificate.data, key));
    // Cut the certificate out and zero its length.
    const size_t certAt = static_cast<size_t>(r.serverCertificate.data.p - request.data());
    Bytes bare(request.begin(), request.begin() + certAt);
    bare[certAt - 2] = bare[certAt - 1] = 0;
    bare.insert(bare.end(), request.begin() + certAt + r.serverCertificate.wBlobLen, request.end());
    bare[2] = static_cast<unsigned char>(bare.size());
    bare[3] = static_cast<unsigned char>(bare.size() >> 8);

    CLicensing without{ScriptedRandom()};
    EXPECT_EQ(without.Process(View(bare), reply), CLicensing::Result::Failed);
    EXPECT_EQ(without.getErrorInfo(), RDP::ErrorInfo::LicensingRefused);

    licensing.setServerKey(key);
    ASSERT_EQ(licensing.Process(View(bare), reply), CLicensing::Result::Reply);
    CLicensing withCert{ScriptedRandom()};
    withCert.setClientNames("Administrator", "RODENT");
    Bytes expected;
    ASSERT_EQ(withCert.Process(View(request), expected), CLicensing::Result::Reply);
    EXPECT_EQ(reply, expected);
}

// The proprietary certificate carries the same key as an RSA1 blob with little-endian numbers.
TEST_F(LicensingTest, ReadsAProprietaryCertificate) {
    RdpReader in = View(request), body;
    RDP::tagLICENSE_PREAMBLE preamble;
    RDP::tagSERVER_LICENSE_REQUEST r;
    RDP::LicensingPublicKey x509;
    ASSERT_TRUE(CLicensing::ReadPreamble(in, preamble, body) && CLicensing::ReadLicenseRequest(body, r) &&
                CLicensing::ReadServerCertificate(r.serverCertificate.data, x509));
    const uint32_t keyLen = 256 + 8;
    Bytes cert = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 6, 0};
    const uint32_t blobLen = 20 + keyLen;
    cert.push_back(static_cast<unsigned char>(blobLen));
    cert.push_back(static_cast<unsigned char>(blobLen >> 8));
    for (uint32_t v : {0x31415352u, keyLen, 2048u, 255u, 0x10001u})
        for (int i = 0; i < 4; ++i) cert.push_back(static_cast<unsigned char>(v >> (8 * i)));
    cert.insert(cert.end(), x509.modulus.rbegin(), x509.modulus.rend());
    cert.insert(cert.end(), 8, 0);
    RDP::LicensingPublicKey proprietary;
    ASSERT_TRUE(CLicensing::ReadServerCertificate(View(cert), proprietary));
    EXPECT_EQ(proprietary.modulus, x509.modulus);
    EXPECT_EQ(proprietary.exponent, x509.exponent);
    // A blob that is no RSA1 key is refused.
    cert[16] ^= 1;
    EXPECT_FALSE(CLicensing::ReadServerCertificate(View(cert), proprietary));
}

// Every prefix of a valid request is refused without reading past it.
TEST_F(LicensingTest, TruncatedRequestsFail) {
    for (size_t n : {3u, 4u, 36u, 60u, 100u, 0x70u, 0x880u, 0x897u}) {
        Bytes cut(request.begin(), request.begin() + n);
        if (n >= 4) {
            cut[2] = static_cast<unsigned char>(n);
            cut[3] = static_cast<unsigned char>(n >> 8);
        }
        CLicensing l{ScriptedRandom()};
        EXPECT_EQ(l.Process(View(cut), reply), CLicensing::Result::Failed) << n;
        EXPECT_EQ(l.getErrorInfo(), RDP::ErrorInfo::MalformedPdu) << n;
    }
}

}  // namespace

// The way xrdp licenses a client: a License Request first, answered before the server goes on with
// its STATUS_VALID_CLIENT error; the connection carries on to the share phase after it.
TEST(LicensingConnection, RequestAnsweredThenValidClientGoesOn) {
    const Bytes request = PublishedExample("4.1 ");
    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    for (unsigned maxRead : {0x10000u, 7u}) {
        SCOPED_TRACE(maxRead);
        qeltest::ScriptedSession s({qeltest::Concat({qeltest::ServerUpToClientInfo(),
                                                     qeltest::SendDataIndication(0x0080, request),
                                                     qeltest::SendDataIndication(0x0080, validClient)})});
        s.transport.maxRead = maxRead;
        // The script ends behind licensing: the close before any Demand Active is a read failure.
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), 0x10003u);
        const auto sent = s.transport.sentPdus();
        ASSERT_EQ(sent.size(), 1u);
        // Request, Connect-Initial, Erect Domain, Attach User, two joins, Client Info, New License Request.
        ASSERT_EQ(sent[0].size(), 8u);
        const Bytes& answer = sent[0][7];
        // TPKT, X.224 and a Send Data Request with a two-byte length: the security header, then the preamble.
        ASSERT_GT(answer.size(), 19u);
        EXPECT_EQ(answer[15] | (answer[16] << 8), 0x0080) << "SEC_LICENSE_PKT";
        EXPECT_EQ(answer[19], RDP::LicensingMsgType::NewLicenseRequest);
        EXPECT_EQ(answer.size() - 19, static_cast<size_t>(answer[21] | (answer[22] << 8))) << "wMsgSize";
    }
}
