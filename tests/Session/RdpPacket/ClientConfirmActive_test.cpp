// The Confirm Active PDU: header fields, the order and length of every set, the optional sets,
// and the sets whose values match the published client's.
#include <gtest/gtest.h>

#include <map>

#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/RdpPacket/ClientConfirmActive.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::ActiveConnection;
using qeltest::Bytes;
using qeltest::Hex;
using RDP::ClientCapabilities;
using RDP::RdpPacket::ClientConfirmActive;

namespace {

// A Confirm Active taken apart for comparison. ok stays false unless the sets fill the PDU exactly
// and their number equals count, so tests check it before relying on sets.
struct Pdu {
    Bytes shareControl;  // the 6-byte share control header
    Bytes fields;        // shareId to sourceDescriptor (16 bytes)
    unsigned count = 0;
    std::vector<std::pair<unsigned, Bytes>> sets;  // in order
    bool ok = false;
};

// Splits a share control PDU (from its share control header) into its parts.
Pdu Split(const Bytes& pdu) {
    Pdu out;
    // 6 bytes of share control header, 16 of fields, then 4 for the set count and its padding.
    if (pdu.size() < 26) return out;
    out.shareControl.assign(pdu.begin(), pdu.begin() + 6);
    out.fields.assign(pdu.begin() + 6, pdu.begin() + 22);
    // The combined length sits 8 bytes into the fields and leaves out the 22 bytes before the
    // count: a PDU of 561 bytes gives 539.
    const unsigned combined = pdu[14] | pdu[15] << 8;
    EXPECT_EQ(combined, pdu.size() - 22) << "lengthCombinedCapabilities covers the count and every set";
    out.count = pdu[22] | pdu[23] << 8;
    size_t at = 26;
    while (at + 4 <= pdu.size()) {
        const unsigned type = pdu[at] | pdu[at + 1] << 8;
        const unsigned length = pdu[at + 2] | pdu[at + 3] << 8;
        // A set's length includes its own 4-byte header. A smaller value is refused, since a
        // length of 0 would never move the loop forward.
        if (length < 4 || at + length > pdu.size()) return out;
        out.sets.emplace_back(type, Bytes(pdu.begin() + at, pdu.begin() + at + length));
        at += length;
    }
    // One to three stray bytes after the last set end the loop but leave at short of the size, so
    // ok is false.
    out.ok = at == pdu.size() && out.count == out.sets.size();
    return out;
}

// Builds the PDU from the connection's current settings and splits the last one sent; with nothing
// sent, the empty Pdu has ok false.
Pdu Send(ActiveConnection& c) {
    EXPECT_EQ(ClientConfirmActive(&c.connecter).Send(&c.connecter, 0), 1);
    const std::vector<Bytes> sent = c.sent();
    return sent.empty() ? Pdu() : Split(qeltest::SlowPathPayload(sent.back()));
}

std::vector<std::pair<unsigned, unsigned>> TypesAndLengths(const Pdu& p) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (const auto& s : p.sets) out.emplace_back(s.first, static_cast<unsigned>(s.second.size()));
    return out;
}

}  // namespace

TEST(ConfirmActive, EverySetInOrderWithItsLength) {
    ActiveConnection c;
    c.connecter.InitClientCapabilities();
    const Pdu p = Send(c);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.shareControl, Hex("31 02 13 00 EF 03")) << "561 bytes, pduType 3 with version bits, user 1007";
    // Little-endian: shareId 0x000103EA, originatorId 0x03EA, descriptor length 6, combined length
    // 0x021B = 539, then "MSTSC" with its zero.
    EXPECT_EQ(p.fields, Hex("EA 03 01 00 EA 03 06 00 1B 02 4D 53 54 53 43 00"));
    // The lengths add up to 535; with the 26 bytes ahead of the first set that makes the 561 of
    // the header.
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {1, 24},  {2, 28},  {3, 88},  {8, 10},  {13, 88}, {29, 95}, {4, 40},  {5, 12}, {7, 12}, {9, 8},
        {10, 8},  {12, 8},  {14, 8},  {15, 8},  {16, 52}, {17, 12}, {26, 8},  {27, 6}, {28, 12}, {30, 8},
    };
    EXPECT_EQ(TypesAndLengths(p), expected);
    EXPECT_EQ(p.count, 20u);
}

