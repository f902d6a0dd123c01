/*
 * Checks the address helpers from outside: text to binary and back, comparison, and the joining
 * and splitting of address and port. The tests share no state; each fills its own buffers, storage
 * or records and reads them back through the opposite helper or a system call. Wide results pass
 * through narrow, so that a failed comparison prints readable text. Two ways of naming the IP
 * version run side by side: some calls take an address family, others a version number, 0 for IPv4
 * and 1 for IPv6, and IsValidIP also takes 2 for either.
 */
#include "General/PlatformCore/IPAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The converting constructor makes the narrow copy, and the std::string copies it again before
// that temporary dies at the end of the return.
std::string narrow(const CStringT<wchar_t, char>& w) { return CStringT<char, wchar_t>(w.GetString()).GetString(); }
CStringT<wchar_t, char> W(const wchar_t* t) { return CStringT<wchar_t, char>(t); }

TEST(IPAddress, InetptonTakesShortTextsOnly) {
    unsigned char v4[4];
    // Three results are kept apart: 1 for parsed text, 0 for text of acceptable length that is no
    // address, such as the octet 400 below, and -1 for text that is empty or too long.
    EXPECT_EQ(1, QelInetpton(AF_INET, L"1.2.3.4", v4));
    EXPECT_EQ(0, memcmp(v4, "\x01\x02\x03\x04", 4));
    unsigned char v6[16];
    EXPECT_EQ(1, QelInetpton(AF_INET6, L"fe80::1", v6));
    EXPECT_EQ(0, QelInetpton(AF_INET, L"1.2.3.400", v4));
    EXPECT_EQ(-1, QelInetpton(AF_INET, L"", v4));
    EXPECT_EQ(-1, QelInetpton(AF_INET6, std::wstring(60, L'1').c_str(), v6));
    // 46 bytes is the longest address text and still fits.
    EXPECT_EQ(1, QelInetpton(AF_INET6, L"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", v6));
}

TEST(IPAddress, ValidIPv4IsCanonicalOnly) {
    struct {
        const wchar_t* text;
        bool v4, any;
    } cases[] = {
        {L"192.168.0.1", true, true},      {L"192.168.000.001", false, false}, {L"0.0.0.0", false, false},
        {L"255.255.255.255", false, false}, {L"1.2.3", false, false},           {L"1.2.3.4 ", false, false},
        {L"host.example", false, false},    {L"::1", false, true},              {L"fe80::1", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.v4, IsValidIPv4(c.text)) << narrow(W(c.text));
        EXPECT_EQ(c.v4, IsValidIP(c.text, 0)) << narrow(W(c.text));
        EXPECT_EQ(c.any, IsValidIP(c.text, 2)) << narrow(W(c.text));
    }
    EXPECT_TRUE(IsValidIP(L"::1", 1));
    EXPECT_FALSE(IsValidIP(L"1.2.3.4", 1));
}

TEST(IPAddress, PrintsFullAndCompactForms) {
    // The bytes are in network order, so a 1 in the last byte is the address ::1.
    unsigned char loop[16] = {0};
    loop[15] = 1;
    // The last argument selects the form: 1 prints all eight groups with four digits each, 0 the
    // compressed text.
    EXPECT_EQ("0000:0000:0000:0000:0000:0000:0000:0001", narrow(GetIPAsString(loop, AF_INET6, 1)));
    EXPECT_EQ("::1", narrow(GetIPAsString(loop, AF_INET6, 0)));
    const unsigned char v4[4] = {1, 2, 3, 4};
    EXPECT_EQ("1.2.3.4", narrow(GetIPAsString(v4, AF_INET, 0)));
    // An unknown family gives an empty string, not an error value.
    EXPECT_TRUE(GetIPAsString(loop, 99, 0).IsEmpty());
    // inet_addr returns its value in network order, and this overload takes it without a swap by
    // the caller.
    EXPECT_EQ("10.0.0.1", narrow(GetIPAsString(inet_addr("10.0.0.1"))));
}

