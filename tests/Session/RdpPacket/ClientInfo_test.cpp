// The Client Info PDU: field layout, logon flags, the password on unencrypted connections, and the
// published info packet.
#include <gtest/gtest.h>

#include <cstring>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/RdpPacket/ClientInfo.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::RdpPacket::ClientInfo;

namespace {

// The declaration order is a rule: connecter is constructed from socket, so socket must be built
// first and destroyed last.
struct Connection {
    qeltest::FakeSocket socket;
    RDP::CRdpConnecter connecter{socket};

    // Tests adjust the settings after this constructor has run and only then build the ClientInfo,
    // so each one starts from the same base of TLS and no redirected time zone.
    Connection() {
        settings().getRdpSecuredSettings().effectiveProtocols = 1;  // TLS
        advanced().setRedirectedTimezone(0);
        advanced().FinaliseSettings();
    }
    RDP::CRdpSettings& settings() { return connecter.getRdpSettings(); }
    RDP::CRdpAdvancedSettings& advanced() { return settings().getRdpAdvancedSettings(); }
};

// The info packet: the body behind TPKT, X.224, MCS and the 4-byte security header.
Bytes Body(ClientInfo& pdu) {
    unsigned char out[4096];
    RDP::SerializationInfo info;
    info.attach(out, sizeof(out));
    // A refused serialisation gives an empty vector. Otherwise the copy runs from info.start to
    // the write cursor, so offset 0 in the tests is the code page and body.size() is exactly what
    // was written.
    if (!pdu.getObjectData(info)) return {};
    return Bytes(info.start, info.cursor.out_ptr());
}

// Low byte first, as in the info packet: the bytes 09 04 give 0x0409. The index isn't checked, so
// at + 1 must lie inside b.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The upper half is widened to unsigned before the shift, so a set top bit can't overflow a signed
// int: FE FF FF FF gives 0xFFFE | 0xFFFF0000 = 0xFFFFFFFE.
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | static_cast<uint32_t>(U16(b, at + 2)) << 16; }

// Pairs each character with a zero high byte, which is right for ASCII only. No terminator is
// added, so callers that expect one append '\0' themselves: "bob" gives 6 bytes, "bob" plus '\0'
// gives 8.
Bytes Utf16(const std::string& s) {
    Bytes out;
    for (char c : s) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    return out;
}

}  // namespace

TEST(ClientInfo, EmptyStrings) {
    Connection c;
    ClientInfo pdu(&c.connecter);
    const Bytes body = Body(pdu);
    EXPECT_EQ(U32(body, 0), 0x409u) << "code page resolved from the keyboard layout";
    EXPECT_EQ(U32(body, 4), 0x24533u | 0x10u);
    // The five 2-byte string lengths leave terminators out, so an empty string counts as 0.
    EXPECT_EQ(Bytes(body.begin() + 8, body.begin() + 18), Bytes(10, 0));
    // Each string still writes its 2-byte terminator, so five empty ones take 10 bytes and the
    // address family lands at 28.
    EXPECT_EQ(Bytes(body.begin() + 18, body.begin() + 28), Bytes(10, 0)) << "five empty strings";
    EXPECT_EQ(U16(body, 28), 2) << "AF_INET";
    // Unlike the five lengths above, this one includes the terminator: (8 + 1) * 2 = 18.
    EXPECT_EQ(U16(body, 30), 18) << "\"10.0.0.2\" with its terminator";
    const size_t dir = 32 + 18;
    // The directory length also counts its terminator, here 29 characters plus one. With the
    // 2-byte length field in front, the time zone starts at 50 + 62 = 112.
    EXPECT_EQ(U16(body, dir), 60);
    EXPECT_EQ(Bytes(body.begin() + dir + 2, body.begin() + dir + 62), Utf16(std::string(ClientInfo::kClientDirectory) + '\0'));
    const size_t tz = dir + 62;
    EXPECT_EQ(Bytes(body.begin() + tz, body.begin() + tz + 172), Bytes(172, 0)) << "time zone not wanted";
    EXPECT_EQ(U32(body, tz + 172), 0xFFFFFFFEu) << "client session id";
    EXPECT_EQ(body.size(), tz + 172 + 4 + 4 + 6) << "no dynamic time-zone fields for this server";
}

