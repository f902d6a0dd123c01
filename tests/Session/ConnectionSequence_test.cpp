// The connection driver and sequence against a scripted server: framing across reads, negotiation
// failures and fallbacks with the reconnect in place, the MCS phases up to the Client Info, licensing,
// malformed PDUs and the teardown on every way out.
#include <gtest/gtest.h>

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpFraming.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionFakes.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/CEventLoopManager.h"
#include "tests/Session/ScriptedServer_helpers.h"

using namespace qeltest;
using RDP::CRdpConnecter;

namespace {

const uint32_t kTls = 0x1;

using Session = ScriptedSession;

// The requestedProtocols word at the end of a Connection Request.
uint32_t RequestedProtocols(const Bytes& request) {
    if (request.size() < 8) return 0xFFFFFFFF;
    const size_t at = request.size() - 4;
    return request[at] | (request[at + 1] << 8) | (request[at + 2] << 16) | (static_cast<uint32_t>(request[at + 3]) << 24);
}

// The MCS choice of a client PDU behind its TPKT and X.224 headers.
unsigned McsChoice(const Bytes& pdu) { return pdu.size() > 7 ? pdu[7] >> 2 : 0xFF; }

}  // namespace

TEST(RdpFraming, FrameLengths) {
    struct Case {
        const char* what;
        Bytes bytes;
        unsigned expected;
    } cases[] = {
        {"one TPKT byte", {3}, RDP::RdpFraming::kNeedMore},
        {"one fast-path byte", {0}, RDP::RdpFraming::kNeedMore},
        {"TPKT header incomplete", {3, 0, 0}, RDP::RdpFraming::kNeedMore},
        {"TPKT complete", {3, 0, 0, 7, 2, 0xF0, 0x80}, 7},
        {"TPKT waiting for its body", {3, 0, 0, 8, 2, 0xF0, 0x80}, RDP::RdpFraming::kNeedMore},
        {"TPKT length 0", {3, 0, 0, 0}, RDP::RdpFraming::kInvalid},
        {"TPKT shorter than an X.224 header", {3, 0, 0, 6, 2, 0xF0}, RDP::RdpFraming::kInvalid},
        {"fast path of two bytes alone", {0x00, 0x02}, 2},
        {"fast path, long length", {0x00, 0x80, 0x05, 1, 2}, 5},
        {"fast path, long length incomplete header", {0x00, 0x81}, RDP::RdpFraming::kNeedMore},
        {"fast path shorter than its header", {0x00, 0x01}, RDP::RdpFraming::kInvalid},
        {"fast path long length 0", {0x00, 0x80, 0x00}, RDP::RdpFraming::kInvalid},
        {"fast path with reserved bits", {0x04, 0x02}, RDP::RdpFraming::kInvalid},
        {"fast path with action bits", {0x01, 0x02}, RDP::RdpFraming::kInvalid},
        {"encrypted fast path", {0x80, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RDP::RdpFraming::FrameLength(c.bytes.data(), static_cast<unsigned>(c.bytes.size())), c.expected)
            << c.what;
    EXPECT_EQ(RDP::RdpFraming::FrameLength(nullptr, 4), RDP::RdpFraming::kInvalid);
}

TEST(RdpFraming, HeadersMustMatchTheFramedSize) {
    Bytes tpkt = {3, 1, 0, 7, 2, 0xF0, 0x80};
    RdpReader in(tpkt.data(), tpkt.size());
    EXPECT_FALSE(RDP::RdpFraming::ReadTpktHeader(in, 7)) << "reserved byte not 0";
    Bytes fast = {0x80, 0x05, 1, 2, 3};
    uint8_t flags = 0;
    in = RdpReader(fast.data(), fast.size());
    EXPECT_FALSE(RDP::RdpFraming::ReadFastPathHeader(in, 5, flags)) << "encrypted without room for a signature";
    in = RdpReader(fast.data(), fast.size());
    EXPECT_FALSE(RDP::RdpFraming::ReadFastPathHeader(in, 4, flags)) << "length differs from the framed size";
}

// The whole sequence up to the Client Info, with licensing ended by the server's valid-client error,
// read one byte at a time so every PDU is framed across reads.
TEST(ConnectionSequence, ReachesTheClientInfoAndPassesLicensing) {
    for (unsigned maxRead : {0x10000u, 1u}) {
        SCOPED_TRACE(maxRead);
        const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
        Session s({Concat({ServerUpToClientInfo(), SendDataIndication(0x0080, validClient)})});
        s.transport.maxRead = maxRead;
        // The server closes behind licensing, before any Demand Active: a read failure.
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), 0x10003u);
        const auto sent = s.transport.sentPdus();
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<Bytes>& pdus = sent[0];
        // Request, Connect-Initial, Erect Domain, Attach User, joins of user and I/O channels, Client Info.
        ASSERT_EQ(pdus.size(), 7u);
        EXPECT_EQ(pdus[0][5], 0xE0);
        EXPECT_EQ(pdus[1][7], 0x7F);
        EXPECT_EQ(McsChoice(pdus[2]), 1u);
        EXPECT_EQ(McsChoice(pdus[3]), 10u);
        EXPECT_EQ(McsChoice(pdus[4]), 14u);
        EXPECT_EQ(McsChoice(pdus[5]), 14u);
        EXPECT_EQ(McsChoice(pdus[6]), 25u);
        EXPECT_EQ(pdus[6][15] & 0x40, 0x40) << "SEC_INFO_PKT";
        EXPECT_EQ(s.connecter.getRdpSessionSettings()->getUserChannelId(), 6);
        EXPECT_EQ((pdus[5][10] << 8) | pdus[5][11], 1003) << "the I/O channel joined by its id";
        EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
    }
}

