/*
 * Decodes a certificate through the wrapper and compares the public key it returns with the one
 * OpenSSL encodes. Certificate() builds the input once for the whole run, and the tests work on
 * copies of its bytes. The good path goes from Decode to GetPublicKeyAsDER, ReleasePublicKey and
 * Free, in that order. The other test expects null from Decode for malformed, cut or wrongly sized
 * input, and -1 from a wrapper that holds no certificate.
 */
#include "Crypto/CryptoX509_openssl.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using Bytes = std::vector<uint8_t>;
using Wrapper = RDP::Crypto::X509;

namespace {

// A self-signed certificate made with OpenSSL, and the public key OpenSSL encodes for it.
struct Fixture {
    Bytes der;
    Bytes publicKey;
};

const Fixture& Certificate() {
    // A function-local static runs the lambda on the first call only. The key is random, so tests
    // compare against the stored bytes and never against fixed ones.
    static const Fixture fixture = [] {
        Fixture f;
        EVP_PKEY* key = EVP_RSA_gen(512);  // the size standard security accepts in a chain
        ::X509* cert = X509_new();
        // The encoded version counts from zero, so 2 means an X.509 v3 certificate.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("server"), -1,
                                   -1, 0);
        // Issuer equals subject, and the signature below uses the same key, which makes the
        // certificate self-signed.
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key);
        EXPECT_GT(X509_sign(cert, key, EVP_sha256()), 0);
        // With a null output i2d only returns the length. The second call writes and moves p past
        // the end, which is why p is set anew before the public key is written.
        int n = i2d_X509(cert, nullptr);
        f.der.resize(static_cast<size_t>(n));
        unsigned char* p = f.der.data();
        i2d_X509(cert, &p);
        n = i2d_PublicKey(key, nullptr);
        f.publicKey.resize(static_cast<size_t>(n));
        p = f.publicKey.data();
        i2d_PublicKey(key, &p);
        // X509_set_pubkey keeps its own reference, so the certificate and the key are both freed
        // here.
        X509_free(cert);
        EVP_PKEY_free(key);
        return f;
    }();
    return fixture;
}

TEST(X509, DecodesAGeneratedCertificateAndGivesItsPublicKey) {
    Bytes der = Certificate().der;
    ASSERT_FALSE(der.empty());
    RdpBuffer in(der.data(), der.size());
    std::unique_ptr<Wrapper> cert(Wrapper::Decode(in, static_cast<unsigned>(der.size())));
    ASSERT_TRUE(cert);
    // Decoding leaves the caller's cursor at the start of the input.
    EXPECT_EQ(in.p, der.data());

    RdpReader key;
    int n = cert->GetPublicKeyAsDER(key);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Bytes(key.p, key.p + n), Certificate().publicKey);
    EXPECT_EQ(key.remaining(), static_cast<size_t>(n));
    // PKCS #1 RSAPublicKey: SEQUENCE { INTEGER modulus, INTEGER exponent } (74 bytes for 512 bits).
    EXPECT_EQ(n, 74);
    // The modulus takes 64 bytes plus a leading zero and a 2-byte header, 67 in all; the exponent
    // 65537 takes 5. These 72 bytes fit a one-byte length, so the first INTEGER tag is at index 2.
    EXPECT_EQ(key.p[0], 0x30);
    EXPECT_EQ(key.p[2], 0x02);

    // The key is the one OpenSSL reads back from the same bytes.
    const unsigned char* p = key.p;
    // d2i moves the pointer it is given, so it gets the copy p; key must still hold the original
    // address for ReleasePublicKey.
    EVP_PKEY* parsed = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, n);
    EXPECT_NE(parsed, nullptr);
    EVP_PKEY_free(parsed);

    Wrapper::ReleasePublicKey(key);
    EXPECT_EQ(key.p, nullptr);

    cert->Free();
    EXPECT_TRUE(cert->IsEmpty());
    // A failed query must leave the reader as it was, with a null pointer.
    RdpReader none;
    EXPECT_EQ(cert->GetPublicKeyAsDER(none), -1);
    EXPECT_EQ(none.p, nullptr);
}

TEST(X509, GarbageAndTruncationsDoNotDecode) {
    Wrapper empty;
    RdpReader out;
    EXPECT_EQ(empty.GetPublicKeyAsDER(out), -1);

    Bytes garbage = {0x30, 0x82, 0x01, 0x00, 0x02, 0x01, 0x05, 0xFF, 0x00, 0x13};
    RdpBuffer g(garbage.data(), garbage.size());
    EXPECT_EQ(Wrapper::Decode(g, static_cast<unsigned>(garbage.size())), nullptr);

    Bytes der = Certificate().der;
    RdpBuffer in(der.data(), der.size());
    EXPECT_EQ(Wrapper::Decode(in, 0), nullptr);
    EXPECT_EQ(Wrapper::Decode(in, static_cast<unsigned>(der.size() + 1)), nullptr);  // more than is there
    // Each prefix below 64 bytes is tried, where the nested headers begin; after that steps of 37
    // keep the loop short. The full length is left out because it would decode.
    for (size_t n = 1; n < der.size(); n += (n < 64 ? 1 : 37)) {
        Bytes prefix(der.begin(), der.begin() + static_cast<long>(n));
        RdpBuffer cut(prefix.data(), prefix.size());
        EXPECT_EQ(Wrapper::Decode(cut, static_cast<unsigned>(n)), nullptr) << n;
    }
    Bytes corrupt = der;
    corrupt[1] ^= 0x01;  // outer length off by one
    RdpBuffer c(corrupt.data(), corrupt.size());
    EXPECT_EQ(Wrapper::Decode(c, static_cast<unsigned>(corrupt.size())), nullptr);
}

}  // namespace
