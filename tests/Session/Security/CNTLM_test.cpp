// NTLMv2 client: the published example reproduced through injected random bytes and clock, the
// handshake checked by an independently computed server, and the CHALLENGE refusals.
#include "Session/Security/CNTLM.h"

#include <gtest/gtest.h>

#include <deque>

#include "Session/NtlmTestServer_helpers.h"
#include "PublishedVectors.h"

using ReferenceCrypto::Bytes;
using ReferenceCrypto::Cat;
using ReferenceCrypto::Utf16;
using PublishedVectors::HexBlock;
using RDP::CNTLM;
using RDP::GSSStatus;

namespace {

const char kFile[] = "ms-nlmp-ntlm.md";
// Server flags that the tests below start from. Variants are made by clearing single bits, so &
// ~0x20u gives 0xE28A8213, a server that does not offer sealing.
constexpr uint32_t kPublishedChallengeFlags = 0xE28A8233;  // the published NTLMv2 example's

// Random bytes handed out in the order the context asks for them, then the clock.
struct Script {
    std::deque<Bytes> random;
    uint64_t now = 0;
    int calls = 0;
    CNTLM::Sources Sources() {
        CNTLM::Sources s;
        s.random = [this](unsigned char* out, unsigned count) {
            ++calls;
            // A request must ask for exactly the size of the next entry. A wrong size or an empty
            // queue reports a generator failure and leaves the queue as it was, so a change in the
            // order or length of the client's draws fails the handshake instead of shifting bytes
            // unnoticed.
            if (random.empty() || random.front().size() != count) return false;
            std::copy(random.front().begin(), random.front().end(), out);
            random.pop_front();
            return true;
        };
        s.fileTimeNow = [this] { return now; };
        return s;
    }
};

// The defaults are the names of the published example. Target name and TLS end point are not set
// here, which is why ClientPairs() defaults to zero bindings and an empty target.
RDP::GSSCredentials Credentials(const char* user = "User", const char* password = "Password",
                                const char* domain = "Domain", const char* host = "COMPUTER") {
    RDP::GSSCredentials c;
    c.user = user;
    c.password = password;
    c.domain = domain;
    c.hostname = host;
    c.server = "Server";
    return c;
}

// Copies what lies between p and the end. For an output buffer this relies on the context
// narrowing it to the message written: the NEGOTIATE test passes 64 bytes and expects 40 back.
Bytes Span(const RdpReader& b) { return Bytes(b.p, b.p + b.remaining()); }

// Little-endian, and read through at(), so a message that is too short throws instead of being
// read past its end.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16); }
// Follows a field descriptor: a 16-bit length, two bytes skipped here, then a 32-bit offset from
// the start of the message. A field that reaches outside the message yields the single byte 0xEE,
// which makes the comparison with the expected value fail.
Bytes Field(const Bytes& msg, size_t at) {
    const size_t len = U16(msg, at), offset = U32(msg, at + 4);
    if (offset + len > msg.size()) return Bytes{0xEE};
    return Bytes(msg.begin() + offset, msg.begin() + offset + len);
}

// Runs NEGOTIATE and AUTHENTICATE; returns the AUTHENTICATE message (empty on failure).
struct Handshake {
    RDP::GSSCredentials credentials;
    Script script;
    // Declared after credentials and script, so it is destroyed before the objects it was given
    // pointers to.
    std::unique_ptr<CNTLM> ntlm;
    Bytes negotiate, authenticate;
    unsigned char out[1024];

