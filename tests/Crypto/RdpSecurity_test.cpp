/*
 * Checks the RDP key derivation, the 16-byte MAC and the two pad views against values worked out
 * separately with OpenSSL. The helpers form two layers: Evp hashes joined byte strings, and
 * SaltedHash48 and Mac build the expected results from it. The key schedule test runs as a chain,
 * from two randoms to a premaster secret, then a master secret, then a key blob, then 16-byte
 * keys, and compares the bytes after each step. The signing tests feed the same bytes in different
 * splits and also check what happens to the output when a call is refused.
 */
#include "Crypto/RdpSecurity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <openssl/evp.h>

#include "PublishedVectors.h"

using RDP::RdpBinaryData;
using RDP::RdpBinaryDataList;
using RDP::RdpSecurity;
using RDP::tagRdpSecHashData48;
using RDP::tagRdpSecRandom;
using Bytes = std::vector<uint8_t>;

namespace {

// The expected values are composed here from OpenSSL's one-shot EVP digests and the published
// formulas, independently of the code under test.
Bytes Evp(const EVP_MD* md, const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(all.data(), all.size(), out, &n, md, nullptr), 1);
    return Bytes(out, out + n);
}

// SaltedHash(S, I) = MD5(S + SHA(I + S + ClientRandom + ServerRandom)), three times with I = salt,
// salt+1 twice, salt+2 three times.
Bytes SaltedHash48(const Bytes& secret, const Bytes& r1, const Bytes& r2, uint8_t salt) {
    // Each round adds one 16-byte MD5, so three rounds give 48 bytes. With salt 'A' the SHA-1
    // inputs start with "A", "BB" and "CCC".
    Bytes out;
    for (uint8_t i = 0; i < 3; ++i) {
        // The parentheses in Bytes(count, value) matter: they make i + 1 copies of salt + i, where
        // braces would make a two-byte list.
        Bytes sha = Evp(EVP_sha1(), {Bytes(i + 1u, static_cast<uint8_t>(salt + i)), secret, r1, r2});
        Bytes md5 = Evp(EVP_md5(), {secret, sha});
        out.insert(out.end(), md5.begin(), md5.end());
    }
    return out;
}

// Least significant byte first whatever the host order, so a length of 1024 becomes 00 04 00 00.
Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The length hashed here is the total of the data, so a caller with several entries must join them
// first.
Bytes Mac(const Bytes& key, const Bytes& data) {
    Bytes sha = Evp(EVP_sha1(), {key, Bytes(40, 0x36), Le32(static_cast<uint32_t>(data.size())), data});
    return Evp(EVP_md5(), {key, Bytes(48, 0x5C), sha});
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // The step is odd, so the byte values repeat only after 256 positions and a swapped or shifted
    // block shows up. Seed 0x5A gives 0x5A, 0x7F, 0xA4 and so on.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 37 * i);
    return b;
}

tagRdpSecRandom Random(const Bytes& b) {
    tagRdpSecRandom r;
    // The amount copied is set by the destination, so b must hold at least sizeof r.data bytes.
    std::memcpy(r.data, b.data(), sizeof r.data);
    return r;
}

struct Randoms {
    Bytes client, server;
    tagRdpSecRandom r1, r2;
};

// Both forms of each random are kept: the byte vectors feed the expected values and the structs
// feed the calls under test.
Randoms SampleRandoms() {
    Randoms r;
    // The published sample client random, and a server random of our own.
    r.client = PublishedVectors::HexBlock("ms-rdpbcgr-security.md", "4.8 Java Code to Encrypt", 3);
    r.server = Pattern(32, 0x5A);
    // Only an EXPECT can stand here, because an ASSERT needs a function that returns void. A wrong
    // size is therefore reported, but the copy below still runs.
    EXPECT_EQ(r.client.size(), 32u);
    r.r1 = Random(r.client);
    r.r2 = Random(r.server);
    return r;
}

