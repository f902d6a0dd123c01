// Session control PDUs and the connection's display requests: the published finalisation PDUs,
// the rectangle encoding, and the gates on the initialised flag and the server's capabilities.
#include <gtest/gtest.h>

#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/SessionControlPDUs.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::ActiveConnection;
using qeltest::Bytes;
using qeltest::Hex;
using qeltest::PublishedHex;
using qeltest::SlowPathPayload;
using qeltest::WithLowStream;
using namespace RDP::RdpPacket;

namespace {

const char* kConnection = "ms-rdpbcgr-connection.md";

// Sends one packet straight to the connection and returns the share PDU that SlowPathPayload takes
// out of the newest sent entry. Sent entries accumulate on a connection, so the last one belongs
// to this call. With nothing sent the result is empty, so back() is not called on an empty vector.
Bytes SendOne(ActiveConnection& c, CRdpPacket&& pdu) {
    EXPECT_EQ(pdu.Send(&c.connecter, 0), 1);
    const std::vector<Bytes> sent = c.sent();
    return sent.empty() ? Bytes() : SlowPathPayload(sent.back());
}

}  // namespace

// The decrypted share PDUs of the published trace; its stream id is "low" where ours is "medium".
TEST(SessionControl, FinalisationPdusMatchThePublishedTrace) {
    ActiveConnection c;
    EXPECT_EQ(WithLowStream(SendOne(c, ClientSynchronize(&c.connecter))),
              PublishedHex(kConnection, "4.1.14 Client Synchronize", 1));
    EXPECT_EQ(WithLowStream(SendOne(c, ClientControlCooperate(&c.connecter))),
              PublishedHex(kConnection, "4.1.15 Client Control PDU - Cooperate", 1));
    EXPECT_EQ(WithLowStream(SendOne(c, ClientControlRequest(&c.connecter))),
              PublishedHex(kConnection, "4.1.16 Client Control PDU - Request", 1));
    // The trace's Font List left uncompressedLength uninitialised; ours carries the length.
    Bytes fontList = PublishedHex(kConnection, "4.1.18 Client Font List", 1);
    // The two writes below index bytes 12 and 13, so a fixture of another size has to stop the
    // test first.
    ASSERT_EQ(fontList.size(), 26u);
    // uncompressedLength is a little-endian field at offset 12 and counts from pduType2 at offset
    // 14: 26 - 14 = 12, hence 0C 00.
    fontList[12] = 0x0C;
    fontList[13] = 0x00;
    EXPECT_EQ(WithLowStream(SendOne(c, ClientFontList(&c.connecter))), fontList);
    // The expected Shutdown Request carries share id EA 03 02 00, so the id has to change before
    // the packet is built, and only after the packets above were compared.
    c.connecter.setShareId(0x000203EA);
    EXPECT_EQ(WithLowStream(SendOne(c, ShutdownRequest(&c.connecter))),
              Hex("12 00 17 00 ef 03 ea 03 02 00 00 01 04 00 24 00 00 00"))
        << "the published Shutdown Request";
}