    explicit Handshake(RDP::GSSCredentials c = Credentials()) : credentials(std::move(c)) {
        // The order is that of the client's draws: 8 bytes of client challenge, then 16 bytes of
        // exported session key. Tests that expect fewer draws, or a failing one, replace this
        // queue before Run().
        script.random = {Bytes(8, 0xaa), Bytes(16, 0x55)};
    }
    // Each call builds a new context, but the random queue is not refilled, so a second Run() on
    // the same Handshake would find it used up. Any status other than the expected one is returned
    // at once, which lets callers test for the exact failure.
    int Run(const Bytes& challenge) {
        ntlm.reset(new CNTLM(&credentials, script.Sources()));
        RdpBuffer o(out, sizeof out);
        int r = ntlm->InitSecContext(nullptr, o);
        if (r != GSSStatus::ContinueNeeded) return r;
        // Copied out before the second step writes over the same array. The MIC checks need the
        // NEGOTIATE bytes later.
        negotiate = Span(o);
        Bytes in = challenge;
        RdpBuffer i(in.data(), in.size());
        o = RdpBuffer(out, sizeof out);
        r = ntlm->InitSecContext(&i, o);
        if (r == GSSStatus::Complete) authenticate = Span(o);
        return r;
    }
    // Sealing adds a 16-byte signature in front of the data, so the output is sized to exactly
    // that. Each call moves the context's sequence number and cipher stream on, so the order of
    // calls in a test matters.
    Bytes Wrap(const Bytes& plain) {
        Bytes in = plain, o(plain.size() + 16);
        RdpBuffer ib(in.data(), in.size()), ob(o.data(), o.size());
        EXPECT_EQ(ntlm->Wrap(ib, ob), GSSStatus::Complete);
        return Span(ob);
    }
    // Gives back the raw status, since tests tell BadSignature from Failure. The caller's plain is
    // left untouched unless the call completes.
    int UnWrap(const Bytes& wrapped, Bytes* plain = nullptr) {
        Bytes in = wrapped, o(wrapped.size());
        RdpBuffer ib(in.data(), in.size()), ob(o.data(), o.size());
        const int r = ntlm->UnWrap(ib, ob);
        if (plain && r == GSSStatus::Complete) *plain = Span(ob);
        return r;
    }
};

// The pairs the client adds behind the server's: MsvAvFlags, MsvAvChannelBindings, MsvAvTargetName,
// MsvAvEOL.
Bytes ClientPairs(const Bytes& bindings = Bytes(16, 0), const std::string& target = "", uint32_t avFlags = 2) {
    return Cat({NtlmTest::AvPair(6, ReferenceCrypto::Le32(avFlags)), NtlmTest::AvPair(10, bindings),
                NtlmTest::AvPair(9, Utf16(target)), NtlmTest::AvEol()});
}

// An empty info is replaced by the two published names, so a test that wants no target info at all
// has to build the Server itself. The user is in upper case here while the client sends "User";
// the NTLMv2 key folds that difference.
NtlmTest::Server PublishedServer(uint32_t flags = kPublishedChallengeFlags, Bytes info = Bytes()) {
    if (info.empty())
        info = Cat({NtlmTest::AvPair(2, Utf16("Domain")), NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvEol()});
    return NtlmTest::Server("USER", "Password", "Domain", flags, info);
}

}  // namespace

TEST(CNTLM, NegotiateMessageIsTheFixedFortyBytes) {
    RDP::GSSCredentials c = Credentials();
    CNTLM ntlm(&c);
    unsigned char out[64];
    RdpBuffer o(out, sizeof out);
    ASSERT_EQ(ntlm.InitSecContext(nullptr, o), GSSStatus::ContinueNeeded);
    // Signature 8, type 4, flags 4, two empty field descriptors 16 and version 8 make the 40
    // bytes. The flags B7 82 08 E2 are little-endian, hence 0xE20882B7 below.
    EXPECT_EQ(Span(o), PublishedVectors::Hex("4E544C4D53535000 01000000 B78208E2 00000000000000000000000000000000 "
                                             "0500B11D0000000F"));
    EXPECT_EQ(ntlm.getNegotiateFlags(), 0xE20882B7u);

    // A new context, as the first one has already sent its NEGOTIATE. With 39 bytes the message is
    // one byte too long for the buffer and must fail rather than be cut.
    CNTLM tight(&c);
    RdpBuffer small(out, 39);
    EXPECT_EQ(tight.InitSecContext(nullptr, small), GSSStatus::Failure);
}

