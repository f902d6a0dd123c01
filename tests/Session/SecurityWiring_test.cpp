// Standard security and CredSSP wired to the connection object: the Security Exchange PDU on the
// wire, failures reaching the error info, and CredSSP over the connection's transport and settings.
#include <gtest/gtest.h>

#include "Session/Security/CCredSSP.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/RdpPacket/ClientSecurityExchange.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::CRdpConnecter;

namespace {

struct PublishedServerData {
    Bytes random, certificate;
    PublishedServerData() {
        const Bytes response = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.4 Server MCS Connect Response");
        if (response.size() != 337) return;
        random.assign(response.begin() + 0x79, response.begin() + 0x99);
        certificate.assign(response.begin() + 0x99, response.end());
    }
};

bool Apply(CRdpConnecter& c, unsigned level, const Bytes& random, const Bytes& certificate) {
    return c.getSecurityManager()->SetServerSecurityData(level, 2, RdpReader(random.data(), random.size()),
                                                         RdpReader(certificate.data(), certificate.size()));
}

// A transport with a TLS key and the platform's answer about it; reads end as the server refused.
class TlsSocket : public qeltest::FakeSocket {
public:
    Bytes key = Hex("30 0A 02 03 01 02 03 02 03 01 00 01");
    int verify = 1;
    int released = 0;
    int AcquireTLSPublicKey(RdpReader& k) override {
        k = RdpBuffer(key.data(), key.size());
        return 1;
    }
    void ReleaseTLSPublicKey(RdpReader& k) override {
        ++released;
        k = RdpBuffer();
    }
    int VerifyTLSCertificate() override { return verify; }
    int Receive(const RdpBuffer*, unsigned) override { return 0; }
    int GetTLSLastError() override { return 2; }
};

}  // namespace

TEST(SecurityWiring, SecurityExchangeMatchesThePublishedLayout) {
    const PublishedServerData server;
    ASSERT_EQ(server.certificate.size(), 184u);
    const Bytes published = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.9 Client Security Exchange");
    ASSERT_EQ(published.size(), 94u);

    qeltest::FakeSocket socket;
    CRdpConnecter c(socket);
    c.getIOChannel()->setChannelId(1003);
    c.getRdpSessionSettings()->setUserChannelId(6);  // 1007 in its PER form
    ASSERT_TRUE(Apply(c, 2, server.random, server.certificate));
    RDP::RdpPacket::ClientSecurityExchange exchange(&c);
    ASSERT_TRUE(exchange.isValid());
    ASSERT_EQ(exchange.Send(&c, 0), 1);
    const Bytes wire = socket.sent().at(0);
    // The same Send Data Request (the framework writes the PER length in its two-byte form) and the
    // same 80-byte body: flags 0x0201, length 72, the random and eight zero bytes.
    ASSERT_EQ(wire.size(), published.size() + 1) << qeltest::ToHex(wire);
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 13), Bytes(published.begin() + 4, published.begin() + 13));
    EXPECT_EQ(Bytes(wire.end() - 80, wire.end() - 72), Bytes(published.end() - 80, published.end() - 72));
    EXPECT_EQ(Bytes(wire.end() - 8, wire.end()), Bytes(8, 0));
}

TEST(SecurityWiring, RefusedServerDataEndsTheAttemptWithAnErrorInfo) {
    const PublishedServerData server;
    qeltest::FakeSocket socket;
    CRdpConnecter c(socket);
    c.setErrorInfo(0);
    const Bytes shortRandom(server.random.begin(), server.random.end() - 1);
    EXPECT_FALSE(Apply(c, 2, shortRandom, server.certificate));
    EXPECT_EQ(c.getErrorInfo(), RDP::ErrorInfo::EncryptFailed);

    RDP::RdpPacket::ClientSecurityExchange exchange(&c);
    EXPECT_FALSE(exchange.isValid());
    EXPECT_EQ(exchange.Send(&c, 0), 0);
    EXPECT_TRUE(socket.sent().empty());

    // A MAC that does not verify is recorded too.
    CRdpConnecter d(socket);
    d.setErrorInfo(0);
    ASSERT_TRUE(Apply(d, 2, server.random, server.certificate));
    Bytes pdu = Hex("08 00 00 00 01 02 03 04 05 06 07 08 AA BB");
    RdpBuffer b(pdu.data(), pdu.size());
    EXPECT_EQ(d.getSecurityManager()->DecryptData(&b), RDP::CSecurityManager::Kind::Failed);
    EXPECT_EQ(d.getErrorInfo(), RDP::ErrorInfo::DecryptFailed);
}

TEST(SecurityWiring, CredSSPUsesTheConnectionsTransportSettingsAndKeyStore) {
    TlsSocket refusing;
    refusing.verify = 0;
    CRdpConnecter c(refusing);
    c.getRdpSettings().getUser() = "user";
    c.getRdpSettings().getServer() = "server";
    RDP::CredSSPResult result;
    EXPECT_EQ(RDP::CCredSSP::Init(&c, result), RDP::CredSSPCode::CertificateRejected);
    EXPECT_TRUE(refusing.sent().empty());
    EXPECT_EQ(refusing.released, 1);

    TlsSocket accepting;
    CRdpConnecter d(accepting);
    d.getRdpSettings().getUser() = "user";
    EXPECT_EQ(RDP::CCredSSP::Init(&d, result), RDP::CredSSPCode::CredentialsRefused);
    ASSERT_EQ(accepting.sent().size(), 1u);
    EXPECT_EQ(accepting.sent()[0].size(), 57u);
    EXPECT_TRUE(d.getSecurityManager()->IsStoredTLSPublicKeyEqualTo(
        RdpBuffer(accepting.key.data(), accepting.key.size())));

    qeltest::FakeSocket plain;  // no TLS key at all
    CRdpConnecter e(plain);
    EXPECT_EQ(RDP::CCredSSP::Init(&e, result), RDP::CredSSPCode::Failure);
    EXPECT_TRUE(plain.sent().empty());
}
