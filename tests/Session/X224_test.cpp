// X.224 Connection Request bytes and the bounded Connection Confirm parse.
#include <gtest/gtest.h>

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/X224ConnectionConfirm.h"
#include "Session/RdpPacket/X224ConnectionRequest.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::RdpPacket::X224ConnectionConfirm;
using RDP::RdpPacket::X224ConnectionRequest;

namespace {

// An empty result means the request was refused, by getObjectData() or by makeHeaders(); the
// length test relies on that. The bytes are copied out because the buffer dies on return, and its
// 512 bytes hold the longest request built here, 19 + 240 = 259.
Bytes Build(X224ConnectionRequest& request) {
    unsigned char out[512];
    RDP::SerializationInfo info;
    info.attach(out, sizeof(out));
    if (!request.getObjectData(info) || !info.makeHeaders()) return {};
    return Bytes(info.start, info.start + info.length);
}

// A confirm parsed from the bytes behind the TPKT header and the length indicator.
X224ConnectionConfirm Parse(const Bytes& tpdu, uint32_t requested = 0x0B) {
    // The reader is gone once this returns, so the confirm must have taken all it reports while it
    // was being constructed.
    RdpReader in(tpdu.data(), tpdu.size());
    return X224ConnectionConfirm(&in, requested);
}

}  // namespace

TEST(X224ConnectionRequest, MatchesThePublishedRequest) {
    const Bytes published = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.1 Client X.224 Connection Request");
    // 19 fixed bytes and a 25-byte cookie. ASSERT stops here if the sample was not found or was
    // read wrongly, before the comparison could mislead.
    ASSERT_EQ(published.size(), 44u);
    X224ConnectionRequest request(RDP::RdpString("Cookie: mstshash=eltons\r\n"), 0);
    EXPECT_EQ(Build(request), published);
}

TEST(X224ConnectionRequest, EmptyCookieAndCookieBounds) {
    X224ConnectionRequest empty(RDP::RdpString(""), 0);
    // The smallest request: 0x13 = 19 bytes in all, and 0x0E = 14 of them behind the length
    // indicator. An empty cookie leaves no trace, not even a line end.
    EXPECT_EQ(Build(empty), Hex("03 00 00 13 0E E0 00 00 00 00 00 01 00 08 00 00 00 00 00"));

    X224ConnectionRequest tls(RDP::RdpString("Cookie: mstshash=alice\r\n"), 0x0B);
    const Bytes pdu = Build(tls);
    ASSERT_EQ(pdu.size(), 43u);
    // The cookie is 24 bytes long and counts into the length indicator, so 14 becomes 38. The
    // protocols come last, low byte first.
    EXPECT_EQ(pdu[4], 14 + 24);
    EXPECT_EQ(Bytes(pdu.end() - 4, pdu.end()), Hex("0B 00 00 00"));

    // The length indicator is one byte: 240 cookie bytes fit, 241 are refused.
    X224ConnectionRequest longest(RDP::RdpString(std::string(240, 'c').c_str()), 1);
    // 14 + 240 gives a length indicator of 254; one more byte would make it 255, a value X.224
    // reserves.
    EXPECT_EQ(Build(longest).size(), 19u + 240u);
    X224ConnectionRequest tooLong(RDP::RdpString(std::string(241, 'c').c_str()), 1);
    EXPECT_TRUE(Build(tooLong).empty());
}

TEST(X224ConnectionConfirm, PublishedConfirmSelectsStandardSecurity) {
    const Bytes published = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.2 Server X.224 Connection Confirm");
    ASSERT_EQ(published.size(), 19u);
    // Skips the four TPKT bytes and the length indicator, since the parser starts at the TPDU
    // code.
    const X224ConnectionConfirm confirm = Parse(Bytes(published.begin() + 5, published.end()), 0);
    EXPECT_TRUE(confirm.isSuccess());
    EXPECT_EQ(confirm.getProtocol(), 0u);
    // The reference is read high byte first, unlike the little-endian negotiation fields.
    EXPECT_EQ(confirm.sourceReference, 0x1234);
}