TEST(ConnectionSequence, AnswersALicenseRequest) {
    // A request without a certificate and no MCS certificate: the exchange cannot proceed.
    Bytes request = {0x01, 0x03, 0, 0};
    request.insert(request.end(), 32, 0x11);                        // server random
    request.insert(request.end(), {0, 0, 6, 0, 2, 0, 0, 0, 'A', 0});  // version, company
    request.insert(request.end(), {2, 0, 0, 0, 'B', 0});            // product id
    request.insert(request.end(), {0x0D, 0, 4, 0, 1, 0, 0, 0});     // key exchange list
    request.insert(request.end(), {0x03, 0, 0, 0});                 // no certificate
    request.insert(request.end(), {0, 0, 0, 0});                    // no scopes
    request[2] = static_cast<uint8_t>(request.size());
    Session s({Concat({ServerUpToClientInfo(), SendDataIndication(0x0080, request)})});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x20008u);
}

TEST(ConnectionSequence, NegotiationFailures) {
    struct Case {
        uint32_t failure;
        int connections;
        uint32_t secondRequest;
        uint32_t errorInfo;
    } cases[] = {
        // The second connection's server closes behind the Connect-Response: a read failure, not the
        // confirm's failure code, which the MCS phase cleared.
        {0xC0000002, 2, 0, 0x10003},     // no TLS on the server: standard security next
        {0xC0000003, 2, 0, 0x10003},     // no certificate: standard security next
        {0xC0000005, 1, 0, 0xC0000005},  // anything else ends the connection
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // Bytes behind the failure belong to the old transport and must not be framed after the reconnect.
        Session s({Concat({ConfirmFailure(c.failure), {0xFF, 0xFF, 0xFF, 0xFF}}),
                   Concat({ConfirmSelecting(0), DataTpdu(ConnectResponse(0))})},
                  kTls);
        const int result = s.connecter.Connect();
        const auto sent = s.transport.sentPdus();
        ASSERT_EQ(static_cast<int>(sent.size()), c.connections);
        EXPECT_EQ(RequestedProtocols(sent[0][0]), kTls);
        if (c.connections == 2) {
            EXPECT_EQ(RequestedProtocols(sent[1][0]), c.secondRequest);
            EXPECT_GE(sent[1].size(), 2u) << "the Connect-Initial follows the second confirm";
        }
        EXPECT_EQ(s.connecter.getErrorInfo(), c.errorInfo);
        EXPECT_EQ(result, 0);
    }
}

// A server certificate the platform refuses ends the attempt before anything more is sent, and the
// end is a failure: Connect must not report it as a clean session.
TEST(ConnectionSequence, RefusedTlsCertificateIsAFailure) {
    Session s({ConfirmSelecting(kTls)}, kTls);
    s.transport.tlsResult = 1;
    s.transport.tlsKey = {0x30, 0x03, 0x02, 0x01, 0x01};
    s.transport.verifyResult = 0;
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x20030u);
    const auto sent = s.transport.sentPdus();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 1u) << "only the Connection Request left the client";
}