TEST(CNTLM, PublishedVersion2ExampleReproducedByteForByte) {
    const Bytes challenge = HexBlock(kFile, "4.2.4.3 Messages", 0);
    const Bytes published = HexBlock(kFile, "4.2.4.3 Messages", 1);
    ASSERT_EQ(challenge.size(), 0x68u);
    ASSERT_EQ(published.size(), 0xE8u);

    Handshake h;
    ASSERT_EQ(h.Run(challenge), GSSStatus::Complete);
    const Bytes& auth = h.authenticate;
    EXPECT_EQ(h.script.calls, 2);  // the client challenge, then the exported session key

    // The published temp carries the server's pairs alone; this client adds its own behind them, so
    // NTProofStr and the session key follow the published formulas over that longer temp.
    const Bytes nt = Field(auth, 20);
    const Bytes publishedNt = Field(published, 20);
    const Bytes publishedTemp(publishedNt.begin() + 16, publishedNt.end());
    // The fixed part of temp takes 28 bytes: versions and reserved 8, time 8, client challenge 8,
    // reserved 4. The 8 bytes dropped at the end are MsvAvEOL and four zero bytes, which have to
    // come after the client's own pairs.
    const Bytes serverPairs(publishedTemp.begin() + 28, publishedTemp.end() - 8);  // up to its MsvAvEOL
    const Bytes temp = Cat({Bytes(publishedTemp.begin(), publishedTemp.begin() + 28), serverPairs, ClientPairs(),
                            Bytes(4, 0)});
    // The fixed part matches because the script's clock stays at 0 and its client challenge is the
    // published 0xaa bytes. The client's temp is 32 bytes longer than the published one: 36 bytes
    // of pairs in place of a 4-byte MsvAvEOL.
    ASSERT_EQ(Bytes(nt.begin() + 16, nt.end()), temp);
    const Bytes responseKey = HexBlock(kFile, "4.2.4.1.1 NTOWFv2");
    // Bytes 24 to 31 of the CHALLENGE are the server challenge. NTProofStr is keyed with the
    // response key over that challenge followed by temp.
    const Bytes proof = ReferenceCrypto::HmacMd5(responseKey, Cat({Bytes(challenge.begin() + 24, challenge.begin() + 32), temp}));
    EXPECT_EQ(Bytes(nt.begin(), nt.begin() + 16), proof);
    // The HMAC of the proof is the key that encrypts the exported session key, so the drawn 0x55
    // bytes must come out encrypted in the field at 52.
    ReferenceCrypto::Rc4 rc4(ReferenceCrypto::HmacMd5(responseKey, proof));
    EXPECT_EQ(Field(auth, 52), rc4.Process(Bytes(16, 0x55)));
    // Over the published temp the same formula gives the published NTProofStr.
    EXPECT_EQ(ReferenceCrypto::HmacMd5(responseKey, Cat({Bytes(challenge.begin() + 24, challenge.begin() + 32), publishedTemp})),
              HexBlock(kFile, "4.2.4.2.2 NTLMv2 Response"));
    EXPECT_EQ(Field(auth, 28), Field(published, 28));  // DomainName
    EXPECT_EQ(Field(auth, 36), Field(published, 36));  // UserName
    EXPECT_EQ(Field(auth, 44), Field(published, 44));  // Workstation
    EXPECT_EQ(Field(auth, 12), Bytes(24, 0));          // LmChallengeResponse
    // The flags both sides set are 0xE20882B7 & 0xE28A8233 = 0xE2088233. From there the expected
    // value drops 0x2, as Unicode wins over OEM, and keeps the client's 0x4.
    EXPECT_EQ(U32(auth, 60), 0xE2088235u);
    EXPECT_EQ(Bytes(auth.begin() + 64, auth.begin() + 72), PublishedVectors::Hex("0500B11D0000000F"));

    // The MIC covers NEGOTIATE, CHALLENGE and the whole AUTHENTICATE with its MIC field zeroed.
    Bytes zeroed = auth;
    // The MIC sits at 72 to 87, right behind the version. It is keyed with the exported session
    // key itself, not with the key that encrypted it.
    std::fill(zeroed.begin() + 72, zeroed.begin() + 88, 0);
    EXPECT_EQ(Bytes(auth.begin() + 72, auth.begin() + 88),
              ReferenceCrypto::HmacMd5(Bytes(16, 0x55), Cat({h.negotiate, challenge, zeroed})));

    // The first sealed message and its signature as published.
    const Bytes plaintext = HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 1);
    // This matches although the client's proof differs from the published one, since the signing
    // and sealing keys come from the exported session key. It has to be the first Wrap() of the
    // context: sequence number 0 and an unused cipher stream.
    const Bytes wrapped = h.Wrap(plaintext);
    EXPECT_EQ(Bytes(wrapped.begin(), wrapped.begin() + 16), HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 7));
    EXPECT_EQ(Bytes(wrapped.begin() + 16, wrapped.end()), HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 4));
}