TEST(X224ConnectionConfirm, NegotiationOutcomes) {
    // The fixed part: TPDU code, destination reference, source reference and class. Each case
    // appends its negotiation bytes to it.
    const Bytes head = Hex("D0 00 00 12 34 00");
    struct Case {
        const char* what;
        Bytes negotiation;
        uint32_t requested;
        bool success;
        // Holds the expected protocol when success is true and the expected error code otherwise.
        // A failure code from the server is returned with 0xC0000000 added, so 5 becomes
        // 0xC0000005, while truncated answers and protocols that were not requested give 0x20001.
        uint32_t error;
        int extended;
        int graphics;
    } cases[] = {
        {"no negotiation structure", {}, 0x0B, true, 0, 0, 0},
        {"CredSSP with both flags", Hex("02 03 08 00 02 00 00 00"), 0x0B, true, 2, 1, 1},
        {"TLS", Hex("02 00 08 00 01 00 00 00"), 0x01, true, 1, 0, 0},
        {"standard security is always a fallback", Hex("02 00 08 00 00 00 00 00"), 0x01, true, 0, 0, 0},
        {"failure without a code", Hex("03 00 08 00"), 0x0B, false, 0xC0000000, 0, 0},
        {"failure code 5", Hex("03 00 08 00 05 00 00 00"), 0x0B, false, 0xC0000005, 0, 0},
        {"failure code 2", Hex("03 00 08 00 02 00 00 00"), 0x01, false, 0xC0000002, 0, 0},
        {"negotiation type 1 is ignored", Hex("01 00 08 00 0B 00 00 00"), 0x0B, true, 0, 0, 0},
        {"negotiation type 4 is ignored", Hex("04 00 08 00 0B 00 00 00"), 0x0B, true, 0, 0, 0},
        {"CredSSP when only TLS was asked for", Hex("02 00 08 00 02 00 00 00"), 0x01, false, 0x20001, 0, 0},
        {"an unknown protocol bit", Hex("02 00 08 00 11 00 00 00"), 0x0B, false, 0x20001, 0, 0},
        {"response cut short", Hex("02 00 08 00 02 00"), 0x0B, false, 0x20001, 0, 0},
        {"failure code cut short", Hex("03 00 08 00 05 00"), 0x0B, false, 0x20001, 0, 0},
        {"failure without its length", Hex("03 00"), 0x0B, false, 0x20001, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes tpdu = head;
        tpdu.insert(tpdu.end(), c.negotiation.begin(), c.negotiation.end());
        const X224ConnectionConfirm confirm = Parse(tpdu, c.requested);
        // EXPECT lets the remaining cases run after a mismatch, and the streamed text tells which
        // one failed.
        EXPECT_EQ(confirm.isSuccess(), c.success) << c.what;
        if (c.success) {
            EXPECT_EQ(confirm.getProtocol(), c.error) << c.what;
        } else {
            EXPECT_EQ(confirm.getErrorCode(), c.error) << c.what;
        }
        // Checked for failures too: a rejected confirm must not report either capability.
        EXPECT_EQ(confirm.isExtendedClientDataSupported(), c.extended) << c.what;
        EXPECT_EQ(confirm.graphicsPipelineSupported, c.graphics) << c.what;
    }
}

TEST(X224ConnectionConfirm, ATpduShorterThanItsFixedPartIsMalformed) {
    const Bytes full = Hex("D0 00 00 12 34 00");
    // Runs from 0 to 5 bytes. All six without a negotiation structure are a valid confirm, as the
    // first negotiation case shows.
    for (size_t n = 0; n < full.size(); ++n) {
        const Bytes tpdu(full.begin(), full.begin() + n);
        const X224ConnectionConfirm confirm = Parse(tpdu);
        EXPECT_FALSE(confirm.isSuccess()) << n;
        // Protocols that were not requested share error code 0x20001, so the malformed flag is
        // checked beside it.
        EXPECT_TRUE(confirm.isMalformed()) << n;
        EXPECT_EQ(confirm.getErrorCode(), 0x20001u) << n;
    }
}

TEST(X224ConnectionRequest, NotesTheProtocolsItAsksFor) {
    RDP::CRdpConnecter connecter;
    RDP::CRdpSecuredSettings& secured = connecter.getRdpSettings().getRdpSecuredSettings();
    // Protocols and cookie must be set before the request is constructed, because the constructor
    // takes them from the connecter.
    secured.effectiveProtocols = 0x0B;
    connecter.getRdpSessionSettings()->setLBRoutingCookie("Cookie: mstshash=bob\r\n");
    X224ConnectionRequest request(&connecter);
    // Checked before Build(), so it is the constructor that records the protocols, not the
    // serialization.
    EXPECT_EQ(secured.sentRequestedProtocols, 0x0Bu);
    const Bytes pdu = Build(request);
    ASSERT_EQ(pdu.size(), 19u + 22u);
    // The cookie starts behind 4 TPKT bytes, the length indicator and the 6-byte fixed part, at
    // 11, and its 22 bytes end at 33.
    EXPECT_EQ(std::string(pdu.begin() + 11, pdu.begin() + 33), "Cookie: mstshash=bob\r\n");
}
