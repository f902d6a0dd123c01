/*
 * Checks the ARC4 wrapper against published key streams, then its stream state and its refusals.
 * Encrypting zeros exposes the raw key stream, which the first test compares at several offsets.
 * The other tests rely on one object carrying its position from call to call until SetKey restarts
 * it, and on refused calls leaving the data unchanged.
 */
#include "Crypto/CryptoARC4_openssl.h"

#include <gtest/gtest.h>

#include <vector>

#include "PublishedVectors.h"

using PublishedVectors::Hex;
using RDP::Crypto::ARC4;
using Bytes = std::vector<uint8_t>;

namespace {

// ARC4 XORs its key stream into the data, so zeros come back as the key stream itself. Each call
// moves the cipher on by n bytes.
Bytes KeyStream(ARC4& rc4, size_t n) {
    Bytes zeros(n, 0);
    EXPECT_TRUE(rc4.ProcessString(zeros.data(), static_cast<unsigned>(n)));
    return zeros;
}

TEST(ARC4, Rfc6229KeyStream) {
    const struct {
        const char* key;
        size_t offset;
        const char* stream;
    } cases[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
        {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
        {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.offset));
        Bytes key = Hex(c.key);
        ARC4 rc4;
        ASSERT_TRUE(rc4.SetKey(key.data(), static_cast<int>(key.size())));
        // The result is dropped: this call only advances the cipher to the offset, so the next 16
        // bytes are the ones listed. At offset 0 it processes nothing.
        KeyStream(rc4, c.offset);
        EXPECT_EQ(KeyStream(rc4, 16), Hex(c.stream));
    }
}

TEST(ARC4, SplitCallsContinueTheStreamAndSetKeyRestartsIt) {
    Bytes key = Hex("4b 65 79");  // "Key"
    Bytes plain = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't', '!'};
    Bytes expectedStart = Hex("bb f3 16 e8 d9 40 af 0a d3");  // the classic "Key"/"Plaintext" vector

    ARC4 one;
    ASSERT_TRUE(one.SetKey(key.data(), 3));
    Bytes whole = plain;
    ASSERT_TRUE(one.ProcessString(whole.data(), 10));
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 9), expectedStart);

    // 4 then 6 bytes through the cursor forms: separate source and destination, then in place.
    ARC4 two;
    RdpBuffer keyCursor(key.data(), key.size());
    ASSERT_TRUE(two.SetKey(keyCursor, 3));
    Bytes split(10, 0);
    RdpBuffer in(plain.data(), plain.size());
    RdpBuffer out(split.data(), split.size());
    ASSERT_TRUE(two.ProcessString(in, 4, out));
    // The cursor form works from the current position without moving it, so a caller must advance
    // its own cursors between pieces.
    EXPECT_EQ(in.p, plain.data());
    EXPECT_EQ(out.p, split.data());
    // The second half runs in place, so its plaintext has to be in the destination first.
    std::copy(plain.begin() + 4, plain.end(), split.begin() + 4);
    RdpBuffer rest(split.data() + 4, 6);
    ASSERT_TRUE(two.ProcessString(rest, 6));
    EXPECT_EQ(rest.p, split.data() + 4);
    EXPECT_EQ(split, whole);

    // A new key restarts the stream; the same key again gives the same bytes again.
    ASSERT_TRUE(two.SetKey(key.data(), 3));
    Bytes again = plain;
    ASSERT_TRUE(two.ProcessString(again.data(), 10));
    EXPECT_EQ(again, whole);
    // And decryption is the same operation.
    ASSERT_TRUE(two.SetKey(key.data(), 3));
    // again holds ciphertext here. Without the SetKey just before, the stream would continue at
    // byte 10 and not undo it.
    ASSERT_TRUE(two.ProcessString(again.data(), 10));
    EXPECT_EQ(again, plain);
}

TEST(ARC4, RefusesWhatWouldReadOrWriteOutOfBounds) {
    // One byte more than 256, the longest key accepted below.
    Bytes key(257, 0x11);
    Bytes data(8, 0x22);
    const Bytes untouched = data;

    ARC4 rc4;
    EXPECT_FALSE(rc4.ProcessString(data.data(), 8));  // no key yet
    EXPECT_FALSE(rc4.SetKey(key.data(), 0));           // an empty key would make the schedule overrun
    EXPECT_FALSE(rc4.SetKey(key.data(), -1));
    EXPECT_FALSE(rc4.SetKey(key.data(), 257));
    EXPECT_FALSE(rc4.SetKey(nullptr, 5));
    RdpBuffer shortKey(key.data(), 4);
    // The cursor holds 4 bytes, so asking for 5 fails even though the memory behind it is larger.
    EXPECT_FALSE(rc4.SetKey(shortKey, 5));
    EXPECT_FALSE(rc4.ProcessString(data.data(), 8));  // a refused key leaves the cipher unkeyed
    EXPECT_EQ(data, untouched);

    ASSERT_TRUE(rc4.SetKey(key.data(), 256));
    RdpBuffer in(data.data(), 8);
    // Either cursor being one byte short must fail before a byte of data changes.
    RdpBuffer shortOut(data.data(), 7);
    EXPECT_FALSE(rc4.ProcessString(in, 8, shortOut));
    RdpBuffer shortIn(data.data(), 7);
    EXPECT_FALSE(rc4.ProcessString(shortIn, 8));
    EXPECT_EQ(data, untouched);
    EXPECT_TRUE(rc4.ProcessString(data.data(), 0));
}

}  // namespace