TEST(IPAddress, CompressesTheFirstLongestZeroRun) {
    // The longest run of zero groups becomes "::", and the first one wins a tie. In
    // 2001:db8:0:0:1:0:0:1 both runs have two groups, so the left one goes; in 1:0:0:2:0:0:0:3 the
    // right one has three and is chosen.
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"::1", "::1"},
        {"::", "::"},
        {"1::", "1::"},
        {"0:0:0:0:0:0:0:5", "::5"},
        {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},  // a single zero group stays
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"fe80::abcd:0:0:1", "fe80::abcd:0:0:1"},
    };
    for (const auto& c : cases) {
        unsigned char a[16];
        ASSERT_EQ(1, inet_pton(AF_INET6, c.in, a)) << c.in;
        EXPECT_STREQ(c.out, CompressIPv6(a).GetString()) << c.in;
        char ref[INET6_ADDRSTRLEN];
        // inet_ntop serves as a second reference, so the table itself is checked against the
        // platform as well.
        inet_ntop(AF_INET6, a, ref, sizeof ref);
        EXPECT_STREQ(ref, CompressIPv6(a).GetString()) << "differs from the system's form: " << c.in;
    }
}

TEST(IPAddress, ParsesIntoStorageAndRecord) {
    sockaddr_storage s;
    ASSERT_TRUE(GetIPFromString(W(L"10.1.2.3"), s));
    EXPECT_EQ(AF_INET, s.ss_family);
    EXPECT_EQ(inet_addr("10.1.2.3"), reinterpret_cast<sockaddr_in*>(&s)->sin_addr.s_addr);
    ASSERT_TRUE(GetIPFromString(W(L"fe80::2"), s));
    EXPECT_EQ(AF_INET6, s.ss_family);
    EXPECT_FALSE(GetIPFromString(W(L"not-an-address"), s));
    // The storage still held an IPv6 address from the call before. A failed parse has to reset the
    // family, or a caller could go on with the old one.
    EXPECT_EQ(0, s.ss_family);

    _QELSOCKADDR q;
    ASSERT_TRUE(GetIPFromString(W(L"fe80::2"), q));
    EXPECT_EQ(AF_INET6, q.family);
    EXPECT_EQ(0xfe, q.address[0]);
    EXPECT_EQ(2, q.address[15]);
    EXPECT_EQ("fe80::2", narrow(GetIPAsString(q, 0)));
    // The record is reused after an IPv6 address; the printed text must follow the new family and
    // ignore the older, longer contents.
    ASSERT_TRUE(GetIPFromString(W(L"10.9.8.7"), q));
    EXPECT_EQ("10.9.8.7", narrow(GetIPAsString(q, 0)));

    ASSERT_TRUE(GetIPFromString(W(L"::1"), s));
    EXPECT_TRUE(SetSockAddr(&s, 3389));
    EXPECT_EQ(3389, GetPortFromSockAddr(s));
    // The port can be set for the two IP families only; with another family the call reports
    // failure.
    s.ss_family = AF_UNIX;
    EXPECT_FALSE(SetSockAddr(&s, 1));
}

TEST(IPAddress, EmptyAndLoopbackTests) {
    EXPECT_TRUE(IsIPEmpty(W(L"")));
    EXPECT_TRUE(IsIPEmpty(W(L"0.0.0.0")));
    EXPECT_TRUE(IsIPEmpty(W(L"::")));
    EXPECT_FALSE(IsIPEmpty(W(L"::1")));
    _QELSOCKADDR q;
    memset(&q, 0, sizeof q);
    EXPECT_TRUE(IsIPEmpty(q));
    EXPECT_TRUE(IsLoopBackIP(L"127.0.0.1"));
    EXPECT_TRUE(IsLoopBackIP(L"::1"));
    EXPECT_TRUE(IsLoopBackIP(L"0:0:0:0:0:0:0:1"));
    EXPECT_FALSE(IsLoopBackIP(L"127.0.0.2"));
    EXPECT_FALSE(IsLoopBackIP(nullptr));
    EXPECT_EQ(24, SubnetMaskToCIDR("255.255.255.0"));
    EXPECT_EQ(16, SubnetMaskToCIDR("255.0.255.0"));
    EXPECT_EQ(32, SubnetMaskToCIDR("garbage"));
    EXPECT_EQ(1, GetIPVerFromFamily(AF_INET6));
    EXPECT_EQ(0, GetIPVerFromFamily(AF_INET));
    EXPECT_EQ(AF_INET6, GetFamilyFromIPVer(1));
    EXPECT_EQ(AF_INET, GetFamilyFromIPVer(7));
}

