// TSRequest and TSCredentials encoding, and the reader's refusals.
#include "Session/Security/TSRequest.h"

#include <gtest/gtest.h>

#include "PublishedVectors.h"
#include "Session/ReferenceCrypto_helpers.h"

using PublishedVectors::Hex;
using ReferenceCrypto::Bytes;
using ReferenceCrypto::Cat;
using RDP::TSRequest;

namespace {

// A null pointer leaves its field out, while a pointer to empty Bytes asks for a field with no
// octets. An empty result means that Write refused. The room argument is the output capacity, so a
// test can tell a message that is too large from a buffer that is too small.
Bytes Written(const Bytes* nego, const Bytes* pub, const Bytes* auth, size_t room = 2048) {
    Bytes out(room);
    Bytes n = nego ? *nego : Bytes(), p = pub ? *pub : Bytes(), a = auth ? *auth : Bytes();
    RdpBuffer nb(n.data(), n.size()), pb(p.data(), p.size()), ab(a.data(), a.size());
    RdpBuffer o(out.data(), out.size());
    if (!TSRequest::Write(o, nego ? &nb : nullptr, pub ? &pb : nullptr, auth ? &ab : nullptr)) return Bytes();
    // Write advances o.p past what it wrote, so the distance from the start is the encoded length.
    out.resize(o.p - out.data());
    return out;
}

// The message is taken by non-const reference, so no temporary can be passed and its bytes outlive
// any view of them left in r.
bool Parse(Bytes& m, TSRequest& r) { return TSRequest::Parse(RdpBuffer(m.data(), m.size()), r); }

Bytes View(const RdpReader& b) { return Bytes(b.p, b.p + b.remaining()); }

}  // namespace

TEST(TSRequest, FirstMessageWithTheNegotiateTokenIs57Bytes) {
    const Bytes negotiate = Hex("4E544C4D53535000 01000000 B78208E2 00000000000000000000000000000000 0500B11D0000000F");
    const Bytes m = Written(&negotiate, nullptr, nullptr);
    // The lengths nest from the inside out: 40 token bytes give 04 28, then A0 2A, 30 2C, 30 2E
    // and A1 30 add two bytes each. That field's 50 bytes and the 5 of the version make 55, the
    // outer 0x37.
    EXPECT_EQ(m, Cat({Hex("30 37 A0 03 02 01 06 A1 30 30 2E 30 2C A0 2A 04 28"), negotiate}));
    // Two bytes are enough here because the length is in short form: 2 + 55 = 57.
    EXPECT_EQ(TSRequest::FrameLength(RdpReader(m.data(), 2)), 57);
}

TEST(TSRequest, RoundTripsEveryFieldWithLongForms) {
    // 150 needs one length byte after 0x81, while 270 and 300 need two after 0x82, so both long
    // forms are covered.
    const Bytes token(300, 0x11), key(270, 0x22), auth(150, 0x33);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        Bytes m = variant == 0 ? Written(&token, &key, nullptr)
                : variant == 1 ? Written(nullptr, nullptr, &auth)
                               : Written(&token, nullptr, nullptr);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(TSRequest::FrameLength(RdpReader(m.data(), m.size())), static_cast<long>(m.size()));
        TSRequest r;
        ASSERT_TRUE(Parse(m, r));
        EXPECT_EQ(r.version, 6u);
        EXPECT_EQ(View(r.negoToken), variant == 1 ? Bytes() : token);
        EXPECT_EQ(View(r.pubKeyAuth), variant == 0 ? key : Bytes());
        EXPECT_EQ(r.hasAuthInfo, variant == 1);
    }
}

// The client nonce of versions 5 and 6 travels last, as [5] OCTET STRING, beside the key binding.
TEST(TSRequest, ClientNonceFollowsThePublicKeyBinding) {
    const Bytes token{1, 2}, binding(48, 0x22), nonce(32, 0x5A);
    Bytes out(256);
    RdpReader nb(token.data(), token.size()), pb = RdpReader(binding.data(), binding.size()),
              cb = RdpReader(nonce.data(), nonce.size());
    RdpBuffer o(out.data(), out.size());
    ASSERT_TRUE(TSRequest::Write(o, &nb, &pb, nullptr, &cb));
    out.resize(o.p - out.data());
    // The tail is 36 bytes: 04 20 heads the 32 nonce bytes, and A5 22 heads those 34.
    EXPECT_EQ(Bytes(out.end() - 36, out.end()), Cat({Hex("A5 22 04 20"), nonce}));
    TSRequest r;
    ASSERT_TRUE(Parse(out, r));
    EXPECT_EQ(View(r.clientNonce), nonce);
    EXPECT_EQ(View(r.pubKeyAuth), binding);
}

TEST(TSRequest, WriterRefusesWhatExceedsTheLimitOrTheRoom) {
    // With a two-byte length at each level, 990 token bytes make a message of 1019 and 1000 make
    // 1029, either side of the 1024 that FrameLength accepts. The default room of 2048 would hold
    // both, so the first refusal is not for lack of space.
    const Bytes big(1000, 1), fits(990, 1);
    EXPECT_TRUE(Written(&big, nullptr, nullptr).empty());
    EXPECT_FALSE(Written(&fits, nullptr, nullptr).empty());
    EXPECT_TRUE(Written(&fits, nullptr, nullptr, 100).empty());
}

