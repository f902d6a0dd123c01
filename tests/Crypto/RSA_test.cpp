#include "Crypto/CryptoRSA_openssl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "PublishedVectors.h"

using PublishedVectors::Hex;
using PublishedVectors::HexBlock;
using Rsa = RDP::Crypto::RSA;  // OpenSSL's RSA type owns the plain name here
using Bytes = std::vector<uint8_t>;

namespace {

const char kSecurity[] = "ms-rdpbcgr-security.md";
const char kSample[] = "4.8 Java Code to Encrypt";  // blocks: modulus, exponent, private exponent, client random
const char kSigning[] = "4.9 Java Code to Sign";     // blocks: modulus, exponent, private exponent, hash

Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

Bytes Encrypt(const Rsa& rsa, const Bytes& in) {
    Bytes out(rsa.GetModulusByteCount());
    EXPECT_TRUE(rsa.Encrypt(out.data(), in.data(), static_cast<unsigned>(in.size())));
    return out;
}

// in ^ e mod n with OpenSSL's big numbers directly, as a big-endian array of size bytes.
Bytes ModExp(const Bytes& in, const Bytes& e, const Bytes& n, size_t size) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* bm = BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* r = BN_new();
    Bytes out(size);
    EXPECT_EQ(BN_mod_exp(r, bm, be, bn, ctx), 1);
    EXPECT_EQ(BN_bn2binpad(r, out.data(), static_cast<int>(size)), static_cast<int>(size));
    for (BIGNUM* b : {bm, be, bn, r}) BN_free(b);
    BN_CTX_free(ctx);
    return out;
}

TEST(RSA, SmallKnownModulus) {
    // n = 61 * 53 = 3233, e = 17: 65 encrypts to 2790, and d = 2753 takes it back.
    Rsa rsa;
    ASSERT_TRUE(rsa.InitializeBE(Hex("0C A1").data(), 2, Hex("11").data(), 1));
    EXPECT_EQ(rsa.GetModulusSize(), 2u);
    EXPECT_EQ(Encrypt(rsa, Hex("41")), Hex("0A E6"));
    Rsa inverse;
    ASSERT_TRUE(inverse.InitializeBE(Hex("0C A1").data(), 2, Hex("0A C1").data(), 2));
    EXPECT_EQ(Encrypt(inverse, Hex("0A E6")), Hex("00 41"));

    // Given with a leading zero byte, the modulus keeps that byte in every result.
    Rsa padded;
    ASSERT_TRUE(padded.InitializeBE(Hex("00 0C A1").data(), 3, Hex("00 11").data(), 2));
    EXPECT_EQ(padded.GetModulusSize(), 2u);
    EXPECT_EQ(padded.GetModulusByteCount(), 3u);
    EXPECT_EQ(Encrypt(padded, Hex("00 00 41")), Hex("00 0A E6"));
}

TEST(RSA, ExponentOneLeftPadsTheInputToTheModulusLength) {
    Bytes modulus = HexBlock(kSecurity, kSample, 0);
    ASSERT_EQ(modulus.size(), 64u);
    Rsa rsa;
    ASSERT_TRUE(rsa.InitializeLE(modulus.data(), 64, Hex("01").data(), 1));
    Bytes in = Hex("12 34 56 78 9A");
    Bytes expected(59, 0);
    expected.insert(expected.end(), in.begin(), in.end());
    EXPECT_EQ(Encrypt(rsa, in), expected);
}

TEST(RSA, ResultWithAZeroTopByteKeepsTheFullLength) {
    Bytes modulusLE = HexBlock(kSecurity, kSample, 0);
    Bytes exponentLE = HexBlock(kSecurity, kSample, 1);
    Rsa rsa;
    ASSERT_TRUE(rsa.InitializeLE(modulusLE.data(), 64, exponentLE.data(), 4));
    // Find a small input whose result has a zero top byte, checking every result on the way.
    bool found = false;
    for (unsigned m = 2; m < 5000 && !found; ++m) {
        Bytes in = {static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)};
        Bytes out = Encrypt(rsa, in);
        ASSERT_EQ(out, ModExp(in, Reversed(exponentLE), Reversed(modulusLE), 64));
        found = out[0] == 0;
    }
    EXPECT_TRUE(found);
}

TEST(RSA, LittleEndianFormEqualsTheReversedBigEndianForm) {
    Bytes modulusLE = HexBlock(kSecurity, kSample, 0);
    Bytes exponentLE = HexBlock(kSecurity, kSample, 1);
    Rsa le, be;
    ASSERT_TRUE(le.InitializeLE(modulusLE.data(), 64, exponentLE.data(), 4));
    Bytes modulusBE = Reversed(modulusLE), exponentBE = Reversed(exponentLE);
    RdpBuffer m(modulusBE.data(), modulusBE.size()), e(exponentBE.data(), exponentBE.size());
    ASSERT_TRUE(be.InitializeBE(m, e));
    EXPECT_EQ(BN_cmp(le.GetModulus(), be.GetModulus()), 0);
    EXPECT_EQ(BN_cmp(le.GetExponent(), be.GetExponent()), 0);
    EXPECT_EQ(BN_get_word(le.GetExponent()), 0x10001u);
    EXPECT_EQ(le.GetModulusSize(), 64u);
}