// Auto logon needs a password together with either a user name or permission to use the password
// as a smart card PIN. The second and third rows differ only in that permission; the last shows
// that a user name alone isn't enough.
TEST(ClientInfo, LogonFlagsAndLengths) {
    struct Case {
        const char* user;
        const char* password;
        bool smartCardPin;
        bool autoLogon;
    } cases[] = {
        {"bob", "12345678", false, true},
        {"", "12345678", false, false},
        {"", "12345678", true, true},
        {"bob", "", false, false},
    };
    for (const Case& k : cases) {
        Connection c;
        c.settings().setUser(k.user);
        c.settings().getRdpSecuredSettings().password.setPassword(k.password);
        // The setter takes a "disable" value, so the table's flag is inverted.
        c.advanced().DisableSmartCardPin(k.smartCardPin ? 0 : 1);
        ClientInfo pdu(&c.connecter);
        const Bytes body = Body(pdu);
        EXPECT_EQ((U32(body, 4) & ClientInfo::kInfoAutoLogon) != 0, k.autoLogon) << k.user << "/" << k.password;
        const unsigned userBytes = 2 * static_cast<unsigned>(std::strlen(k.user));
        const unsigned passwordBytes = 2 * static_cast<unsigned>(std::strlen(k.password));
        EXPECT_EQ(U16(body, 10), userBytes);
        EXPECT_EQ(U16(body, 12), passwordBytes);
        // The strings start at 18. The empty domain leaves a 2-byte terminator, then come the user
        // name and its own terminator: for "bob" 18 + 2 + 6 + 2 = 28. The slice below is 2 bytes
        // longer than the declared length to take in the password's terminator.
        const size_t password = 18 + 2 + userBytes + 2;
        EXPECT_EQ(Bytes(body.begin() + password, body.begin() + password + passwordBytes + 2),
                  Utf16(std::string(k.password) + '\0'));
    }
}

TEST(ClientInfo, PasswordCookieAndAddressFamily) {
    Connection c;
    c.settings().setUser("bob");
    const Bytes cookie(20, 0xC5);
    c.settings().getRdpSecuredSettings().password.setCookie(RdpReader(cookie.data(), cookie.size()), 20);
    c.socket.ipv6 = true;
    c.socket.localAddress = "192.168.1.5";
    ClientInfo pdu(&c.connecter);
    const Bytes body = Body(pdu);
    // A cookie is raw bytes, so its length stays 20 and isn't doubled as text would be. It is
    // still followed by the two zero bytes of a terminator, hence the 22 bytes compared below.
    EXPECT_EQ(U16(body, 12), 20);
    const size_t password = 18 + 2 + 6 + 2;
    Bytes expected = cookie;
    expected.resize(expected.size() + 2, 0);
    EXPECT_EQ(Bytes(body.begin() + password, body.begin() + password + 22), expected);
    // The 4 bytes are the terminators of the two empty strings after the password, which puts the
    // family at 28 + 22 + 4 = 54.
    const size_t family = password + 22 + 4;
    // The family follows the socket's ipv6 flag, not the look of the address text, which is dotted
    // IPv4 here. The length is (11 + 1) * 2 = 24.
    EXPECT_EQ(U16(body, family), 23);
    EXPECT_EQ(U16(body, family + 2), 24);
}

TEST(ClientInfo, PasswordStaysHomeOnAnUnencryptedConnection) {
    Connection c;
    c.settings().setUser("bob");
    c.settings().getRdpSecuredSettings().password.setPassword("secret");
    c.settings().getRdpSecuredSettings().effectiveProtocols = 0;  // standard security...
    ClientInfo clear(&c.connecter);                               // ...at encryption level none
    EXPECT_TRUE(clear.isPasswordWithheld());
    const Bytes body = Body(clear);
    // Withholding has to empty the field and clear the auto logon flag together, although a user
    // and a password are both set.
    EXPECT_EQ(U16(body, 12), 0);
    EXPECT_EQ(U32(body, 4) & ClientInfo::kInfoAutoLogon, 0u);

    // Raising the encryption level on the same connection is enough to let the password through. A
    // new ClientInfo is built for it, and "secret" then takes 6 * 2 = 12 bytes.
    c.connecter.getSecurityManager()->setEncryptionLevel(2);
    ClientInfo encrypted(&c.connecter);
    EXPECT_FALSE(encrypted.isPasswordWithheld());
    EXPECT_EQ(U16(Body(encrypted), 12), 12);
}