TEST(RdpSecurity, KeyScheduleHashesMatchTheFormulas) {
    Randoms r = SampleRandoms();
    // PreMasterSecret = First192Bits(ClientRandom) + First192Bits(ServerRandom).
    tagRdpSecHashData48 preMaster{};
    // 192 bits are 24 bytes, so the two halves fill the 48 bytes exactly.
    std::memcpy(preMaster.data, r.client.data(), 24);
    std::memcpy(preMaster.data + 24, r.server.data(), 24);
    Bytes preMasterBytes(preMaster.data, preMaster.data + 48);

    tagRdpSecHashData48 master{};
    ASSERT_TRUE(RdpSecurity::SecHash48(master, preMaster, r.r1, r.r2, 'A'));
    Bytes expectedMaster = SaltedHash48(preMasterBytes, r.client, r.server, 'A');
    EXPECT_EQ(Bytes(master.data, master.data + 48), expectedMaster);
    // After the hash the cursor spans the last 16 of the 48 bytes, not the whole block.
    EXPECT_EQ(master.cursor.p, master.data + 32);
    EXPECT_EQ(master.cursor.end, master.data + 48);

    tagRdpSecHashData48 blob{};
    ASSERT_TRUE(RdpSecurity::SecHash48(blob, master, r.r1, r.r2, 'X'));
    Bytes expectedBlob = SaltedHash48(expectedMaster, r.client, r.server, 'X');
    EXPECT_EQ(Bytes(blob.data, blob.data + 48), expectedBlob);

    // The output may be the secret itself.
    tagRdpSecHashData48 inPlace = master;
    // All three rounds read the secret, so writing the first 16 bytes too early would spoil the
    // second and third. Equality with expectedBlob rules that out.
    ASSERT_TRUE(RdpSecurity::SecHash48(inPlace, inPlace, r.r1, r.r2, 'X'));
    EXPECT_EQ(Bytes(inPlace.data, inPlace.data + 48), expectedBlob);

    // FinalHash(K) = MD5(K + ClientRandom + ServerRandom) over the second and third thirds.
    for (size_t third : {16u, 32u}) {
        unsigned char key[16];
        // The offsets 16 and 32 select bytes 16 to 31 and 32 to 47 of the blob; the first third is
        // not hashed here.
        RdpBuffer k(blob.data + third, 16);
        ASSERT_TRUE(RdpSecurity::SecHash16(key, k, r.r1, r.r2));
        Bytes expected = Evp(EVP_md5(), {Bytes(expectedBlob.begin() + static_cast<long>(third),
                                               expectedBlob.begin() + static_cast<long>(third) + 16),
                                         r.client, r.server});
        EXPECT_EQ(Bytes(key, key + 16), expected);
    }
    unsigned char key[16];
    // One byte short of the 16 that the hash needs, so the call has to fail.
    RdpBuffer shortKey(blob.data, 15);
    EXPECT_FALSE(RdpSecurity::SecHash16(key, shortKey, r.r1, r.r2));
}

TEST(RdpSecurity, SignMatchesTheMacFormula) {
    const Bytes macKey = Pattern(16, 0x11);
    // The cases cover one entry, a split, no entries at all, empty entries around a single byte,
    // and 1000 + 24 bytes, which is longer than one hash block. The largest total, 1024, stays
    // inside the 1100-byte pattern.
    const struct {
        unsigned keyLen;
        std::vector<size_t> entries;
    } cases[] = {{16, {8}}, {8, {3, 5}}, {16, {}}, {16, {0, 1, 0}}, {8, {1000, 24}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyLen);
        Bytes all = Pattern(1100, 0x42);
        std::vector<RdpBinaryData> entries;
        size_t at = 0;
        for (size_t n : c.entries) {
            // The entries lie back to back in the pattern, so the first at bytes of it are exactly
            // the joined message that Mac needs.
            entries.push_back({static_cast<uint32_t>(n), RdpBuffer(all.data() + at, n)});
            at += n;
        }
        RdpBinaryDataList list{static_cast<uint32_t>(entries.size()), entries.data()};
        Bytes key(macKey.begin(), macKey.begin() + c.keyLen);
        RdpBuffer keyCursor(key.data(), key.size());
        Bytes expected = Mac(key, Bytes(all.begin(), all.begin() + static_cast<long>(at)));

        // The filler makes an overrun visible: an 8-byte signature must leave the other 12 bytes
        // at 0xEE.
        Bytes out(20, 0xEE);
        RdpBuffer o(out.data(), out.size());
        ASSERT_TRUE(RdpSecurity::SecSign(&o, 8, keyCursor, c.keyLen, list));
        EXPECT_EQ(o.p, out.data());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes(expected.begin(), expected.begin() + 8));
        EXPECT_EQ(Bytes(out.begin() + 8, out.end()), Bytes(12, 0xEE));  // exactly 8 bytes written

        // The first call left the cursor at the start, so this one overwrites the same place and
        // now yields the full MAC, of which the 8-byte form was the prefix.
        ASSERT_TRUE(RdpSecurity::SecSign(&o, 16, keyCursor, c.keyLen, list));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), expected);
    }
}