TEST(CNTLM, NtowfV2MatchesThePublishedValueAndFoldsOnlyTheUserCase) {
    unsigned char a[16], b[16], c[16];
    ASSERT_TRUE(CNTLM::NTOWFv2("Password", "User", "Domain", a));
    EXPECT_EQ(Bytes(a, a + 16), HexBlock(kFile, "4.2.4.1.1 NTOWFv2"));
    ASSERT_TRUE(CNTLM::NTOWFv2("Password", "user", "Domain", b));
    EXPECT_EQ(Bytes(a, a + 16), Bytes(b, b + 16));
    // The domain enters the key as typed, so a caller that changes its case changes the key and
    // the logon fails.
    ASSERT_TRUE(CNTLM::NTOWFv2("Password", "User", "DOMAIN", c));
    EXPECT_NE(Bytes(a, a + 16), Bytes(c, c + 16));
}

TEST(CNTLM, IndependentServerAcceptsTheHandshakeAndBothDirectionsOfWrapping) {
    NtlmTest::Server server = PublishedServer();
    Handshake h;
    ASSERT_EQ(h.Run(server.Challenge()), GSSStatus::Complete);
    std::string why;
    ASSERT_TRUE(server.Accept(h.negotiate, h.authenticate, &why)) << why;
    EXPECT_EQ(server.exportedSessionKey, Bytes(16, 0x55));

    // Several rounds show that both directions keep in step. The client's sequence number in bytes
    // 12 to 15 runs 0, 1, 2 although it also receives a message in each round, so the two
    // directions count separately.
    for (int i = 0; i < 3; ++i) {
        Bytes plain;
        const Bytes message{1, 2, 3, static_cast<uint8_t>(i)};
        const Bytes wrapped = h.Wrap(message);
        EXPECT_EQ(U32(wrapped, 12), static_cast<uint32_t>(i));
        ASSERT_TRUE(server.UnwrapFromClient(wrapped, plain, &why)) << why;
        EXPECT_EQ(plain, message);
        ASSERT_EQ(h.UnWrap(server.WrapToClient(message), &plain), GSSStatus::Complete);
        EXPECT_EQ(plain, message);
    }
}

TEST(CNTLM, UnWrapRefusesTamperingReplayAndShortMessages) {
    NtlmTest::Server server = PublishedServer();
    Handshake h;
    ASSERT_EQ(h.Run(server.Challenge()), GSSStatus::Complete);
    std::string why;
    ASSERT_TRUE(server.Accept(h.negotiate, h.authenticate, &why)) << why;

    const Bytes first = server.WrapToClient(Bytes{9, 9, 9});
    Bytes tampered = first;
    // Byte 5 lies in the checksum, behind the 4-byte version, so the message is well formed and
    // fails on the signature check.
    tampered[5] ^= 1;
    EXPECT_EQ(h.UnWrap(tampered), GSSStatus::BadSignature);

    // A fresh client whose stream has not moved: the genuine message passes once, a replay fails.
    Handshake h2;
    ASSERT_EQ(h2.Run(server.Challenge()), GSSStatus::Complete);
    // The first server has already sealed one message, so its stream no longer fits a fresh
    // client. The second one can accept h2's answer because it is built from the same values and
    // so has the same challenge.
    NtlmTest::Server server2 = PublishedServer();
    ASSERT_TRUE(server2.Accept(h2.negotiate, h2.authenticate, &why)) << why;
    const Bytes m0 = server2.WrapToClient(Bytes{7});
    EXPECT_EQ(h2.UnWrap(m0), GSSStatus::Complete);
    // The client now expects sequence number 1 and its cipher stream has moved on, so the same
    // bytes no longer verify.
    EXPECT_EQ(h2.UnWrap(m0), GSSStatus::BadSignature);

    // A malformed message gives Failure, not BadSignature: here a version other than 1, then a
    // version of 0 in a bare 16-byte signature, then fewer bytes than a signature takes.
    Bytes version2 = server2.WrapToClient(Bytes{7});
    version2[0] = 2;
    EXPECT_EQ(h2.UnWrap(version2), GSSStatus::Failure);
    EXPECT_EQ(h2.UnWrap(Bytes(16, 0)), GSSStatus::Failure);
    EXPECT_EQ(h2.UnWrap(Bytes{1, 0, 0}), GSSStatus::Failure);
}