TEST(ClientInfo, DynamicDaylightSavingFields) {
    Connection c;
    c.connecter.getRdpSessionSettings()->setServerCapability(RDP::ServerCapDynamicDaylightSaving);
    ClientInfo pdu(&c.connecter);
    const Bytes body = Body(pdu);
    EXPECT_EQ(Bytes(body.end() - 10, body.end()), Bytes(10, 0)) << "reserved words, key name length and flag";
    Connection plain;
    ClientInfo other(&plain.connecter);
    // Without the capability the tail is 6 bytes instead of 10, and nothing else in the packet may
    // change size.
    EXPECT_EQ(Body(other).size() + 4, body.size());
}

TEST(ClientInfo, WholePduOnTheWire) {
    Connection c;
    c.connecter.getIOChannel()->setChannelId(1003);
    c.connecter.getRdpSessionSettings()->setUserChannelId(6);
    ClientInfo pdu(&c.connecter);
    ASSERT_EQ(pdu.Send(&c.connecter, 0), 1);
    const Bytes wire = c.socket.sent().at(0);
    // The slice skips the 4-byte TPKT header. 02 F0 80 is the X.224 data header and 64 the MCS
    // send data request; 00 06 and 03 EB are the user id and channel 1003 set above, high byte
    // first.
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 12), Hex("02 F0 80 64 00 06 03 EB"));
    // Bytes 12 to 14 are skipped: the priority byte and the MCS length, which takes two bytes
    // because the payload is over 127.
    EXPECT_EQ(Bytes(wire.begin() + 15, wire.begin() + 19), Hex("40 00 00 00")) << "SEC_INFO_PKT, no encryption";
}

// The published info packet differs from ours in its client directory, time zone and session id;
// everything in front of the client directory must match byte for byte.
TEST(ClientInfo, MatchesThePublishedInfoPacket) {
    const Bytes published = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.10 Client Info PDU", 1);
    ASSERT_EQ(published.size(), 0x190u);
    Connection c;
    c.advanced().setKeyboardInputLocale(0x04090409);
    c.advanced().setCompression(1);
    c.advanced().setPerformanceFlags(1);
    c.settings().setDomain("NTDEV");
    c.settings().setUser("eltons");
    c.socket.localAddress = "157.59.242.156";
    ClientInfo pdu(&c.connecter);
    const Bytes body = Body(pdu);
    // Flags: ours ask for RDP 6.0 compression and the mouse wheel; the published client for 64K MPPC.
    EXPECT_EQ(U32(body, 4) & ~0x20600u, U32(published, 4) & ~0x20600u);
    // 0x54 is where the client directory length begins: 18 + 12 for "NTDEV" + 14 for "eltons" + 6
    // for three empty strings + 4 for family and length + 30 for the address = 84.
    Bytes ours(body.begin(), body.begin() + 0x54);
    Bytes theirs(published.begin(), published.begin() + 0x54);
    // The flag words were compared under a mask above, so they are blanked on both sides here.
    for (size_t i = 4; i < 8; ++i) ours[i] = theirs[i] = 0;
    EXPECT_EQ(ours, theirs);

    // The published time zone, written through our record.
    RDP::RdpTimezone tz;
    tz.Bias = 480;
    const Bytes standard = Utf16("Pacific Standard Time");
    const Bytes daylight = Utf16("Pacific Daylight Time");
    // The copies carry no terminator, so the match below also relies on the rest of each name
    // field being zero.
    std::memcpy(tz.StandardName, standard.data(), standard.size());
    std::memcpy(tz.DaylightName, daylight.data(), daylight.size());
    tz.StandardDate.wMonth = 10;
    // In a recurring date of this record wDay is the week of the month, with 5 for the last: the
    // last Sunday in October here, the first Sunday in April below.
    tz.StandardDate.wDay = 5;
    tz.StandardDate.wHour = 2;
    tz.DaylightDate.wMonth = 4;
    tz.DaylightDate.wDay = 1;
    tz.DaylightDate.wHour = 2;
    tz.DaylightBias = -60;
    unsigned char written[172];
    RdpBuffer w(written, sizeof(written));
    ASSERT_TRUE(tz.Write(w));
    // The offset is fixed because the published client directory has another length; in our packet
    // the time zone would follow at 0x54 + 62 = 0x92.
    const size_t publishedTz = 0xDA;
    EXPECT_EQ(Bytes(written, written + 172), Bytes(published.begin() + publishedTz, published.begin() + publishedTz + 172));
}