TEST(IPAddress, Compares) {
    EXPECT_EQ(-1, IPCompare(W(L"10.0.0.2"), W(L"10.0.0.10")));
    EXPECT_EQ(1, IPCompare(W(L"10.0.1.0"), W(L"10.0.0.255")));
    EXPECT_EQ(0, IPCompare(W(L"10.0.0.2"), W(L"10.0.0.2")));
    // -2 means that no order exists, here for mixed families and for host names, so callers must
    // not read every negative result as "less".
    EXPECT_EQ(-2, IPCompare(W(L"1.2.3.4"), W(L"::1")));
    EXPECT_EQ(-2, IPCompare(W(L"a.example"), W(L"b.example")));
    EXPECT_EQ(0, IPCompare(W(L"::1"), W(L"0:0:0:0:0:0:0:1")));
    EXPECT_LT(IPCompare(W(L"::1"), W(L"::2")), 0);
}

TEST(IPAddress, JoinsAndSplitsAddressAndPort) {
    CStringT<wchar_t, char> out;
    // The brackets keep the colon before the port apart from those inside an IPv6 address.
    JoinIPAndPort(W(L"fe80::1"), 3389, out);
    EXPECT_EQ("[fe80::1]:3389", narrow(out));
    JoinIPAndPort(W(L"10.0.0.1"), 3389, out);
    EXPECT_EQ("10.0.0.1:3389", narrow(out));
    // Port 0 stands for "no port" and adds nothing to the text.
    JoinIPAndPort(W(L"10.0.0.1"), 0, out);
    EXPECT_EQ("10.0.0.1", narrow(out));
    JoinIPAndPort(out, 80, out);  // in place
    EXPECT_EQ("10.0.0.1:80", narrow(out));

    // Without brackets, several colons mean a bare IPv6 address and port 0. An unclosed bracket
    // leaves the text as it was, and a port that is not a number becomes 0.
    struct {
        const wchar_t* text;
        const char* ip;
        unsigned port;
    } cases[] = {
        {L"[fe80::1]:3389", "fe80::1", 3389}, {L"10.0.0.1:80", "10.0.0.1", 80}, {L"fe80::1", "fe80::1", 0},
        {L"[fe80::1", "[fe80::1", 0},         {L"[fe80::1]", "fe80::1", 0},     {L"host", "host", 0},
        {L"host:x", "host", 0},               {L":", "", 0},
    };
    for (const auto& c : cases) {
        CStringT<wchar_t, char> ip;
        // No row expects 99, so a port that was never written shows up.
        unsigned port = 99;
        SplitIPAndPort(W(c.text), ip, port);
        EXPECT_EQ(c.ip, narrow(ip)) << narrow(W(c.text));
        // Checked apart from the text, since a string cut in place could keep its old length.
        EXPECT_EQ(static_cast<int>(strlen(c.ip)), ip.GetLength());
        EXPECT_EQ(c.port, port) << narrow(W(c.text));
    }
    CStringT<wchar_t, char> same(L"[::1]:7");
    unsigned port = 0;
    // Input and output are the same object, so writing the address must not destroy the port
    // before it is read.
    SplitIPAndPort(same, same, port);
    EXPECT_EQ("::1", narrow(same));
    EXPECT_EQ(7u, port);
}

TEST(IPAddress, NormalizesValidIPv6Only) {
    CStringT<wchar_t, char> t(L"0:0:0:0:0:0:0:1");
    NormalizeIPv6(t);
    EXPECT_EQ("::1", narrow(t));
    CStringT<wchar_t, char> host(L"host.example");
    NormalizeIPv6(host);
    EXPECT_EQ("host.example", narrow(host));
}

TEST(IPAddress, InetntopRefusesOtherFamilies) {
    sockaddr_storage s;
    memset(&s, 0, sizeof s);
    s.ss_family = AF_UNIX;
    char buffer[64];
    // Cleared first, so that the EAFNOSUPPORT below can only come from this call.
    errno = 0;
    EXPECT_EQ(nullptr, QelInetntop(reinterpret_cast<sockaddr*>(&s), sizeof s, buffer, sizeof buffer));
    EXPECT_EQ(EAFNOSUPPORT, errno);
    ASSERT_TRUE(GetIPFromString(W(L"fe80::9"), s));
    EXPECT_STREQ("fe80::9", QelInetntop(reinterpret_cast<sockaddr*>(&s), sizeof s, buffer, sizeof buffer));
}

}  // namespace