TEST(CNTLM, ServerTimestampIsEchoedAndTheClockFillsInWithoutOne) {
    const Bytes stamp{1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes withStamp = Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvPair(7, stamp), NtlmTest::AvEol()});
    NtlmTest::Server server = PublishedServer(kPublishedChallengeFlags, withStamp);
    Handshake h;
    // Written little-endian this clock would give 08 07 06 up to 01, the reverse of the stamp, so
    // an answer that used the clock by mistake cannot pass.
    h.script.now = 0x0102030405060708ULL;
    ASSERT_EQ(h.Run(server.Challenge()), GSSStatus::Complete);
    std::string why;
    ASSERT_TRUE(server.Accept(h.negotiate, h.authenticate, &why)) << why;
    EXPECT_EQ(Bytes(server.ntlmv2Blob.begin() + 8, server.ntlmv2Blob.begin() + 16), stamp);
    // Both servers in this test set TARGET_INFO in their flags, yet the client sets it just in the
    // answer to the one that sent a timestamp. The bit follows the timestamp, not the server's
    // flag.
    EXPECT_TRUE(U32(h.authenticate, 60) & RDP::NtlmFlag::TargetInfo);
    // The pairs are copied as sent, then the client's, MsvAvEOL and four zero bytes.
    EXPECT_EQ(Bytes(server.ntlmv2Blob.begin() + 28, server.ntlmv2Blob.end()),
              Cat({Bytes(withStamp.begin(), withStamp.end() - 4), ClientPairs(), Bytes(4, 0)}));

    NtlmTest::Server plain = PublishedServer();
    Handshake h2;
    h2.script.now = 0x01D0000000000001ULL;
    ASSERT_EQ(h2.Run(plain.Challenge()), GSSStatus::Complete);
    ASSERT_TRUE(plain.Accept(h2.negotiate, h2.authenticate, &why)) << why;
    EXPECT_EQ(Bytes(plain.ntlmv2Blob.begin() + 8, plain.ntlmv2Blob.begin() + 16),
              PublishedVectors::Hex("01000000 0000D001"));
    EXPECT_FALSE(U32(h2.authenticate, 60) & RDP::NtlmFlag::TargetInfo);
}

