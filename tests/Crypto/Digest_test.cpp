/*
 * Runs MD4, MD5 and SHA-1 through the shared Digest interface against published results, so one
 * set of checks covers the three classes. Each message is hashed once from a plain pointer and
 * once in pieces through a cursor. The remaining tests pin down the call order: a new object is
 * ready for Update, Final ends the computation, and Init is needed before the object can be used
 * again.
 */
#include "Crypto/CryptoMD4_openssl.h"
#include "Crypto/CryptoMD5_openssl.h"
#include "Crypto/CryptoSHA1_openssl.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PublishedVectors.h"

using PublishedVectors::Hex;
using RDP::Crypto::Digest;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// One algorithm with its message and digest pairs. make returns a new object on each call, so no
// state passes from one case to the next.
struct Suite {
    const char* name;
    std::function<std::unique_ptr<Digest>()> make;
    std::vector<std::pair<std::string, const char*>> cases;
};

// RFC 1320 (MD4), RFC 1321 (MD5) and FIPS 180 (SHA-1) test suites.
std::vector<Suite> Suites() {
    return {
        {"MD4",
         [] { return std::make_unique<RDP::Crypto::MD4>(); },
         {{"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
          {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
          {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
          {"message digest", "d9130a8164549fe818874806e1c7014b"},
          {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
          {kAlnum, "043f8582f241db351ce627e153e7f0e4"},
          {kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"}}},
        {"MD5",
         [] { return std::make_unique<RDP::Crypto::MD5>(); },
         {{"", "d41d8cd98f00b204e9800998ecf8427e"},
          {"a", "0cc175b9c0f1b6a831c399e269772661"},
          {"abc", "900150983cd24fb0d6963f7d28e17f72"},
          {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
          {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
          {kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
          {kDigits80, "57edf4a22be3c955ac49da2e2107b67a"}}},
        {"SHA1",
         [] { return std::make_unique<RDP::Crypto::SHA1>(); },
         {{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
          {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
          {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
          {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}}},
    };
}

// Sizes the buffer from the digest itself, since SHA-1 gives 20 bytes and the other two 16. The
// object needs Init before it is used again.
Bytes Final(Digest& d) {
    Bytes out(d.GetDigestLength());
    EXPECT_TRUE(d.Final(out.data()));
    return out;
}

const unsigned char* Data(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(Digest, PublishedSuites) {
    for (const Suite& suite : Suites()) {
        for (const auto& c : suite.cases) {
            SCOPED_TRACE(std::string(suite.name) + " of " + std::to_string(c.first.size()) + " bytes");
            std::unique_ptr<Digest> d = suite.make();
            // No Init comes first: the constructor alone must leave the object ready. The empty
            // message also passes through here as an Update of zero bytes.
            ASSERT_TRUE(d->Update(Data(c.first), static_cast<unsigned>(c.first.size())));
            EXPECT_EQ(Final(*d), Hex(c.second));

            // Fed in uneven pieces through the cursor form, after a restart, the digest is the same.
            ASSERT_TRUE(d->Init());
            Bytes bytes(c.first.begin(), c.first.end());
            RdpBuffer b(bytes.data(), bytes.size());
            size_t piece = 1;
            // Pieces grow as 1, 4, 13, 40, 121, so they do not line up with the 64-byte blocks:
            // the first four end at byte 58 and the fifth crosses a boundary. An empty message
            // skips the loop, and Final then directly follows Init.
            while (!b.empty()) {
                unsigned n = static_cast<unsigned>(std::min(piece, b.remaining()));
                ASSERT_TRUE(d->Update(b, n));
                // Update leaves the cursor in place, so without this skip the same bytes would be
                // hashed again and the loop would not end.
                b.in_skip(n);
                piece = piece * 3 + 1;
            }
            // Two spare bytes follow the digest; the last must still be 0xEE afterwards, which
            // shows that Final did not fill the whole cursor.
            Bytes viaCursor(d->GetDigestLength() + 2, 0xEE);
            RdpBuffer out(viaCursor.data(), viaCursor.size());
            ASSERT_TRUE(d->Final(out));
            EXPECT_EQ(out.p, viaCursor.data());
            EXPECT_EQ(Bytes(viaCursor.begin(), viaCursor.end() - 2), Hex(c.second));
            EXPECT_EQ(viaCursor.back(), 0xEE);
        }
    }
}

TEST(Digest, OutOfOrderUseAndShortInputsFailWithoutWriting) {
    for (const Suite& suite : Suites()) {
        SCOPED_TRACE(suite.name);
        const unsigned length = suite.make()->GetDigestLength();
        const Bytes untouched(length, 0xEE);
        Bytes out = untouched;
        Bytes three = Hex("61 62 63");

        std::unique_ptr<Digest> d = suite.make();
        ASSERT_TRUE(d->Final(out.data()));
        // Restores the fill pattern, so a write by the refused calls below would show up.
        out = untouched;
        EXPECT_FALSE(d->Final(out.data()));  // a second Final without Init
        EXPECT_FALSE(d->Update(three.data(), 3));  // Update after Final without Init
        EXPECT_EQ(out, untouched);
        ASSERT_TRUE(d->Init());
        EXPECT_TRUE(d->Update(three.data(), 3));
        // Picks the digest of "abc", the bytes in three. The SHA-1 list has no "a" case, so "abc"
        // is at index 1 there and at 2 in the others; reordering the cases breaks this lookup.
        EXPECT_EQ(Final(*d), Hex(suite.cases[suite.name == std::string("SHA1") ? 1 : 2].second));

        // A cursor that holds fewer bytes than asked poisons the digest until the next Init.
        d->Init();
        RdpBuffer shortSource(three.data(), three.size());
        EXPECT_FALSE(d->Update(shortSource, 4));
        EXPECT_FALSE(d->Final(out.data()));
        EXPECT_EQ(out, untouched);

        // A destination cursor without room for the digest.
        d->Init();
        RdpBuffer small(out.data(), length - 1);
        EXPECT_FALSE(d->Final(small));
        EXPECT_EQ(out, untouched);

        d->Init();
        // A null source is refused when bytes are requested but accepted with length zero.
        EXPECT_FALSE(d->Update(nullptr, 1));
        d->Init();
        EXPECT_TRUE(d->Update(nullptr, 0));
    }
}

TEST(Digest, MD4OneShotOverACursor) {
    // The leading x lies before the cursor, so hashing from the start of the memory instead of the
    // cursor position would give another digest.
    std::string abc = "xabc";
    Bytes bytes(abc.begin(), abc.end());
    RdpBuffer b(bytes.data() + 1, bytes.size() - 1);
    unsigned char digest[16];
    ASSERT_TRUE(RDP::Crypto::MD4::GetHash(b, 3, digest));
    EXPECT_EQ(Bytes(digest, digest + 16), Hex("a448017aaf21d8525fc10ae87aa6729d"));
    EXPECT_EQ(b.p, bytes.data() + 1);
    // Three bytes remain in the cursor, so a request for four fails.
    EXPECT_FALSE(RDP::Crypto::MD4::GetHash(b, 4, digest));
}

}  // namespace