TEST(SessionControl, DisplayRequestBodies) {
    ActiveConnection c;
    // The size has to be set before the table, because its initialisers already build and send the
    // packets. 1024 and 768 come back as 00 04 and 00 03 in the body that allows the whole
    // desktop.
    c.advanced().setDesktopWidth(1024);
    c.advanced().setDesktopHeight(768);
    struct Case {
        const char* what;
        Bytes payload;
        uint8_t pduType2;
        Bytes body;
    } cases[] = {
        {"refresh one area", SendOne(c, RefreshRect(&c.connecter, RDP::CRdpRect(10, 20, 30, 40))), 0x21,
         Hex("01 00 00 00 0A 00 14 00 28 00 3C 00")},
        {"suppress", SendOne(c, SuppressDisplayOutputPacket(&c.connecter, 1)), 0x23, Hex("00 00 00 00")},
        {"allow the whole desktop", SendOne(c, SuppressDisplayOutputPacket(&c.connecter, 0)), 0x23,
         Hex("01 00 00 00 00 00 00 00 00 04 00 03")},
        {"frame acknowledge", SendOne(c, CRfxFrameAcknowledge(&c.connecter, 0x01020304)), 0x38, Hex("04 03 02 01")},
    };
    for (const Case& k : cases) {
        // Eighteen bytes of share headers precede the body, so this check guards the reads at
        // offsets 0, 1 and 14 and the iterator at 18.
        ASSERT_GE(k.payload.size(), 18u) << k.what;
        EXPECT_EQ(k.payload[14], k.pduType2) << k.what;
        // The first two bytes hold the total length, low byte first. The refresh of one area has
        // 18 + 12 = 30 bytes, so they read 1E 00.
        EXPECT_EQ(k.payload[0] | k.payload[1] << 8, static_cast<int>(k.payload.size())) << k.what;
        EXPECT_EQ(Bytes(k.payload.begin() + 18, k.payload.end()), k.body) << k.what;
    }

    // Rectangles are given as x, y, width and height but sent as left, top, right and bottom. The
    // second one ends at 65535 + 2 = 65537, or 0x10001, which leaves 01 00 in 16 bits, and at 2 +
    // 3 = 5 below.
    RDP::CRdpRect areas[] = {{0, 0, 1, 1}, {65535, 2, 2, 3}};
    const Bytes two = SendOne(c, RefreshRect(&c.connecter, areas, 2));
    EXPECT_EQ(Bytes(two.begin() + 18, two.end()),
              Hex("02 00 00 00 00 00 00 00 01 00 01 00 FF FF 02 00 01 00 05 00"))
        << "edges are exclusive and truncated to 16 bits";
}

TEST(SessionControl, RequestsAreGatedOnActivationAndServerSupport) {
    const unsigned both = RDP::ServerCapRefreshRect | RDP::ServerCapSuppressOutput;
    struct Case {
        const char* what;
        bool initialised;
        unsigned caps;
        size_t expected;
    } cases[] = {
        {"before the Font Map", false, both, 0},
        {"server allows neither", true, 0, 0},
        {"allowed", true, both, 3},
    };
    // Here the calls go through the connection's own methods, where the gates are, and not through
    // SendOne, which hands over a finished packet. Each case makes three calls, one for each
    // refresh overload and one to suppress output, hence 3 when allowed.
    for (const Case& k : cases) {
        ActiveConnection c(k.initialised, k.caps);
        c.connecter.RefreshDisplayArea(RDP::CRdpRect(0, 0, 8, 8));
        RDP::CRdpRect areas[] = {{0, 0, 1, 1}};
        c.connecter.RefreshDisplayArea(areas, 1);
        c.connecter.SuppressDisplayOutput(1);
        EXPECT_EQ(c.sent().size(), k.expected) << k.what;
    }
}

// Before activation a disconnect returns 0 and writes nothing; on an active session it sends one
// PDU of type 0x24, the Shutdown Request.
TEST(SessionControl, DisconnectSession) {
    ActiveConnection idle(false);
    EXPECT_EQ(idle.connecter.DisconnectSession(), 0);
    EXPECT_TRUE(idle.sent().empty());

    ActiveConnection active;
    EXPECT_EQ(active.connecter.DisconnectSession(), 1);
    ASSERT_EQ(active.sent().size(), 1u);
    EXPECT_EQ(SlowPathPayload(active.sent()[0])[14], 0x24);

    // The failure is switched on only after the successful disconnect, so the same active session
    // shows both results: a failed write gives 0 and leaves an error code.
    active.socket.mode = qeltest::FakeSocket::WriteFails;
    EXPECT_EQ(active.connecter.DisconnectSession(), 0);
    EXPECT_EQ(active.connecter.getErrorInfo(), 0x10005u);
}
