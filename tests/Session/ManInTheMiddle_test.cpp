// A scripted server in the place of a man in the middle: every way it could make the client hand over
// the password (a forced standard security, a forged negotiation failure, a cut TLS handshake, a
// CredSSP failure, unencrypted PDUs at a level that encrypts, a reassembly size of its choosing, a
// redirection to its own host) ends the attempt with a named error before any byte of the password
// leaves the client, or makes the platform judge the new host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/CFastPathFragmentsBufferPool.h"
#include "tests/Session/ScriptedServer_helpers.h"

using namespace qeltest;

namespace {

const uint32_t kTls = 0x1;
const uint32_t kNla = 0x3;
const uint32_t kSslNotAllowed = 0xC0000002;
const uint32_t kSslCertNotOnServer = 0xC0000003;

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Whether the test password ("secret", narrow or UTF-16) is anywhere in what the client wrote.
bool PasswordLeft(ScriptedTransport& transport) {
    const Bytes narrow{'s', 'e', 'c', 'r', 'e', 't'};
    const Bytes wide{'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0};
    for (const auto& connection : transport.sentPdus()) {
        for (const Bytes& pdu : connection) {
            if (Contains(pdu, narrow) || Contains(pdu, wide)) return true;
        }
    }
    return false;
}

size_t PdusSent(ScriptedTransport& transport) {
    size_t n = 0;
    for (const auto& connection : transport.sentPdus()) n += connection.size();
    return n;
}

// A server TSRequest carrying only an errorCode.
Bytes CredSSPError(uint32_t ntstatus) {
    return {0x30, 0x0D, 0xA0, 0x03, 0x02, 0x01, 0x03, 0xA4, 0x06, 0x02, 0x04, static_cast<uint8_t>(ntstatus >> 24),
            static_cast<uint8_t>(ntstatus >> 16), static_cast<uint8_t>(ntstatus >> 8), static_cast<uint8_t>(ntstatus)};
}

const Bytes kServerKey = {0x30, 0x0A, 0x02, 0x03, 0x01, 0x02, 0x03, 0x02, 0x03, 0x01, 0x00, 0x01};

}  // namespace

// Standard security authenticates no server: whether the server selects it or forges a refusal of
// TLS, it is used only with the platform's yes, asked without a certificate, once per connection.
TEST(ManInTheMiddle, StandardSecurityNeedsThePlatformsConsent) {
    struct Case {
        const char* what;
        Bytes firstAnswer;
        uint32_t requested;
        bool requireNla;
        int consent;
        uint32_t errorInfo;
        std::vector<std::string> asked;
    } cases[] = {
        {"a Confirm selecting standard security after a TLS-only request", ConfirmSelecting(0), kTls, false, 0,
         0x20030, {"none"}},
        {"a forged SSL_NOT_ALLOWED_BY_SERVER", ConfirmFailure(kSslNotAllowed), kTls, false, 0, 0x20030, {"none"}},
        {"a forged SSL_CERT_NOT_ON_SERVER", ConfirmFailure(kSslCertNotOnServer), kNla, false, 0, 0x20030, {"none"}},
        {"NLA required, standard security selected", ConfirmSelecting(0), kNla, true, 1, 0x20031, {}},
        {"NLA required, TLS refused", ConfirmFailure(kSslNotAllowed), kNla, true, 1, 0x20031, {}},
        {"NLA required, TLS alone selected", ConfirmSelecting(kTls), kNla, true, 1, 0x20031, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the client would reconnect to is the attacker's standard-security server.
        ScriptedSession s({Concat({c.firstAnswer, DataTpdu(ConnectResponse(0))}), ServerUpToClientInfo()},
                          c.requested);
        s.connecter.getRdpSettings().getRdpSecuredSettings().requireNla = c.requireNla;
        s.transport.tlsResult = 1;
        s.transport.tlsKey = kServerKey;
        s.transport.consentWithoutCertificate = c.consent;
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), c.errorInfo);
        EXPECT_EQ(s.transport.verifications, c.asked);
        EXPECT_EQ(s.transport.connections(), 1) << "no reconnect";
        EXPECT_EQ(PdusSent(s.transport), 1u) << "the Connection Request alone";
        EXPECT_FALSE(PasswordLeft(s.transport));
    }

    // The user's yes: the forged refusal leads to standard security, the platform asked once.
    ScriptedSession yes({ConfirmFailure(kSslNotAllowed), ServerUpToClientInfo()}, kTls);
    yes.transport.consentWithoutCertificate = 1;
    EXPECT_EQ(yes.connecter.Connect(), 0) << "the server closes behind the Client Info";
    EXPECT_EQ(yes.transport.verifications, (std::vector<std::string>{"none"}));
    const auto sent = yes.transport.sentPdus();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_FALSE(sent[1].empty());
    EXPECT_EQ(sent[1].back()[15] & 0x40, 0x40) << "the Client Info went out, as the user agreed";
}

// A TLS handshake cut short is no answer from the server: nothing weaker follows it.
TEST(ManInTheMiddle, CutTlsHandshakeEndsTheAttempt) {
    ScriptedSession s({ConfirmSelecting(kTls), ServerUpToClientInfo()}, kTls);
    s.transport.tlsResult = 0;
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x20032u);
    EXPECT_EQ(s.transport.connections(), 1);
    EXPECT_TRUE(s.transport.verifications.empty());
    EXPECT_FALSE(PasswordLeft(s.transport));
}

