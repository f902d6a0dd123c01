// MCS Connect-Response with its server data blocks: the published response and hostile variations.
#include <gtest/gtest.h>

#include "Session/RdpPacket/MCSConnectResponse.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::RdpPacket::MCSConnectResponse;

namespace {

// High byte first, the opposite of the data blocks, because the envelope lengths are big-endian:
// 0x0130 is stored as 01 30. It overwrites two bytes that must already be there.
void PutU16(Bytes& b, size_t at, unsigned v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// A Connect-Response from the 0x66 on around the given server data blocks, with every length right.
Bytes Response(const Bytes& blocks) {
    // Built from the inside out, since each layer's length is known only once its content is
    // complete. For a 12-byte block the user data is 23 + 12 = 35 bytes, the body 38 + 35 = 73,
    // and the outer length becomes 00 49.
    Bytes user = Hex("00 05 00 14 7C 00 01 2A 14 76 0A 01 01 00 01 C0 00 4D 63 44 6E 81 00");
    // The top bit marks the two-byte length form, which is used even for short content: 12 bytes
    // are written as 80 0C.
    PutU16(user, user.size() - 2, 0x8000 | static_cast<unsigned>(blocks.size()));
    user.insert(user.end(), blocks.begin(), blocks.end());
    Bytes body = Hex("0A 01 00 02 01 00 30 1A 02 01 22 02 01 03 02 01 00 02 01 01 02 01 00 02 01 01 02 03 00 FF F8 02 01 02"
                     "04 82 00 00");
    PutU16(body, body.size() - 2, static_cast<unsigned>(user.size()));
    body.insert(body.end(), user.begin(), user.end());
    Bytes pdu = Hex("66 82 00 00");
    PutU16(pdu, 2, static_cast<unsigned>(body.size()));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

// Server security data with a certificate that declares certLength bytes and holds certHeld.
Bytes SecurityBlock(uint32_t randomLength, uint32_t certLength, uint32_t certHeld) {
    // The block length follows the bytes really held, not certLength, so a certificate can claim
    // more than the block contains: (32, 5, 2) makes a block of 54 bytes that declares 5
    // certificate bytes and has 2. Both lengths are stored in a single byte, so they must stay
    // under 256.
    const size_t total = 4 + 16 + randomLength + certHeld;
    Bytes b = {0x02, 0x0C, static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), 2, 0, 0, 0, 2, 0, 0, 0};
    b.push_back(static_cast<uint8_t>(randomLength));
    b.insert(b.end(), {0, 0, 0});
    b.push_back(static_cast<uint8_t>(certLength));
    b.insert(b.end(), {0, 0, 0});
    b.insert(b.end(), randomLength + certHeld, 0xAB);
    return b;
}

// requested stands for the protocols the client asked for; the parser compares it with the
// server's echo. The default of 0 suits responses whose echo is 0 or missing.
int Parse(const Bytes& pdu, MCSConnectResponse& response, uint32_t requested = 0) {
    RdpReader in(pdu.data(), pdu.size());
    return response.Parse(&in, static_cast<unsigned>(pdu.size()), requested);
}

}  // namespace

TEST(MCSConnectResponse, ParsesThePublishedResponse) {
    const Bytes published = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.4 Server MCS Connect Response");
    ASSERT_EQ(published.size(), 337u);
    // The dispatcher has read the 7F in front of the 66.
    const Bytes pdu(published.begin() + 8, published.end());
    MCSConnectResponse response;
    ASSERT_EQ(Parse(pdu, response, 0), 1);
    EXPECT_EQ(response.result, 0);
    EXPECT_EQ(response.ioChannelId, 1003);
    ASSERT_EQ(response.channelCount, 3);
    EXPECT_EQ(response.channelIds[0], 1004);
    EXPECT_EQ(response.channelIds[1], 1005);
    EXPECT_EQ(response.channelIds[2], 1006);
    EXPECT_EQ(response.encryptionMethod, 2u);
    EXPECT_EQ(response.encryptionLevel, 2u);
    ASSERT_EQ(response.serverRandom.remaining(), 32u);
    EXPECT_EQ(response.serverRandom.p[0], 0x10);
    EXPECT_EQ(response.serverRandom.p[31], 0xD2);
    ASSERT_EQ(response.serverCertificate.remaining(), 184u);
    EXPECT_EQ(Bytes(response.serverCertificate.p, response.serverCertificate.p + 4), Hex("01 00 00 00"));
    EXPECT_TRUE(response.hasClientRequestedProtocols);

    // The server saw PROTOCOL_RDP: a client that asked for TLS was downgraded in transit.
    MCSConnectResponse downgraded;
    // The mismatch alone makes the parse fail, since these same bytes were accepted above. The
    // flag lets a caller tell this refusal from a malformed response.
    EXPECT_EQ(Parse(pdu, downgraded, 1), 0);
    EXPECT_TRUE(downgraded.protocolsMismatch);
}

TEST(MCSConnectResponse, ServerDataBlocks) {
    // The labels count in two ways: "under 4 bytes" and "under 8 bytes" mean the data behind the
    // 4-byte header, while "message channel of 6 bytes" counts the whole block. The value of
    // parsed is what Parse must return, 1 for accepted and 0 for refused.
    struct Case {
        const char* what;
        Bytes blocks;
        int parsed;
    } cases[] = {
        {"no server data", {}, 1},
        {"core data with the echo only", Hex("01 0C 0C 00 04 00 08 00 00 00 00 00"), 1},
        {"core data of the version only", Hex("01 0C 08 00 04 00 08 00"), 1},
        {"core data under 4 bytes", Hex("01 0C 06 00 04 00"), 0},
        {"no encryption, nothing more", Hex("02 0C 0C 00 00 00 00 00 00 00 00 00"), 1},
        {"security data under 8 bytes", Hex("02 0C 08 00 00 00 00 00"), 0},
        {"a 16-byte server random", SecurityBlock(16, 0, 0), 0},
        {"certificate longer than the block", SecurityBlock(32, 5, 2), 0},
        {"random and certificate present", SecurityBlock(32, 5, 5), 1},
        {"random length and certificate length missing", Hex("02 0C 10 00 02 00 00 00 02 00 00 00 20 00 00 00"), 0},
        {"message channel of 6 bytes", Hex("04 0C 06 00 EF 03"), 1},
        {"message channel without its id", Hex("04 0C 04 00"), 0},
        {"multitransport flags", Hex("08 0C 08 00 00 00 00 00"), 1},
        {"multitransport without flags", Hex("08 0C 06 00 00 00"), 0},
        {"an unknown block is skipped", Hex("06 0C 08 00 01 02 03 04"), 1},
        {"three channels declared, two held", Hex("03 0C 0C 00 EB 03 03 00 EC 03 ED 03"), 0},
        {"a block length under 4", Hex("01 0C 02 00"), 0},
        {"a block past the server data", Hex("01 0C 20 00 04 00 08 00"), 0},
        {"a header cut short", Hex("01 0C 0C"), 0},
    };
    for (const Case& c : cases) {
        // A new response for each row keeps fields filled by one case out of the next.
        MCSConnectResponse response;
        EXPECT_EQ(Parse(Response(c.blocks), response), c.parsed) << c.what;
    }
}

TEST(MCSConnectResponse, ChannelAndMessageIds) {
    // Declares 31 channels (1F 00) behind I/O channel 1003. The length is left zero here and
    // patched once the ids are in: 8 + 31 * 2 = 70, which fits the single byte written.
    Bytes network = Hex("03 0C 00 00 EB 03 1F 00");
    for (unsigned i = 0; i < 31; ++i) {
        const unsigned id = 0x3EC + i;
        network.insert(network.end(), {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
    }
    network[2] = static_cast<uint8_t>(network.size());
    Bytes blocks = network;
    // Placed behind the oversized list to show that the parser moves on by the block length: the
    // 31st id is dropped, yet it isn't taken for the next header.
    const Bytes message = Hex("04 0C 06 00 F0 03");
    blocks.insert(blocks.end(), message.begin(), message.end());
    MCSConnectResponse response;
    ASSERT_EQ(Parse(Response(blocks), response), 1);
    EXPECT_EQ(response.ioChannelId, 1003);
    EXPECT_EQ(response.channelCount, 30) << "ids beyond the thirtieth are not kept";
    EXPECT_EQ(response.channelIds[29], 0x3EC + 29);
    EXPECT_EQ(response.messageChannelId, 0x3F0);
    // Without core data there is no echo of the requested protocols, and its absence is reported
    // instead of being read as 0.
    EXPECT_FALSE(response.hasClientRequestedProtocols);
}

TEST(MCSConnectResponse, EnvelopeCutAnywhereIsRefused) {
    const Bytes pdu = Response(Hex("01 0C 0C 00 04 00 08 00 00 00 00 00"));
    // Runs from empty input up to one byte short. The reader and the length argument shrink
    // together, so the parser has to notice that the lengths inside promise more than it was
    // given.
    for (size_t len = 0; len < pdu.size(); ++len) {
        MCSConnectResponse response;
        RdpBuffer in(const_cast<uint8_t*>(pdu.data()), len);
        EXPECT_EQ(response.Parse(&in, static_cast<unsigned>(len), 0), 0) << len;
    }
    Bytes wrongTag = pdu;
    // 0x65 is the tag of a Connect-Initial. Everything else stays valid, so only the tag check can
    // refuse this input.
    wrongTag[0] = 0x65;
    MCSConnectResponse response;
    EXPECT_EQ(Parse(wrongTag, response), 0);
}