// Every malformed PDU ends the connection with a non-zero error info.
TEST(ConnectionSequence, MalformedPdusSetErrorInfo) {
    struct Case {
        const char* what;
        Bytes script;
        uint32_t errorInfo;
    } cases[] = {
        {"neither TPKT nor fast path before the confirm", {0x3F, 0x00, 0x00, 0x00}, 0x10007},
        {"TPKT of length 0 before the confirm", {0x03, 0x00, 0x00, 0x00}, 0x10007},
        {"fast path with reserved bits after the confirm", Concat({ConfirmSelecting(0), {0x04, 0x02}}), 0x20001},
        {"TPKT reserved byte not 0", Concat({ConfirmSelecting(0), {3, 1, 0, 7, 2, 0xF0, 0x80}}), 0x20001},
        {"unknown X.224 code", Concat({ConfirmSelecting(0), Tpkt({2, 0xE0, 0x80, 0})}), 0x20001},
        {"Data TPDU without EOT", Concat({ConfirmSelecting(0), Tpkt({2, 0xF0, 0x00, 0x2E})}), 0x20001},
        {"unknown MCS PDU", Concat({ConfirmSelecting(0), DataTpdu({0x40, 0})}), 0x20001},
        {"Connect-Response cut short", Concat({ConfirmSelecting(0), DataTpdu({0x7F, 0x66, 0x82, 0x01})}), 0x20001},
        {"Attach User Confirm cut short",
         Concat({ConfirmSelecting(0), DataTpdu(ConnectResponse(0)), DataTpdu({0x2E})}), 0x20001},
        {"Attach User refused",
         Concat({ConfirmSelecting(0), DataTpdu(ConnectResponse(0)), DataTpdu({0x2C, 0x20})}), 0x20001},
        {"Send Data Indication cut short", Concat({ServerUpToClientInfo(), DataTpdu({0x68, 0x00})}), 0x20001},
        {"licensing PDU with a bad size", Concat({ServerUpToClientInfo(), SendDataIndication(0x0080, {0xFF, 3, 0x40, 0})}),
         0x20001},
        {"confirm cut short", Tpkt({0x0E, 0xD0, 0, 0, 0x12, 0x34, 0x00, 0x02, 0x00, 0x08, 0x00}), 0x20001},
    };
    for (const Case& c : cases) {
        Session s({c.script});
        EXPECT_EQ(s.connecter.Connect(), 0) << c.what;
        EXPECT_EQ(s.connecter.getErrorInfo(), c.errorInfo) << c.what;
        EXPECT_FALSE(s.transport.IsConnected()) << c.what;
        EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u) << c.what;
    }
}

// A PDU that does not belong to the connection's phase is refused as malformed, whatever it holds:
// a late Connection Confirm never starts TLS again, and nothing reaches a handler early.
TEST(ConnectionSequence, OutOfPhasePdusAreRefused) {
    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    const Bytes upToAttach = Concat({ConfirmSelecting(kTls), DataTpdu(ConnectResponse(kTls))});
    struct Case {
        const char* what;
        Bytes script;
        const char* reason;
    } cases[] = {
        {"second Connection Confirm", Concat({ConfirmSelecting(kTls), ConfirmSelecting(kTls)}),
         "Connection Confirm out of phase"},
        {"Connection Confirm in the session",
         Concat({ConfirmSelecting(kTls), DataTpdu(ConnectResponse(kTls)), DataTpdu(AttachUserConfirm(6)),
                 DataTpdu(ChannelJoinConfirm(6, 1007)), DataTpdu(ChannelJoinConfirm(6, 1003)),
                 ConfirmSelecting(kTls)}),
         "Connection Confirm out of phase"},
        {"Data TPDU before the Connection Confirm", DataTpdu(ConnectResponse(kTls)),
         "Data TPDU before the Connection Confirm"},
        {"fast path before the Connection Confirm", {0x00, 0x02}, "fast-path PDU before the Client Info"},
        {"second Connect-Response", Concat({upToAttach, DataTpdu(ConnectResponse(kTls))}),
         "MCS Connect-Response out of phase"},
        {"Attach User Confirm before the Connect-Response",
         Concat({ConfirmSelecting(kTls), DataTpdu(AttachUserConfirm(6))}), "MCS Attach User Confirm out of phase"},
        {"Channel Join Confirm before the Attach User Confirm",
         Concat({upToAttach, DataTpdu(ChannelJoinConfirm(6, 1007))}), "MCS Channel Join Confirm out of phase"},
        {"licensing before the Client Info", Concat({upToAttach, SendDataIndication(0x0080, validClient)}),
         "MCS Send Data Indication before the Client Info"},
        {"Demand Active before the Client Info",
         Concat({upToAttach, DataTpdu(AttachUserConfirm(6)), IoData(DemandActive())}),
         "MCS Send Data Indication before the Client Info"},
        {"fast path before the Client Info", Concat({upToAttach, FastPathPdu(FastPathUpdate(0, 0, {}))}),
         "fast-path PDU before the Client Info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s({c.script}, kTls);
        s.transport.tlsResult = 1;
        s.transport.tlsKey = {0x30, 0x03, 0x02, 0x01, 0x01};
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), 0x20001u);
        EXPECT_STREQ(s.connecter.getErrorReason(), c.reason);
        EXPECT_LE(s.transport.tlsHandshakes, 1) << "no second TLS handshake";
        EXPECT_FALSE(s.transport.IsConnected());
    }
}