TEST(RSA, PublishedClientRandomRoundTrip) {
    // The sample client random (little-endian) encrypted with the public key, then decrypted with the
    // private exponent, gives the random back; the ciphertext equals OpenSSL's own exponentiation.
    Bytes modulus = HexBlock(kSecurity, kSample, 0);
    Bytes exponent = HexBlock(kSecurity, kSample, 1);
    Bytes privateExponent = HexBlock(kSecurity, kSample, 2);
    Bytes clientRandom = HexBlock(kSecurity, kSample, 3);
    ASSERT_EQ(clientRandom.size(), 32u);

    Rsa pub, priv;
    ASSERT_TRUE(pub.InitializeLE(modulus.data(), 64, exponent.data(), 4));
    ASSERT_TRUE(priv.InitializeLE(modulus.data(), 64, privateExponent.data(), 64));
    Bytes cipher = Encrypt(pub, Reversed(clientRandom));
    EXPECT_EQ(cipher, ModExp(Reversed(clientRandom), Reversed(exponent), Reversed(modulus), 64));
    Bytes plain = Encrypt(priv, cipher);
    EXPECT_EQ(Reversed(plain), [&] {
        Bytes b = clientRandom;
        b.resize(64, 0);
        return b;
    }());
}

TEST(RSA, PublishedCertificateSignatureVerifies) {
    // The proprietary certificate of the connection trace, checked with the signing key's public half:
    // the decrypted signature is MD5(dwVersion .. PublicKeyBlob), 00, 45 x FF, 01.
    Bytes modulus = HexBlock(kSecurity, kSigning, 0);
    Bytes exponent = HexBlock(kSecurity, kSigning, 1);
    Bytes pdu = HexBlock("ms-rdpbcgr-connection.md", "4.1.4 Server MCS Connect Response");
    ASSERT_EQ(pdu.size(), 337u);
    const size_t cert = 0x99, keyBlobLength = 0x5C, signed_ = 12 + 4 + keyBlobLength;
    ASSERT_EQ(pdu[cert + 12], 0x06);  // BB_RSA_KEY_BLOB
    ASSERT_EQ(pdu[cert + 14], keyBlobLength);
    ASSERT_EQ(pdu[cert + signed_], 0x08);  // BB_RSA_SIGNATURE_BLOB
    Bytes signature(pdu.begin() + cert + signed_ + 4, pdu.begin() + cert + signed_ + 4 + 64);

    unsigned char hash[16];
    unsigned int hashLength = 0;
    ASSERT_EQ(EVP_Digest(pdu.data() + cert, signed_, hash, &hashLength, EVP_md5(), nullptr), 1);

    Rsa rsa;
    ASSERT_TRUE(rsa.InitializeLE(modulus.data(), 64, exponent.data(), 4));
    Bytes decrypted = Reversed(Encrypt(rsa, Reversed(signature)));
    Bytes expected(hash, hash + 16);
    expected.push_back(0x00);
    expected.insert(expected.end(), 45, 0xFF);
    expected.push_back(0x01);
    expected.push_back(0x00);
    EXPECT_EQ(decrypted, expected);

    // And the published signing example: the 63-byte hash array signed with the private exponent
    // verifies with the public one.
    Bytes privateExponent = HexBlock(kSecurity, kSigning, 2);
    Bytes hashArray = HexBlock(kSecurity, kSigning, 3);
    ASSERT_EQ(hashArray.size(), 63u);
    Rsa signer;
    ASSERT_TRUE(signer.InitializeLE(modulus.data(), 64, privateExponent.data(), 64));
    Bytes signedArray = Encrypt(signer, Reversed(hashArray));
    Bytes verified = Reversed(Encrypt(rsa, signedArray));
    EXPECT_EQ(Bytes(verified.begin(), verified.begin() + 63), hashArray);
}

TEST(RSA, RefusesBadKeysAndInputsWithoutWriting) {
    Bytes one = Hex("01"), zero = Hex("00 00"), n = Hex("0C A1");
    Bytes big(Rsa::MaxModulusBytes + 1, 0x01);
    Rsa rsa;
    EXPECT_FALSE(rsa.InitializeBE(zero.data(), 2, one.data(), 1));   // zero modulus
    EXPECT_FALSE(rsa.InitializeBE(n.data(), 0, one.data(), 1));       // empty modulus
    EXPECT_FALSE(rsa.InitializeBE(n.data(), 2, one.data(), 0));       // empty exponent
    EXPECT_FALSE(rsa.InitializeLE(big.data(), static_cast<unsigned>(big.size()), one.data(), 1));
    EXPECT_FALSE(rsa.InitializeBE(nullptr, 2, one.data(), 1));
    EXPECT_TRUE(rsa.InitializeLE(big.data(), Rsa::MaxModulusBytes, one.data(), 1));  // 16384 bits is fine
    EXPECT_EQ(rsa.GetModulusByteCount(), Rsa::MaxModulusBytes);

    Bytes out(4, 0xEE);
    const Bytes untouched = out;
    Rsa none;
    EXPECT_FALSE(none.Encrypt(out.data(), one.data(), 1));
    EXPECT_EQ(none.GetModulusSize(), 0u);

    ASSERT_TRUE(rsa.InitializeBE(n.data(), 2, Hex("11").data(), 1));
    EXPECT_FALSE(rsa.Encrypt(out.data(), n.data(), 2));               // input equal to the modulus
    EXPECT_FALSE(rsa.Encrypt(out.data(), Hex("FF FF").data(), 2));    // and above it
    RdpBuffer small(out.data(), 1);
    EXPECT_FALSE(rsa.Encrypt(small, Hex("41").data(), 1));
    EXPECT_EQ(out, untouched);
    RdpBuffer room(out.data(), 2);
    EXPECT_TRUE(rsa.Encrypt(room, Hex("41").data(), 1));
    EXPECT_EQ(out, Hex("0A E6 EE EE"));
    EXPECT_EQ(room.p, out.data());

    // A failed load drops the previous key.
    EXPECT_FALSE(rsa.InitializeBE(zero.data(), 2, one.data(), 1));
    EXPECT_FALSE(rsa.Encrypt(out.data(), Hex("41").data(), 1));
}

}  // namespace