TEST(CNTLM, FlagVariantsOfTheServer) {
    struct Case {
        const char* name;
        uint32_t serverFlags;
    } cases[] = {
        {"no KEY_EXCH", kPublishedChallengeFlags & ~0x40000000u},
        {"no VERSION", kPublishedChallengeFlags & ~0x02000000u},
        {"no TARGET_INFO", kPublishedChallengeFlags & ~0x00800000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool info = (c.serverFlags & 0x00800000u) != 0;
        // Built directly because PublishedServer() would put the default names in place of an
        // empty info.
        NtlmTest::Server server("USER", "Password", "Domain", c.serverFlags,
                                info ? Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvEol()}) : Bytes());
        Handshake h;
        // Without KEY_EXCH the session key is derived from the proof. The queue holds the client
        // challenge alone, so a needless second draw would fail the handshake.
        if (!(c.serverFlags & 0x40000000u)) h.script.random = {Bytes(8, 0xaa)};  // no exported key is drawn
        ASSERT_EQ(h.Run(server.Challenge()), GSSStatus::Complete);
        std::string why;
        ASSERT_TRUE(server.Accept(h.negotiate, h.authenticate, &why)) << why;
        const uint32_t flags = U32(h.authenticate, 60);
        EXPECT_EQ((flags & 0x40000000u) != 0, (c.serverFlags & 0x40000000u) != 0);
        if (!(flags & 0x40000000u)) {
            // The whole descriptor of the encrypted session key is zero, its offset included.
            EXPECT_EQ(Bytes(h.authenticate.begin() + 52, h.authenticate.begin() + 60), Bytes(8, 0));
        }
        if (!(flags & 0x02000000u)) {
            // The version field is zeroed but keeps its 8 bytes, so the MIC stays at offset 72.
            EXPECT_EQ(Bytes(h.authenticate.begin() + 64, h.authenticate.begin() + 72), Bytes(8, 0));
        }
        if (!info) {
            EXPECT_EQ(Bytes(server.ntlmv2Blob.begin() + 28, server.ntlmv2Blob.end()), Cat({ClientPairs(), Bytes(4, 0)}));
        }

        const Bytes message{'a', 'b', 'c', 'd'};
        const Bytes wrapped = h.Wrap(message);
        EXPECT_NE(Bytes(wrapped.begin() + 16, wrapped.end()), message) << "always sealed";
        Bytes plain;
        ASSERT_TRUE(server.UnwrapFromClient(wrapped, plain, &why)) << why;
        EXPECT_EQ(plain, message);
        ASSERT_EQ(h.UnWrap(server.WrapToClient(message), &plain), GSSStatus::Complete);
        EXPECT_EQ(plain, message);
    }
}

TEST(CNTLM, EmptyPasswordAndDomainStillProveWithTheRealKey) {
    NtlmTest::Server server("USER", "", "", kPublishedChallengeFlags,
                            Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvEol()}));
    // Having a user name, this is not an anonymous logon: the client must still compute a proof
    // from the empty password, and the server checks it.
    Handshake h(Credentials("User", "", "", "PHONE"));
    ASSERT_EQ(h.Run(server.Challenge()), GSSStatus::Complete);
    std::string why;
    EXPECT_TRUE(server.Accept(h.negotiate, h.authenticate, &why)) << why;
    EXPECT_EQ(Bytes(h.authenticate.begin() + 28, h.authenticate.begin() + 36), Bytes(8, 0));  // no domain
    EXPECT_EQ(Field(h.authenticate, 44), Utf16("PHONE"));
}

TEST(CNTLM, EachHandshakeDrawsFreshRandomMaterial) {
    NtlmTest::Server server = PublishedServer();
    RDP::GSSCredentials c = Credentials();
    Bytes seen[2][2];
    for (int i = 0; i < 2; ++i) {
        CNTLM ntlm(&c);  // the platform's generator
        unsigned char out[1024];
        RdpBuffer o(out, sizeof out);
        ASSERT_EQ(ntlm.InitSecContext(nullptr, o), GSSStatus::ContinueNeeded);
        const Bytes negotiate = Span(o);
        Bytes ch = server.Challenge();
        RdpBuffer in(ch.data(), ch.size());
        o = RdpBuffer(out, sizeof out);
        ASSERT_EQ(ntlm.InitSecContext(&in, o), GSSStatus::Complete);
        std::string why;
        ASSERT_TRUE(server.Accept(negotiate, Span(o), &why)) << why;
        // Bytes 16 to 23 of the blob are the client challenge. It is kept with the session key so
        // that both draws can be compared between the two handshakes.
        seen[i][0] = Bytes(server.ntlmv2Blob.begin() + 16, server.ntlmv2Blob.begin() + 24);
        seen[i][1] = server.exportedSessionKey;
        EXPECT_NE(server.exportedSessionKey, Bytes(16, 0));
    }
    EXPECT_NE(seen[0][0], seen[1][0]);
    EXPECT_NE(seen[0][1], seen[1][1]);

    // A generator that fails ends the handshake.
    Handshake h;
    h.script.random = {Bytes(8, 0xaa)};  // nothing left for the session key
    EXPECT_EQ(h.Run(server.Challenge()), GSSStatus::Failure);
}

