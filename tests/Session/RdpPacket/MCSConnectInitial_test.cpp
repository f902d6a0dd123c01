// MCS Connect-Initial with the GCC client data blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpImplSettings.h"
#include "Session/RdpPacket/MCSConnectInitial.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::RdpPacket::MCSConnectInitial;

namespace {

// The connecter is handed the address of graphics and is built from socket, so both are declared
// before it and outlive it.
struct Connection {
    qeltest::FakeSocket socket;
    qeltest::FakeGraphics graphics;
    RDP::CRdpConnecter connecter{socket};

    Connection() {
        connecter.setUserGraphics(&graphics);
        settings().getRdpSecuredSettings().effectiveProtocols = 1;
        settings().setHostname("phone");
    }
    RDP::CRdpSettings& settings() { return connecter.getRdpSettings(); }
    RDP::CRdpAdvancedSettings& advanced() { return settings().getRdpAdvancedSettings(); }
};

// Copies only the first getGCCLength() bytes and doesn't rely on where the buffer itself ends. A
// null buffer gives an empty vector, which then fails the size checks.
Bytes Gcc(MCSConnectInitial& pdu) {
    const RDP::CRdpPacketDataBuffer* gcc = pdu.getGCCData();
    if (!gcc) return {};
    return Bytes(gcc->begin(), gcc->begin() + pdu.getGCCLength());
}

// The client data block of the given type inside GCC data, header included; empty when absent.
Bytes Block(const Bytes& gcc, uint16_t type) {
    // The first block follows the 23-byte conference header. Each block opens with a little-endian
    // type and a length that counts its own 4-byte header, so 02 C0 0C 00 is type 0xC002 with 12
    // bytes in total.
    size_t at = 23;
    while (at + 4 <= gcc.size()) {
        const uint16_t t = static_cast<uint16_t>(gcc[at] | gcc[at + 1] << 8);
        const uint16_t len = static_cast<uint16_t>(gcc[at + 2] | gcc[at + 3] << 8);
        // A length under 4 could leave the walk standing still, and one past the end would copy
        // outside the data; both end the search as if the block were absent.
        if (len < 4 || at + len > gcc.size()) return {};
        if (t == type) return Bytes(gcc.begin() + at, gcc.begin() + at + len);
        at += len;
    }
    return {};
}

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

}  // namespace

TEST(MCSConnectInitial, DefaultBlocks) {
    Connection c;
    MCSConnectInitial pdu(&c.connecter);
    const Bytes gcc = Gcc(pdu);
    // 23 bytes of conference header, then 234 of core data and two blocks of 12: 234 + 12 + 12 =
    // 258.
    ASSERT_EQ(gcc.size(), 23u + 258u);
    // Both lengths use the two-byte form with the top bit set. The final 81 02 is 0x102 = 258
    // bytes of blocks; the earlier 81 10 is 0x110 = 272, those blocks plus the 14 header bytes
    // that follow it.
    EXPECT_EQ(Bytes(gcc.begin(), gcc.begin() + 23),
              Hex("00 05 00 14 7C 00 01 81 10 00 08 00 10 00 01 C0 00 44 75 63 61 81 02"));
    const Bytes core = Block(gcc, 0xC001);
    ASSERT_EQ(core.size(), 234u);
    EXPECT_EQ(U32(core, 4), 0x00080004u);
    EXPECT_EQ(U16(core, 8), 4096);
    EXPECT_EQ(U16(core, 10), 2048);
    EXPECT_EQ(U16(core, 144), 0x0205) << "early capability flags";
    EXPECT_EQ(U16(core, 140), 16) << "high colour depth";
    EXPECT_EQ(U16(core, 142), 0x0F) << "supported colour depths";
    // Echoes the effectiveProtocols value of 1 that the fixture sets.
    EXPECT_EQ(U32(core, 212), 1u) << "server selected protocol";
    EXPECT_EQ(Block(gcc, 0xC002), Hex("02 C0 0C 00 1B 00 00 00 00 00 00 00"));
    EXPECT_EQ(Block(gcc, 0xC004), Hex("04 C0 0C 00 11 00 00 00 00 00 00 00"));
    EXPECT_TRUE(Block(gcc, 0xC003).empty()) << "no network block without channels";
    EXPECT_TRUE(Block(gcc, 0xC005).empty());
}

