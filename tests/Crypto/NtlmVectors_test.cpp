// The published NTLMv2 example computed through MD4, HMAC-MD5, MD5 and RC4, each step checked against
// the document's value.
#include "Crypto/CryptoARC4_openssl.h"
#include "Crypto/CryptoHMAC_openssl.h"
#include "Crypto/CryptoMD4_openssl.h"
#include "Crypto/CryptoMD5_openssl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PublishedVectors.h"

using Bytes = std::vector<uint8_t>;
using PublishedVectors::HexBlock;
using RDP::Crypto::HMAC;

namespace {

const char kFile[] = "ms-nlmp-ntlm.md";

// Takes a by value, so the caller's array is not changed by the append.
Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Hmac(const Bytes& key, const Bytes& data) {
    HMAC h;
    Bytes mac(16);
    EXPECT_TRUE(h.Init(HMAC::HMAC_HASH_MD5, key.data(), static_cast<int>(key.size())));
    EXPECT_TRUE(h.Update(data.data(), static_cast<unsigned>(data.size())));
    EXPECT_EQ(h.Final(mac.data()), 16);
    return mac;
}

// Uses a new MD5 object without Init, because construction already starts a computation.
Bytes Md5(const Bytes& data) {
    RDP::Crypto::MD5 md5;
    Bytes digest(16);
    EXPECT_TRUE(md5.Update(data.data(), static_cast<unsigned>(data.size())));
    EXPECT_TRUE(md5.Final(digest.data()));
    return digest;
}

// Each step takes the value computed by the step before, not the published one, so one wrong
// result makes later checks fail too; the first failure is the one to look at. The size checks use
// ASSERT because fixed lengths and offsets below depend on them.
TEST(NtlmVectors, Version2ChainReproducesThePublishedValues) {
    Bytes passwd = HexBlock(kFile, "Passwd:");
    // Index 1 selects the second block under the heading; indexes count from 0.
    Bytes userUpper = HexBlock(kFile, "User:", 1);
    Bytes domain = HexBlock(kFile, "UserDom:");
    Bytes randomSessionKey = HexBlock(kFile, "RandomSessionKey:");
    Bytes serverChallenge = HexBlock(kFile, "ServerChallenge:");
    Bytes authenticate = HexBlock(kFile, "4.2.4.3 Messages", 1);
    ASSERT_EQ(passwd.size(), 16u);
    ASSERT_EQ(authenticate.size(), 0xE8u);

    // NTOWFv1 = MD4(UNICODE(Passwd)), and the v1 session base key is its MD4.
    RdpBuffer passwdCursor(passwd.data(), passwd.size());
    Bytes ntowfv1(16);
    ASSERT_TRUE(RDP::Crypto::MD4::GetHash(passwdCursor, 16, ntowfv1.data()));
    EXPECT_EQ(ntowfv1, HexBlock(kFile, "4.2.2.1.2 NTOWFv1"));
    RdpBuffer ntowfv1Cursor(ntowfv1.data(), ntowfv1.size());
    Bytes sessionBaseKeyV1(16);
    ASSERT_TRUE(RDP::Crypto::MD4::GetHash(ntowfv1Cursor, 16, sessionBaseKeyV1.data()));
    EXPECT_EQ(sessionBaseKeyV1, HexBlock(kFile, "4.2.2.1.3 Session Base Key"));

    // NTOWFv2 = HMAC_MD5(NTOWFv1, UNICODE(Uppercase(User) + UserDom)).
    Bytes ntowfv2 = Hmac(ntowfv1, Concat(userUpper, domain));
    EXPECT_EQ(ntowfv2, HexBlock(kFile, "4.2.4.1.1 NTOWFv2"));

    // NTProofStr = HMAC_MD5(NTOWFv2, ServerChallenge + temp); temp is the rest of the NT response.
    Bytes temp(authenticate.begin() + 0x94, authenticate.begin() + 0xD8);
    Bytes ntProofStr = Hmac(ntowfv2, Concat(serverChallenge, temp));
    EXPECT_EQ(ntProofStr, HexBlock(kFile, "4.2.4.2.2 NTLMv2 Response"));
    // Same key as the proof, with the proof itself as the data.
    Bytes sessionBaseKey = Hmac(ntowfv2, ntProofStr);
    EXPECT_EQ(sessionBaseKey, HexBlock(kFile, "4.2.4.1.2 Session Base Key"));

    // The key exchange key (= session base key) encrypts the random session key.
    RDP::Crypto::ARC4 rc4;
    ASSERT_TRUE(rc4.SetKey(sessionBaseKey.data(), 16));
    // Encryption works in place, and the plain random session key is needed again for the sealing
    // and signing keys, so a copy is encrypted.
    Bytes encrypted = randomSessionKey;
    ASSERT_TRUE(rc4.ProcessString(encrypted.data(), 16));
    EXPECT_EQ(encrypted, HexBlock(kFile, "4.2.4.2.3 Encrypted Session Key"));

    // Sealing and signing keys, the message checksum and the sealed message.
    const std::string sealMagic = "session key to client-to-server sealing key magic constant";
    const std::string signMagic = "session key to client-to-server signing key magic constant";
    // The + 1 takes in the terminating zero byte of the string, which is part of the hashed
    // constant. Without it both keys would differ from the published ones.
    Bytes sealKey = Md5(Concat(randomSessionKey, Bytes(sealMagic.c_str(), sealMagic.c_str() + sealMagic.size() + 1)));
    Bytes signKey = Md5(Concat(randomSessionKey, Bytes(signMagic.c_str(), signMagic.c_str() + signMagic.size() + 1)));
    EXPECT_EQ(sealKey, HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 2));
    EXPECT_EQ(signKey, HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 3));

    // Blocks under this heading, by index: 0 sequence number, 1 plaintext, 2 sealing key, 3
    // signing key, 4 sealed message, 5 checksum before encryption, 6 checksum after it.
    Bytes seqNum = HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 0);
    Bytes plaintext = HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 1);
    Bytes checksum = Hmac(signKey, Concat(seqNum, plaintext));
    // Only the first 8 of the 16 MAC bytes form the checksum.
    checksum.resize(8);
    EXPECT_EQ(checksum, HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 5));

    // One RC4 stream seals the message and then the checksum.
    ASSERT_TRUE(rc4.SetKey(sealKey.data(), 16));
    Bytes sealed = plaintext;
    ASSERT_TRUE(rc4.ProcessString(sealed.data(), static_cast<unsigned>(sealed.size())));
    EXPECT_EQ(sealed, HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 4));
    // There is no SetKey in between: the checksum is encrypted with the key stream bytes that
    // follow those used for the message. Swapping the two calls or loading the key again would
    // change the result.
    ASSERT_TRUE(rc4.ProcessString(checksum.data(), 8));
    EXPECT_EQ(checksum, HexBlock(kFile, "4.2.4.4 GSS_WrapEx", 6));
}

}  // namespace