TEST(ConnectionSequence, TransportEndings) {
    // Closed by the server before the session went active: an orderly close is a failure all the
    // same, no confirm right after the request, a read failure later.
    {
        Session s({Bytes()});
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), 0x10007u);
    }
    for (const Bytes& script : {ConfirmSelecting(0), ServerUpToClientInfo()}) {
        Session s({script});
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), 0x10003u);
    }
    // A reconnect that cannot be made.
    {
        Session s({ConfirmFailure(0xC0000002)}, kTls);
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), 0x10006u);
    }
    // The Connection Request cannot be written: nothing started stays behind.
    {
        Session s({Bytes()});
        s.transport.sendFailures = 1;
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
        EXPECT_FALSE(s.transport.IsConnected());
    }
    // A user name too long for the Connection Request's cookie: refused before anything is written,
    // and a failure, not a clean end.
    {
        Session s({ConfirmSelecting(0)});
        s.connecter.getRdpSettings().setUser(RDP::RdpString(std::string(230, 'u').c_str()));
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_NE(s.connecter.getErrorInfo(), 0u);
        EXPECT_EQ(s.transport.sentPdus()[0].size(), 0u);
        EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
    }
    // Without a password and without a platform to ask, nothing starts.
    {
        Session s({Bytes()});
        s.connecter.getRdpSettings().getRdpSecuredSettings().password.setPassword("");
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.transport.sentPdus()[0].size(), 0u);
    }
}

// A Client Info that cannot be written ends the connection there with the write failure.
TEST(ConnectionSequence, UnsentClientInfoEndsTheConnection) {
    Session s({Concat({ServerUpToLicensing(), Activation()})});
    s.transport.sendsBeforeFailing = 6;  // request, Connect-Initial, Erect Domain, Attach User, two joins
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x10005u);
    EXPECT_EQ(s.connecter.getShareId(), 0u) << "nothing behind the Client Info was taken";
}

// What arrives on the MCS level beside share data: a heartbeat is let be, requests this client does
// not handle and an MCS Reject Ultimatum end the connection with a code.
TEST(ConnectionSequence, SecurityHeaderKindsAndRejectUltimatum) {
    const struct {
        const char* name;
        Bytes mcs;
        int result;
        uint32_t errorInfo;
    } cases[] = {
        // Send Data Indication from user 1007 on the message channel 1004: security header, body.
        {"heartbeat", {0x68, 0x00, 0x06, 0x03, 0xEC, 0x70, 0x08, 0x00, 0x40, 0x00, 0x00, 0x00, 0x05, 0x02, 0x03}, 1, 0},
        // An RTT request (connect-time, sequence 1) is answered by the network monitor.
        {"auto-detect request",
         {0x68, 0x00, 0x06, 0x03, 0xEC, 0x70, 0x0A, 0x00, 0x10, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x10},
         1,
         0},
        {"multitransport request", {0x68, 0x00, 0x06, 0x03, 0xEC, 0x70, 0x08, 0x02, 0x00, 0x00, 0x00, 1, 0, 0, 0}, 0, 0x20005},
        {"reject ultimatum", {0x24, 0x00, 0x01, 0x00}, 0, 0x20001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qeltest::ActiveConnection active;
        active.connecter.getRdpSessionSettings()->messageChannelId = 1004;
        Bytes tpdu = {0xF0, 0x80};
        tpdu.insert(tpdu.end(), c.mcs.begin(), c.mcs.end());
        RdpBuffer cursor(tpdu.data(), tpdu.size());
        EXPECT_EQ(RDP::CRdpConnecter::ProcessDataTPDU(&active.connecter, cursor, static_cast<unsigned>(tpdu.size())),
                  c.result);
        EXPECT_EQ(active.connecter.getErrorInfo(), c.errorInfo);
        if (std::string(c.name) == "auto-detect request") {
            // The RTT response on the message channel (1004): security flags SEC_AUTODETECT_RSP,
            // then 06 01, sequence 1, type 0.
            ASSERT_EQ(active.sent().size(), 1u);
            const Bytes wire = active.sent()[0];
            ASSERT_EQ(wire.size(), 25u);
            EXPECT_EQ(Bytes(wire.begin() + 10, wire.begin() + 12), (Bytes{0x03, 0xEC}));
            EXPECT_EQ(Bytes(wire.end() - 10, wire.end()), (Bytes{0x00, 0x20, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x00}));
        }
    }
}

TEST(ConnectionSequence, DisconnectUltimatumIsTheServersEnd) {
    // rn-user-requested (3): 0x21 0x80, though this client asked for nothing.
    Session s({Concat({ServerUpToClientInfo(), DataTpdu({0x21, 0x80})})});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x20040u) << "ended by the server";
}