TEST(MCSConnectInitial, CoreDataVariants) {
    Connection deep;
    deep.advanced().setColorDepth(32);
    deep.advanced().setConnectionType(RDP::RdpConnectionTypeLan);
    MCSConnectInitial wide(&deep.connecter);
    const Bytes core = Block(Gcc(wide), 0xC001);
    // A depth of 32 doesn't fit this field's scheme: it is sent as 24, and the early flag 0x0002
    // asks for 32. The connection type likewise needs its own flag, 0x0020, beside the value at
    // offset 210.
    EXPECT_EQ(U16(core, 140), 24);
    EXPECT_EQ(U16(core, 144), 0x0205 | 0x0002 | 0x0020);
    EXPECT_EQ(core[210], 6);

    Connection named;
    named.settings().setHostname("ABCDEFGHIJKLMNOPQRST");
    MCSConnectInitial longName(&named.connecter);
    const Bytes longCore = Block(Gcc(longName), 0xC001);
    // The name field is 32 bytes wide, so a 20-character name is cut to 15 characters plus a
    // terminator: 15 * 2 + 2 = 32.
    const Bytes name(longCore.begin() + 24, longCore.begin() + 56);
    Bytes expected;
    for (char ch : std::string("ABCDEFGHIJKLMNO")) expected.insert(expected.end(), {static_cast<uint8_t>(ch), 0});
    expected.insert(expected.end(), 2, 0);
    EXPECT_EQ(name, expected);

    Connection unnamed;
    unnamed.settings().setHostname("");
    MCSConnectInitial na(&unnamed.connecter);
    const Bytes core2 = Block(Gcc(na), 0xC001);
    // An empty host name is replaced by "n/a".
    EXPECT_EQ(Bytes(core2.begin() + 24, core2.begin() + 32), Hex("6E 00 2F 00 61 00 00 00"));

    Connection old;
    old.advanced().setRdp50Only(1);
    MCSConnectInitial rdp50(&old.connecter);
    // The block stops at offset 136, so the colour depth at 140, the early flags at 144 and the
    // later fields aren't sent at all.
    EXPECT_EQ(Block(Gcc(rdp50), 0xC001).size(), 136u);
}

TEST(MCSConnectInitial, MonitorsOnlyWithExtendedClientData) {
    Connection c;
    // Each entry gives left, top, width, height and a primary flag. The wire form holds inclusive
    // right and bottom edges instead, so 1024 x 768 at the origin ends at 1023 and 767.
    c.graphics.monitors = {{0, 0, 1024, 768, 1}, {1024, 0, 1023, 768, 0}};
    MCSConnectInitial without(&c.connecter);
    EXPECT_TRUE(Block(Gcc(without), 0xC005).empty());

    // The same monitors are sent once extended client data is marked as supported; that switch is
    // the only thing holding them back above.
    c.connecter.getRdpImplSettings()->setClientExtendedDataSupported(1);
    c.graphics.attributes = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    MCSConnectInitial with(&c.connecter);
    const Bytes gcc = Gcc(with);
    // The early flag 0x0040 announces the monitor block, so the two must appear and vanish
    // together.
    EXPECT_EQ(U16(Block(gcc, 0xC001), 144), 0x0205 | 0x0040);
    const Bytes monitors = Block(gcc, 0xC005);
    ASSERT_EQ(monitors.size(), 12u + 40u);
    EXPECT_EQ(U32(monitors, 8), 2u);
    // left 0, top 0, right 1023, bottom 767, primary
    EXPECT_EQ(Bytes(monitors.begin() + 12, monitors.begin() + 32),
              Hex("00 00 00 00 00 00 00 00 FF 03 00 00 FF 02 00 00 01 00 00 00"));
    // The second monitor is narrowed by (1024 + 1023) mod 4 = 3: right = 1024 + 1020 - 1.
    EXPECT_EQ(U32(monitors, 32 + 8), 1024u + 1020u - 1u);
    const Bytes attributes = Block(gcc, 0xC008);
    ASSERT_EQ(attributes.size(), 16u + 40u);
    // The attributes block has a 16-byte header that states the entry size, 20. The second entry
    // therefore starts at 36, with the 6 from the table above.
    EXPECT_EQ(U32(attributes, 8), 20u);
    EXPECT_EQ(U32(attributes, 16 + 20), 6u);

    // One more than the 16 monitors the protocol allows. The list is dropped whole, not cut to 16,
    // and the early flag goes with it.
    c.graphics.monitors.assign(17, RDP::CRdpMonitor{0, 0, 100, 100, 0});
    MCSConnectInitial tooMany(&c.connecter);
    const Bytes gcc17 = Gcc(tooMany);
    EXPECT_TRUE(Block(gcc17, 0xC005).empty());
    EXPECT_EQ(U16(Block(gcc17, 0xC001), 144) & 0x0040, 0);
}