TEST(ConfirmActive, OptionalSets) {
    struct Case {
        const char* what;
        uint32_t nsCodec;
        uint32_t remoteFx;
        unsigned cacheVersion;
        // The set has 5 bytes of header and codec count, RemoteFX adds 68 and NSCodec 22: 5 + 68 +
        // 22 = 95, 5 + 22 = 27, 5 + 68 = 73.
        int codecsLength;  // -1: no Bitmap Codecs set
        unsigned cacheType;
    } cases[] = {
        {"both codecs", 1, 1, 0, 95, 4},
        {"NSCodec only", 1, 0, 0, 27, 4},
        {"RemoteFX only", 0, 1, 0, 73, 4},
        {"no codec", 0, 0, 0, -1, 4},
        {"revision 2 asked for", 1, 1, 1, 95, 19},
    };
    for (const Case& k : cases) {
        // A fresh connection for each case keeps one case's switches out of the next.
        ActiveConnection c;
        c.connecter.InitClientCapabilities();
        ClientCapabilities* caps = c.connecter.getClientCapabilities();
        caps->bitmapCodecs.nsCodecEnabled = k.nsCodec;
        caps->bitmapCodecs.remoteFxEnabled = k.remoteFx;
        c.connecter.getRdpSessionSettings()->setBitmapCacheVersion(static_cast<unsigned short>(k.cacheVersion));
        const Pdu p = Send(c);
        ASSERT_TRUE(p.ok) << k.what;
        std::map<unsigned, Bytes> byType(p.sets.begin(), p.sets.end());
        // Only the codecs set can drop out. The cache version swaps type 4 for type 19 and leaves
        // the count alone.
        EXPECT_EQ(p.count, k.codecsLength < 0 ? 19u : 20u) << k.what;
        if (k.codecsLength < 0) {
            EXPECT_EQ(byType.count(29), 0u) << k.what;
        } else {
            ASSERT_EQ(byType.count(29), 1u) << k.what;
            EXPECT_EQ(byType[29].size(), static_cast<size_t>(k.codecsLength)) << k.what;
            EXPECT_EQ(byType[29][4], (k.nsCodec ? 1 : 0) + (k.remoteFx ? 1 : 0)) << k.what;
        }
        EXPECT_EQ(byType.count(k.cacheType), 1u) << k.what;
        EXPECT_EQ(byType.count(k.cacheType == 4 ? 19u : 4u), 0u) << k.what << ": only one bitmap cache set";
    }

    // The codec entries: RemoteFX first with its client caps container, then NSCodec.
    ActiveConnection c;
    c.connecter.InitClientCapabilities();
    const Pdu p = Send(c);
    std::map<unsigned, Bytes> byType(p.sets.begin(), p.sets.end());
    const Bytes& codecs = byType[29];
    ASSERT_EQ(codecs.size(), 95u);
    // A 16-byte GUID, the codec id 2 and the length 0x31 = 49 of the properties that follow.
    EXPECT_EQ(Bytes(codecs.begin() + 5, codecs.begin() + 24),
              Hex("12 2F 77 76 72 BD 63 44 AF B3 B7 3C 9C 6F 78 86 02 31 00"));
    // The lengths nest: 49 is 12 bytes of container header plus 0x25 = 37, and 37 is a block of 8
    // plus one of 0x1D = 29. A change to an inner block has to be carried into each outer length.
    EXPECT_EQ(Bytes(codecs.begin() + 24, codecs.begin() + 73),
              Hex("31 00 00 00 00 00 00 00 25 00 00 00 C0 CB 08 00 00 00 01 00 C1 CB 1D 00 00 00 01 C0 CF 02 00 08 00 "
                  "00 01 40 00 00 01 01 01 00 01 40 00 00 01 01 04"));
    // The same entry layout, here with codec id 1 and 3 bytes of properties.
    EXPECT_EQ(Bytes(codecs.begin() + 73, codecs.end()),
              Hex("B9 1B 8D CA 0F 00 4F 15 58 9F AE 2D 1A 87 E2 D6 01 03 00 01 01 03"));
}

TEST(ConfirmActive, SetsMatchThePublishedClientWhereTheValuesAgree) {
    const Bytes published = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.13 Client Confirm Active", 1);
    const Pdu theirs = Split(published);
    ASSERT_TRUE(theirs.ok);
    EXPECT_EQ(theirs.shareControl, Hex("EC 01 13 00 EF 03"));

    ActiveConnection c;
    ClientCapabilities* caps = c.connecter.getClientCapabilities();
    // Marking the sets directly instead of calling InitClientCapabilities() also sends types 20,
    // 21 and 22, which the default PDU lacks but the loop below compares.
    for (bool& present : caps->present) present = true;
    // Version 1 selects cache set type 19 in place of type 4, as the published PDU has it.
    c.connecter.getRdpSessionSettings()->setBitmapCacheVersion(1);
    const Pdu ours = Send(c);
    ASSERT_TRUE(ours.ok);
    EXPECT_EQ(Bytes(ours.fields.begin(), ours.fields.begin() + 8), Bytes(theirs.fields.begin(), theirs.fields.begin() + 8))
        << "shareId, originatorId, lengthSourceDescriptor";
    // Bytes 8 and 9 are skipped: they hold the combined length, which depends on which sets each
    // client sends.
    EXPECT_EQ(Bytes(ours.fields.begin() + 10, ours.fields.end()), Bytes(theirs.fields.begin() + 10, theirs.fields.end()))
        << "sourceDescriptor";
    std::map<unsigned, Bytes> mine(ours.sets.begin(), ours.sets.end());
    // General, Window Activation, Control, Pointer, Share, Colour Table, Sound, Font, Brush, Virtual
    // Channel, Draw Nine Grid, Draw GDI+ carry the same values in both.
    for (unsigned type : {1u, 5u, 7u, 8u, 9u, 10u, 12u, 14u, 15u, 20u, 21u, 22u}) {
        Bytes expected;
        for (const auto& s : theirs.sets) {
            if (s.first == type) expected = s.second;
        }
        EXPECT_EQ(mine[type], expected) << "set type " << type;
    }
    std::map<unsigned, unsigned> theirLengths;
    for (const auto& s : theirs.sets) theirLengths[s.first] = static_cast<unsigned>(s.second.size());
    // Goes through the published sets only, so additional sets of ours are accepted. One we do not
    // send reads as empty from the map and fails on its length.
    for (const auto& s : theirLengths) EXPECT_EQ(mine[s.first].size(), s.second) << "length of set type " << s.first;
}

TEST(ConfirmActive, OriginatorIdIsTheShareIdsLowHalf) {
    ActiveConnection c;
    c.connecter.InitClientCapabilities();
    // The two halves differ, so taking the high half would give 2 instead of the expected 1.
    c.connecter.setShareId(0x00020001);
    const Pdu p = Send(c);
    EXPECT_EQ(p.fields[4] | p.fields[5] << 8, 1);
}