// Once CredSSP began, a failure ends the attempt: no TLS-only retry whose Client Info would carry the
// password.
TEST(ManInTheMiddle, CredSSPFailureEndsTheAttempt) {
    struct Case {
        const char* what;
        Bytes answer;
        uint32_t errorInfo;
    } cases[] = {
        {"NLA refused by error code", CredSSPError(0x80090302), 0x10008},
        {"another error code", CredSSPError(0xC0000022), 0x1000F},
        {"a token that is no CHALLENGE", Hex("30 13 A0 03 02 01 03 A1 0C 30 0A 30 08 A0 06 04 04 4E 54 4C 4D"), 0x20002},
        {"TLS closed instead of an answer", Bytes(), 0x10008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession s({Concat({ConfirmSelecting(0x2), c.answer}), ServerUpToClientInfo()}, kNla);
        s.transport.maxRead = static_cast<unsigned>(ConfirmSelecting(0x2).size());  // CredSSP reads the rest
        s.transport.tlsResult = 1;
        s.transport.tlsKey = kServerKey;
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), c.errorInfo);
        EXPECT_EQ(s.transport.connections(), 1) << "no TLS-only retry";
        EXPECT_EQ(s.transport.verifications, (std::vector<std::string>{"certificate"}));
        EXPECT_FALSE(PasswordLeft(s.transport));
    }
}

// At encryption level 2 only licensing comes in clear; an unencrypted share PDU (slow or fast path)
// could come from anyone on the path and ends the connection.
TEST(ManInTheMiddle, UnencryptedPduAtLevelTwoIsRefused) {
    const Bytes response = PublishedHex(kConnectionVectors, "4.1.4 Server MCS Connect Response");
    ASSERT_EQ(response.size(), 337u);
    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    const Bytes upToLicensing =
        Concat({ConfirmSelecting(0), response, DataTpdu(AttachUserConfirm(6)), DataTpdu(ChannelJoinConfirm(6, 1007)),
                DataTpdu(ChannelJoinConfirm(6, 1003)), SendDataIndication(0x0080, validClient)});
    const Bytes setErrorInfo = ShareDataPdu(47, Le32(0x1));
    struct Case {
        const char* what;
        Bytes injected;
    } cases[] = {
        {"slow path", SendDataIndication(0x0000, setErrorInfo)},
        {"fast path", FastPathPdu(FastPathUpdate(0, 0, {0, 0}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession s({Concat({upToLicensing, c.injected})});
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), 0x20034u) << "licensing in clear passed, the injected PDU did not";
        EXPECT_FALSE(PasswordLeft(s.transport)) << "the Client Info went encrypted";
    }
}

// The server's MultifragmentUpdate number sizes nothing: the client announces its own limit (a frame
// of its desktop) and refuses a larger update instead of growing a ring to the server's 1 GiB.
TEST(ManInTheMiddle, ServerReassemblySizeIsNeverAnAllocation) {
    const Bytes demand = DemandActiveWith(Concat({{0x1A, 0x00, 0x08, 0x00}, Le32(0x40000000)}));
    Bytes fragments;
    const Bytes part(30000, 0);
    for (int i = 0; i < 12; ++i) fragments = Concat({fragments, FastPathPdu(FastPathUpdate(0, i == 0 ? 2 : 3, part))});
    ScriptedSession s({Concat({ServerUpToLicensing(), IoData(demand), IoData(FontMap()), fragments})});
    s.connecter.getRdpSettings().getRdpAdvancedSettings().setDesktopWidth(200);
    s.connecter.getRdpSettings().getRdpAdvancedSettings().setDesktopHeight(200);
    const unsigned own = 16 * (64 * 64 * 4 + 27) + 0x10000;  // 4 x 4 tiles: 328112 bytes; the fragments bring 360000
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x20035u);
    const auto sent = s.transport.sentPdus();
    ASSERT_EQ(sent.size(), 1u);
    bool announced = false;
    for (const Bytes& pdu : sent[0]) announced |= Contains(pdu, Concat({{0x1A, 0x00, 0x08, 0x00}, Le32(own)}));
    EXPECT_TRUE(announced) << "the Confirm Active carries the client's own limit";
}

// A redirection to another host: the key accepted for the first host proves nothing there, so the
// platform is asked again; a redirection that stays on the host asks nothing new.
TEST(ManInTheMiddle, RedirectionToAnotherHostAsksThePlatformAgain) {
    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    const Bytes tlsUpToLicensing =
        Concat({ConfirmSelecting(kTls), DataTpdu(ConnectResponse(kTls)), DataTpdu(AttachUserConfirm(6)),
                DataTpdu(ChannelJoinConfirm(6, 1007)), DataTpdu(ChannelJoinConfirm(6, 1003)),
                SendDataIndication(0x0080, validClient)});
    const auto redirectionTo = [](const std::string& host) {
        Bytes body = Concat({Le32(7), Le32(0x1), Le32(static_cast<uint32_t>(Utf16(host).size())), Utf16(host)});
        const size_t length = body.size() + 4;
        const Bytes packet = Concat({{0x00, 0x04, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)}, body});
        return IoData(ShareControlPdu(10, Concat({{0, 0}, packet})));
    };
    struct Case {
        const char* host;
        std::vector<std::string> asked;
    } cases[] = {
        {"10.0.0.9", {"certificate", "certificate"}},
        {"server", {"certificate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ScriptedSession s({Concat({tlsUpToLicensing, Activation(), redirectionTo(c.host), DataTpdu({0x21, 0x80})}),
                           ConfirmSelecting(kTls)},
                          kTls);
        s.transport.tlsResult = 1;
        s.transport.tlsKey = kServerKey;  // the same key: only the host changed
        s.transport.verifyResult = 1;
        EXPECT_EQ(s.connecter.Connect(), 0) << "the redirected server closes behind its confirm";
        EXPECT_EQ(s.transport.connections(), 2);
        EXPECT_EQ(s.transport.verifications, c.asked);
    }
}