TEST(MCSConnectInitial, ConsoleRequestAppliesOnce) {
    Connection c;
    c.advanced().ConnectToAdminister(1);
    MCSConnectInitial first(&c.connecter);
    // The request adds 0x02 to the usual 0x11. It is cleared on the settings by the time this
    // block has been built, so the second PDU on the same connecter falls back to 0x11.
    EXPECT_EQ(Block(Gcc(first), 0xC004), Hex("04 C0 0C 00 13 00 00 00 00 00 00 00"));
    EXPECT_EQ(c.advanced().hasConnectToAdminister(), 0);
    MCSConnectInitial second(&c.connecter);
    EXPECT_EQ(Block(Gcc(second), 0xC004), Hex("04 C0 0C 00 11 00 00 00 00 00 00 00"));
}

// The published client (an older build) differs in its product id, colour depths, early flags,
// cluster version and block order; the envelope, the core fields up to the product id, the
// security block and the channel definitions must match byte for byte.
TEST(MCSConnectInitial, MatchesThePublishedConnectInitial) {
    const Bytes published =
        qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.3 Client MCS Connect Initial PDU");
    ASSERT_EQ(published.size(), 416u);
    Connection c;
    // The core comparison below covers the selected protocol at offset 212, so the fixture's TLS
    // value has to be undone.
    c.settings().getRdpSecuredSettings().effectiveProtocols = 0;
    c.settings().setHostname("ELTONS-DEV2");
    c.advanced().setDesktopWidth(1280);
    c.advanced().setDesktopHeight(1024);
    c.advanced().setColorDepth(24);
    qeltest::TestChannel rdpdr(&c.connecter, "rdpdr", 0x80800000);
    qeltest::TestChannel cliprdr(&c.connecter, "cliprdr", 0xC0A00000);
    qeltest::TestChannel rdpsnd(&c.connecter, "rdpsnd", 0xC0000000);
    // Registration order decides the order of the channel definitions, so it must follow the
    // published one. Each definition takes 12 bytes: 8 + 3 * 12 = 44.
    c.connecter.RegisterStaticChannel(rdpdr);
    c.connecter.RegisterStaticChannel(cliprdr);
    c.connecter.RegisterStaticChannel(rdpsnd);

    MCSConnectInitial pdu(&c.connecter);
    // Empties the socket's record so that at(0) below is this PDU.
    c.socket.clear();
    ASSERT_EQ(pdu.Send(&c.connecter, 0), 1);
    const Bytes ours = c.socket.sent().at(0);
    const Bytes gcc = Gcc(pdu);

    // Domain selectors, upward flag and the three domain parameter sets.
    EXPECT_EQ(Bytes(ours.begin() + 12, ours.begin() + 0x69), Bytes(published.begin() + 12, published.begin() + 0x69));
    EXPECT_EQ(Bytes(ours.begin(), ours.begin() + 2), Hex("03 00"));
    // Bytes 2 to 3 and 10 to 11 are left out of the comparison because they hold total lengths,
    // and our GCC data is larger than the published one.
    EXPECT_EQ(Bytes(ours.begin() + 4, ours.begin() + 10), Hex("02 F0 80 7F 65 82"));
    // 0x6D bytes of envelope come before the GCC data; the last four, from 0x69 on, are the tag
    // and length of the octet string that wraps it.
    EXPECT_EQ(ours.size(), 0x6Du + gcc.size());

    const Bytes pubGcc(published.begin() + 0x6D, published.end());
    EXPECT_EQ(Bytes(gcc.begin(), gcc.begin() + 7), Bytes(pubGcc.begin(), pubGcc.begin() + 7));
    // Bytes 7 to 8 and 21 to 22 are skipped, being the two lengths that depend on the size of the
    // blocks.
    EXPECT_EQ(Bytes(gcc.begin() + 9, gcc.begin() + 21), Bytes(pubGcc.begin() + 9, pubGcc.begin() + 21));

    const Bytes core = Block(gcc, 0xC001);
    const Bytes pubCore = Block(pubGcc, 0xC001);
    // The published block ends after the selected protocol, while ours runs on to 234 bytes, so no
    // range below goes past 216.
    ASSERT_EQ(pubCore.size(), 216u);
    EXPECT_EQ(Bytes(core.begin() + 4, core.begin() + 136), Bytes(pubCore.begin() + 4, pubCore.begin() + 136));
    EXPECT_EQ(Bytes(core.begin() + 136, core.begin() + 142), Bytes(pubCore.begin() + 136, pubCore.begin() + 142));
    EXPECT_EQ(Bytes(core.begin() + 208, core.begin() + 216), Bytes(pubCore.begin() + 208, pubCore.begin() + 216));
    EXPECT_EQ(Block(gcc, 0xC002), Block(pubGcc, 0xC002));
    EXPECT_EQ(Block(gcc, 0xC003), Block(pubGcc, 0xC003));
    EXPECT_EQ(Block(gcc, 0xC003).size(), 44u);
}