TEST(TSRequest, CredentialsLayout) {
    Bytes out(256);
    const Bytes d = ReferenceCrypto::Utf16("D"), u = ReferenceCrypto::Utf16("u"), p = ReferenceCrypto::Utf16("pw");
    RdpBuffer o(out.data(), out.size());
    ASSERT_TRUE(TSRequest::WriteCredentials(o, RdpReader(d.data(), d.size()), RdpReader(u.data(), u.size()),
                                            RdpReader(p.data(), p.size())));
    out.resize(o.p - out.data());
    // The strings are UTF-16LE without terminators. Their fields take 6 + 6 + 8 = 20 bytes (30
    // 14), which travel as a nested encoding inside the octet string 04 16.
    EXPECT_EQ(out, Hex("30 1F A0 03 02 01 01 A1 18 04 16 30 14 A0 04 04 02 44 00 A1 04 04 02 75 00 A2 06 04 04 70 00 77 00"));
}

TEST(TSRequest, ReaderTakesVersionErrorCodeAndRefusesMalformedMessages) {
    // The zero before 6D is not needed for the value, and the reader accepts this longer form.
    Bytes errorCode = Hex("30 0B A0 03 02 01 03 A4 04 02 02 00 6D");
    TSRequest r;
    ASSERT_TRUE(Parse(errorCode, r));
    EXPECT_TRUE(r.hasErrorCode);
    EXPECT_EQ(r.errorCode, 0x6Du);

    Bytes full = Hex("30 0E A0 03 02 01 03 A4 07 02 05 00 C0 00 00 6D");  // five content bytes: too long
    EXPECT_FALSE(Parse(full, r));
    // Four content bytes with the top bit set are read as an unsigned code, not as a negative
    // INTEGER.
    Bytes ntstatus = Hex("30 0D A0 03 02 01 02 A4 06 02 04 C0 00 00 6D");
    ASSERT_TRUE(Parse(ntstatus, r));
    EXPECT_EQ(r.errorCode, 0xC000006Du);
    EXPECT_EQ(r.version, 2u);

    // A clientNonce, as the FreeRDP shadow server sends one with its CHALLENGE, is read past.
    Bytes withNonce = Hex("30 1D A0 03 02 01 06 A1 0A 30 08 30 06 A0 04 04 02 4E 54 A5 0A 04 08 01 02 03 04 05 06 07 08");
    ASSERT_TRUE(Parse(withNonce, r));
    EXPECT_EQ(r.version, 6u);
    EXPECT_EQ(Bytes(r.negoToken.p, r.negoToken.end), Hex("4E 54"));

    // Outer lengths agree with the bytes present except where that is the fault under test, so a
    // case is not refused for a second reason.
    struct Case {
        const char* name;
        const char* hex;
    } bad[] = {
        {"clientNonce that is no octet string", "30 09 A0 03 02 01 03 A5 02 05 00"},
        {"clientNonce with bytes behind its octets", "30 0B A0 03 02 01 03 A5 04 04 01 01 00"},
        {"not a sequence", "31 05 A0 03 02 01 03"},
        {"field longer than the sequence", "30 05 A0 04 02 01 03"},
        {"sequence longer than the message", "30 06 A0 03 02 01 03"},
        {"trailing bytes", "30 05 A0 03 02 01 03 00"},
        {"unknown tag", "30 07 A0 03 02 01 03 A7 00"},
        {"no version", "30 06 A3 04 04 02 01 02"},
        {"negoTokens without octets", "30 0D A0 03 02 01 03 A1 06 30 04 30 02 A0 00"},
        {"octet string past its field", "30 0B A0 03 02 01 03 A3 04 04 03 01 02"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        Bytes m = Hex(c.hex);
        EXPECT_FALSE(Parse(m, r));
    }
}

// A positive result is the whole frame with its header, 0 means that more header bytes are needed,
// and -1 refuses the frame. 03 FC gives 4 + 1020 = 1024, the largest accepted; one more is
// refused. 30 85 is refused before any length byte arrives, but a padded four-byte length passes:
// 6 + 16 = 0x16.
TEST(TSRequest, FrameLengthNeedsTheHeaderAndCapsTheSize) {
    struct Case {
        const char* hex;
        long expected;
    } cases[] = {
        {"", 0}, {"30", 0}, {"30 82 01", 0}, {"30 82 01 00", 0x104}, {"30 82 03 FC", 1024}, {"30 82 03 FD", -1},
        {"30 00", -1}, {"31 05", -1}, {"30 85", -1}, {"30 84 00 00 00 10", 0x16}, {"30 7F", 0x81},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        Bytes m = Hex(c.hex);
        EXPECT_EQ(TSRequest::FrameLength(RdpReader(m.data(), m.size())), c.expected);
    }
}