TEST(CNTLM, AuthenticateThatDoesNotFitIsRefused) {
    NtlmTest::Server server = PublishedServer();
    RDP::GSSCredentials c = Credentials();
    Script script;
    script.random = {Bytes(8, 0xaa), Bytes(16, 0x55)};
    CNTLM ntlm(&c, script.Sources());
    unsigned char out[1024];
    RdpBuffer o(out, sizeof out);
    ASSERT_EQ(ntlm.InitSecContext(nullptr, o), GSSStatus::ContinueNeeded);
    Bytes ch = server.Challenge();
    RdpBuffer in(ch.data(), ch.size());
    // Large enough for the 88-byte fixed part but not for the payload. With these names the LM
    // response takes 24 bytes, the NT response 116 and the names and session key 52, 280 in all.
    RdpBuffer small(out, 200);
    EXPECT_EQ(ntlm.InitSecContext(&in, small), GSSStatus::Failure);
    Bytes msg{1};
    RdpBuffer mb(msg.data(), 1), ob(out, sizeof out);
    // A handshake that failed at its last step must not leave a context that can seal.
    EXPECT_EQ(ntlm.Wrap(mb, ob), GSSStatus::Failure);  // never established
}

TEST(CNTLM, MalformedChallengesAreRefused) {
    const Bytes good = PublishedServer().Challenge();
    // Patches one place of a valid challenge, so a case fails for that change alone. The copy is
    // unchecked: at plus the patch length must stay inside the message.
    auto with = [&](size_t at, Bytes bytes) {
        Bytes m = good;
        std::copy(bytes.begin(), bytes.end(), m.begin() + at);
        return m;
    };
    // The target info descriptor is at 40: length first, offset at 44. The length is 36 here, two
    // pairs of 16 and a 4-byte MsvAvEOL, so one more still fits in the single byte patched below.
    const uint16_t infoLen = U16(good, 40);
    const uint32_t infoOff = U32(good, 44);
    const Bytes twoPairsNoEol = Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvPair(2, Utf16("D"))});
    // The cases sit close to the limits. The header is cut to 47 of 48 bytes. An offset of
    // 0xFFFFFFF0 plus a length of 36 would wrap to 0x14 in 32 bits and look valid. A pair length
    // of 255 runs past the 36 bytes of info. A timestamp must be exactly 8 bytes, so both 7 and 12
    // are refused.
    struct Case {
        const char* name;
        Bytes message;
    } cases[] = {
        {"empty", Bytes()},
        {"header cut", Bytes(good.begin(), good.begin() + 47)},
        {"signature", with(0, Bytes{'N', 'T', 'L', 'M', 'S', 'S', 'P', 1})},
        {"message type", with(8, ReferenceCrypto::Le32(3))},
        {"target name outside", with(16, ReferenceCrypto::Le32(static_cast<uint32_t>(good.size() - 4)))},
        {"no SEAL", PublishedServer(kPublishedChallengeFlags & ~0x20u).Challenge()},
        {"no SIGN", PublishedServer(kPublishedChallengeFlags & ~0x10u).Challenge()},
        {"target info longer than message", with(40, Bytes{static_cast<uint8_t>(infoLen + 1), 0})},
        {"target info offset past end", with(44, ReferenceCrypto::Le32(0xFFFFFFF0u))},
        {"empty target info with TARGET_INFO", with(40, Bytes{0, 0})},
        {"pair length past target info", with(infoOff + 2, Bytes{0xFF, 0x00})},
        {"no MsvAvEOL", PublishedServer(kPublishedChallengeFlags, twoPairsNoEol).Challenge()},
        {"short timestamp", PublishedServer(kPublishedChallengeFlags,
                                            Cat({NtlmTest::AvPair(7, Bytes(7, 1)), NtlmTest::AvEol()})).Challenge()},
        {"long timestamp", PublishedServer(kPublishedChallengeFlags,
                                           Cat({NtlmTest::AvPair(7, Bytes(12, 1)), NtlmTest::AvEol()})).Challenge()},
        {"challenge cut inside target info", Bytes(good.begin(), good.end() - 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handshake h;
        EXPECT_EQ(h.Run(c.message), GSSStatus::Failure);
    }
    // The unpatched message passes, which shows that the refusals above come from the patches.
    Handshake ok;
    EXPECT_EQ(ok.Run(good), GSSStatus::Complete);
    // The challenge is kept for the MIC: 64 KiB at most, whatever follows its fields.
    Handshake atCap, aboveCap;
    // Padded to exactly 65536 bytes in the first run and 65537 in the second.
    EXPECT_EQ(atCap.Run(Cat({good, Bytes(0x10000 - good.size(), 0)})), GSSStatus::Complete);
    EXPECT_EQ(aboveCap.Run(Cat({good, Bytes(0x10000 - good.size() + 1, 0)})), GSSStatus::Failure);
    // The client names its target itself: a server that asks for one but names none is fine.
    Handshake noName;
    // Twelve bytes from offset 12 are replaced: the 8-byte target name descriptor with zeros, then
    // the flags at 20 with the request bit added.
    EXPECT_EQ(noName.Run(with(12, Cat({Bytes(8, 0), ReferenceCrypto::Le32(kPublishedChallengeFlags |
                                                                          RDP::NtlmFlag::RequestTarget)}))),
              GSSStatus::Complete);
}

// What keeps the AUTHENTICATE message from being relayed: the MIC announced in MsvAvFlags (merged with
// the server's own bits), the service it was meant for, and the TLS channel it was sent on. Pairs of
// the same kinds from the server are not passed on as the client's.
TEST(CNTLM, AuthenticateNamesItsTargetAndChannelAndAnnouncesTheMic) {
    const Bytes endPoint(32, 0xC3);
    // gss_channel_bindings with empty addresses and "tls-server-end-point:" || hash as application data.
    const std::string prefix = "tls-server-end-point:";
    // The 16 zero bytes are the types and lengths of the two absent addresses. The length that
    // follows covers prefix and hash together, 21 + 32 = 53.
    const Bytes bindings = ReferenceCrypto::Md5(
        Cat({Bytes(16, 0), ReferenceCrypto::Le32(static_cast<uint32_t>(prefix.size() + endPoint.size())),
             Bytes(prefix.begin(), prefix.end()), endPoint}));
    // The server sends its own flags, target name and bindings. If the last two were copied, the
    // answer would hold two pairs of a kind, and a reader taking the first would see the forged
    // one.
    const Bytes serverInfo = Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvPair(6, ReferenceCrypto::Le32(0x1)),
                                  NtlmTest::AvPair(9, Utf16("FORGED/x")), NtlmTest::AvPair(10, Bytes(16, 0xEE)),
                                  NtlmTest::AvEol()});
    NtlmTest::Server server = PublishedServer(kPublishedChallengeFlags, serverInfo);
    RDP::GSSCredentials c = Credentials();
    c.targetName = "TERMSRV/rdp.example.test";
    c.tlsServerEndPoint = endPoint;
    Handshake h(c);
    ASSERT_EQ(h.Run(server.Challenge()), GSSStatus::Complete);
    std::string why;
    ASSERT_TRUE(server.Accept(h.negotiate, h.authenticate, &why)) << why;  // the MIC verifies
    // Of the server's pairs just its name is left in front. Its flag 0x1 is merged with the
    // client's 0x2 into 0x3.
    EXPECT_EQ(Bytes(server.ntlmv2Blob.begin() + 28, server.ntlmv2Blob.end()),
              Cat({NtlmTest::AvPair(1, Utf16("Server")), ClientPairs(bindings, "TERMSRV/rdp.example.test", 0x3),
                   Bytes(4, 0)}));
}
