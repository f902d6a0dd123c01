/*
 * Checks the HMAC-MD5 wrapper against the RFC 2202 cases, its treatment of long keys and its
 * handling of misuse. A computation is Init with the key, one or more Updates, then Final, which
 * returns 16 on success and 0 on failure. Final also ends the computation, so the misuse test goes
 * back to Init before each new scenario.
 */
#include "Crypto/CryptoHMAC_openssl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PublishedVectors.h"

using PublishedVectors::Hex;
using RDP::Crypto::HMAC;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Computes a MAC in one pass with a fresh object. The hash argument defaults to MD5 and is exposed
// so that a test can pass another value.
Bytes Mac(const Bytes& key, const Bytes& data, HMAC::HMAC_HASH hash = HMAC::HMAC_HASH_MD5) {
    HMAC h;
    EXPECT_TRUE(h.Init(hash, key.data(), static_cast<int>(key.size())));
    EXPECT_TRUE(h.Update(data.data(), static_cast<unsigned>(data.size())));
    Bytes mac(16);
    EXPECT_EQ(h.Final(mac.data()), 16);
    return mac;
}

struct Case {
    Bytes key;
    Bytes data;
    const char* mac;
};

// RFC 2202, HMAC-MD5 test cases 1 to 7.
std::vector<Case> Rfc2202() {
    Bytes key25;
    // The key is the bytes 0x01 to 0x19 in order.
    for (int i = 1; i <= 25; ++i) key25.push_back(static_cast<uint8_t>(i));
    return {
        {Bytes(16, 0x0b), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {Text("Jefe"), Text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key25, Bytes(50, 0xcd), "697eaf0aca3a3aea3a75164746ffaa79"},
        {Bytes(16, 0x0c), Text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {Bytes(80, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Bytes(80, 0xaa), Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
}

TEST(HMAC, Rfc2202) {
    int n = 0;
    for (const Case& c : Rfc2202()) {
        SCOPED_TRACE(++n);
        EXPECT_EQ(Mac(c.key, c.data), Hex(c.mac));

        // The cursor forms, with the message in two pieces, give the same MAC.
        HMAC h;
        // RdpBuffer takes a non-const pointer, while the case is const.
        RdpBuffer key(const_cast<uint8_t*>(c.key.data()), c.key.size());
        ASSERT_TRUE(h.Init(HMAC::HMAC_HASH_MD5, key, static_cast<int>(c.key.size())));
        Bytes data = c.data;
        RdpBuffer in(data.data(), data.size());
        // The fixed first piece needs messages of at least 5 bytes; the shortest in the list, "Hi
        // There", has 8.
        ASSERT_TRUE(h.Update(in, 5));
        // Update does not move the cursor, so the caller skips the piece it has just passed.
        in.in_skip(5);
        ASSERT_TRUE(h.Update(in, static_cast<unsigned>(in.remaining())));
        // The 17th byte is a guard that must keep its 0xEE after Final writes 16.
        Bytes mac(17, 0xEE);
        RdpBuffer out(mac.data(), mac.size());
        ASSERT_EQ(h.Final(out), 16);
        EXPECT_EQ(out.p, mac.data());
        EXPECT_EQ(Bytes(mac.begin(), mac.begin() + 16), Hex(c.mac));
        EXPECT_EQ(mac[16], 0xEE);
    }
}

TEST(HMAC, LongKeyIsReplacedByItsDigestAndTheHashValueIsIgnored) {
    Bytes key(80, 0xaa);
    Bytes data = Text("Test Using Larger Than Block-Size Key - Hash Key First");
    Bytes keyDigest = Hex("8fb6ab01840023ec453ecdec73dc1b66");  // MD5 of 80 x AA
    // HMAC hashes a key longer than the 64-byte MD5 block first, so the 80-byte key and its
    // 16-byte digest must give the same MAC.
    EXPECT_EQ(Mac(key, data), Mac(keyDigest, data));
    // A value other than the MD5 constant still produces the MD5 result.
    EXPECT_EQ(Mac(key, data, static_cast<HMAC::HMAC_HASH>(7)), Mac(key, data));
}

TEST(HMAC, MisuseFailsWithoutWriting) {
    Bytes key = Text("Jefe");
    unsigned char mac[16];
    std::fill(mac, mac + 16, 0xEE);
    const Bytes untouched(16, 0xEE);

    HMAC fresh;
    // Without Init there is no key, so both Update and Final must fail.
    EXPECT_FALSE(fresh.Update(key.data(), 4));
    EXPECT_EQ(fresh.Final(mac), 0);

    HMAC h;
    ASSERT_TRUE(h.Init(HMAC::HMAC_HASH_MD5, key.data(), 4));
    ASSERT_EQ(h.Final(mac), 16);
    std::fill(mac, mac + 16, 0xEE);
    EXPECT_EQ(h.Final(mac), 0);  // Init is needed again
    EXPECT_EQ(Bytes(mac, mac + 16), untouched);

    RdpBuffer shortKey(key.data(), key.size());
    EXPECT_FALSE(h.Init(HMAC::HMAC_HASH_MD5, shortKey, 5));
    EXPECT_FALSE(h.Init(HMAC::HMAC_HASH_MD5, key.data(), -1));
    EXPECT_FALSE(h.Init(HMAC::HMAC_HASH_MD5, nullptr, 4));
    // None of the three refused Inits may leave a usable computation behind.
    EXPECT_EQ(h.Final(mac), 0);

    ASSERT_TRUE(h.Init(HMAC::HMAC_HASH_MD5, key.data(), 4));
    RdpBuffer shortData(key.data(), key.size());
    // The cursor holds the 4 bytes of "Jefe". Asking for 5 fails and also spoils the computation,
    // so the following Final returns 0 where it would otherwise succeed.
    EXPECT_FALSE(h.Update(shortData, 5));
    EXPECT_EQ(h.Final(mac), 0);

    ASSERT_TRUE(h.Init(HMAC::HMAC_HASH_MD5, key.data(), 4));
    // One byte too small for the MAC: Final must return 0 and not write a partial result.
    RdpBuffer small(mac, 15);
    EXPECT_EQ(h.Final(small), 0);
    EXPECT_EQ(Bytes(mac, mac + 16), untouched);

    // An empty key is a valid key.
    EXPECT_EQ(Mac(Bytes(), Bytes()), Hex("74e6f7298a9c2d168935f58c001bad88"));
}

}  // namespace