TEST(RdpSecurity, TwoEntriesSignLikeOneEntryOfTheSameBytes) {
    Bytes data = Pattern(8, 0x07), key = Pattern(16, 0x99);
    RdpBuffer keyCursor(key.data(), key.size());
    // Split as 3 + 5, the MAC still has to cover one total length of 8, not one length for each
    // entry.
    RdpBinaryData two[] = {{3, RdpBuffer(data.data(), 3)}, {5, RdpBuffer(data.data() + 3, 5)}};
    RdpBinaryData one[] = {{8, RdpBuffer(data.data(), 8)}};
    unsigned char a[8], b[8];
    RdpBuffer ca(a, 8), cb(b, 8);
    ASSERT_TRUE(RdpSecurity::SecSign(&ca, 8, keyCursor, 16, RdpBinaryDataList{2, two}));
    ASSERT_TRUE(RdpSecurity::SecSign(&cb, 8, keyCursor, 16, RdpBinaryDataList{1, one}));
    EXPECT_EQ(Bytes(a, a + 8), Bytes(b, b + 8));
}

TEST(RdpSecurity, SignRefusesWhatItCannotDoWithoutWriting) {
    Bytes data = Pattern(8, 0x07), key = Pattern(16, 0x99);
    RdpBuffer keyCursor(key.data(), key.size());
    RdpBinaryData entry[] = {{8, RdpBuffer(data.data(), 8)}};
    // The entry claims 9 bytes while its buffer holds 8.
    RdpBinaryData longEntry[] = {{9, RdpBuffer(data.data(), 8)}};
    // With 24 bytes there is room for the 17 requested first, so that refusal comes from the size
    // of the MAC and not from lack of space.
    Bytes out(24, 0xEE);
    const Bytes untouched = out;
    RdpBuffer o(out.data(), out.size());
    RdpBuffer small(out.data(), 7);
    RdpBuffer shortKey(key.data(), 15);
    EXPECT_FALSE(RdpSecurity::SecSign(&o, 17, keyCursor, 16, RdpBinaryDataList{1, entry}));  // the MAC has 16 bytes
    EXPECT_FALSE(RdpSecurity::SecSign(&small, 8, keyCursor, 16, RdpBinaryDataList{1, entry}));
    EXPECT_FALSE(RdpSecurity::SecSign(&o, 8, shortKey, 16, RdpBinaryDataList{1, entry}));
    EXPECT_FALSE(RdpSecurity::SecSign(&o, 8, keyCursor, 16, RdpBinaryDataList{1, longEntry}));
    EXPECT_FALSE(RdpSecurity::SecSign(&o, 8, keyCursor, 16, RdpBinaryDataList{1, nullptr}));
    EXPECT_FALSE(RdpSecurity::SecSign(nullptr, 8, keyCursor, 16, RdpBinaryDataList{1, entry}));
    // Both o and small point into out, so one comparison at the end covers the refused calls that
    // had somewhere to write.
    EXPECT_EQ(out, untouched);
}

// The same runs go into Mac above, so a wrong pad is reported here directly and not just as a
// wrong signature.
TEST(RdpSecurity, Pads) {
    RdpReader p54 = RdpSecurity::Pad54(), p92 = RdpSecurity::Pad92();
    EXPECT_EQ(Bytes(p54.p, p54.end), Bytes(40, 0x36));
    EXPECT_EQ(Bytes(p92.p, p92.end), Bytes(48, 0x5C));
    p54.in_skip(40);  // a caller's cursor is its own: the next view starts at the beginning again
    EXPECT_EQ(RdpSecurity::Pad54().remaining(), 40u);
}

}  // namespace
