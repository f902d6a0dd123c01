// Server certificates of standard security: the published proprietary certificate, proprietary keys
// of 512 and 2048 bits, X.509 chains over real certificates, and the refusals.
#include "Session/Security/ServerCertificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "PublishedVectors.h"
#include "Session/TestCertificates_helpers.h"

using ReferenceCrypto::Bytes;
using ReferenceCrypto::Cat;
using ReferenceCrypto::Le32;
using RDP::RSAParams;
using RDP::ServerCertificate;
using namespace TestCertificates;

namespace {

// Takes the bytes by value to have a writable buffer. The tests read out only after a true result,
// so nothing here fixes what it holds after a refusal.
bool Parse(Bytes bytes, RSAParams& out) {
    return ServerCertificate::Parse(RdpBuffer(bytes.data(), bytes.size()), out);
}

// Certificates store the modulus little-endian while RSAParams holds it with the top byte first,
// so expected values are turned round before comparing.
Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

// DER RSAPublicKey: a positive modulus and exponent of the given sizes (long-form lengths).
Bytes RsaPublicKeyDer(size_t modulusBytes, size_t exponentBytes) {
    // 0x82 announces two length bytes: 2048 is written 08 00. First bytes of 0x45 and 0x01 are
    // below 0x80, so both integers are positive without a leading zero, and n is exactly the size
    // the parser sees.
    auto integer = [](size_t n, uint8_t first) {
        Bytes v(n, 0x5A);
        v[0] = first;
        return Cat({Bytes{0x02, 0x82, uint8_t(n >> 8), uint8_t(n)}, v});
    };
    const Bytes body = Cat({integer(modulusBytes, 0x45), integer(exponentBytes, 0x01)});
    return Cat({Bytes{0x30, 0x82, uint8_t(body.size() >> 8), uint8_t(body.size())}, body});
}

Bytes ModulusLe(size_t bytes, uint8_t fill) {
    Bytes m(bytes, fill);
    m.back() = 0xC3;  // top byte (little-endian) set
    // An odd low byte makes the modulus odd, as an RSA modulus is.
    m.front() = 0x01;
    return m;
}

}  // namespace

TEST(ServerCertificate, PublishedProprietaryCertificate) {
    const Bytes response = PublishedVectors::HexBlock("ms-rdpbcgr-connection.md", "4.1.4 Server MCS Connect Response");
    ASSERT_EQ(response.size(), 337u);
    const Bytes certificate(response.begin() + 0x99, response.end());
    RSAParams key;
    ASSERT_TRUE(Parse(certificate, key));
    // The modulus starts after 12 bytes of certificate fields, a 4-byte blob header and 20 bytes
    // of key fields.
    const Bytes modulusLe(certificate.begin() + 36, certificate.begin() + 36 + 64);
    EXPECT_EQ(key.modulus, Reversed(modulusLe));
    EXPECT_EQ(key.exponent, (Bytes{0x01, 0x00, 0x01}));

    Bytes temporary = certificate;
    // Byte 3 is the top byte of the little-endian version field, so version 1 becomes 0x80000001.
    temporary[3] = 0x80;  // the temporary-certificate bit changes nothing
    EXPECT_TRUE(Parse(temporary, key));
}

TEST(ServerCertificate, ProprietaryKeySizes) {
    // The table sets accepted sizes against close neighbours: 2048 bytes pass and 2049 do not. The
    // declared key length is the modulus plus 8 bytes, so 64 gives 72, and with the 20 bytes of
    // key fields a blob of 92.
    struct Case {
        const char* name;
        Bytes certificate;
        bool accepted;
        size_t modulusBytes;
    } cases[] = {
        {"512 bits, blob 92", Proprietary(ModulusLe(64, 0x77), 0x10001), true, 64},
        {"2048 bits", Proprietary(ModulusLe(256, 0x65), 0x10001), true, 256},
        // the key's size sets the cost of every encryption under it: no more than the RSA wrapper loads
        {"16384 bits", Proprietary(ModulusLe(2048, 0x65), 0x10001), true, 2048},
        {"16392 bits", Proprietary(ModulusLe(2049, 0x65), 0x10001), false, 0},
        {"blob 4 bytes longer than its key", Proprietary(ModulusLe(64, 0x77), 0x10001, 8, 4), false, 0},
        {"keylen 40: 256 bits", Proprietary(ModulusLe(32, 0x77), 0x10001), false, 0},
        {"keylen short of the modulus", Proprietary(ModulusLe(64, 0x77), 0x10001, 4), false, 0},
        {"exponent 1", Proprietary(ModulusLe(64, 0x77), 1), false, 0},
        {"zero modulus", Proprietary(Bytes(64, 0), 0x10001), false, 0},
        {"leading zero byte: 504 bits", Proprietary(Cat({ModulusLe(63, 0x77), Bytes{0}}), 0x10001), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RSAParams key;
        EXPECT_EQ(Parse(c.certificate, key), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(key.modulus.size(), c.modulusBytes);
            // 0xC3 is the last byte that ModulusLe writes; finding it in front shows that the
            // order was reversed and the padding left out.
            EXPECT_EQ(key.modulus.front(), 0xC3);
            EXPECT_EQ(key.exponent, (Bytes{0x01, 0x00, 0x01}));
        }
    }
}

TEST(ServerCertificate, MalformedProprietaryCertificates) {
    const Bytes good = Proprietary(ModulusLe(64, 0x77), 0x10001);
    // Overwrites bytes of a copy and keeps its length. The offsets used below are 0 for the
    // version, 14 for the key blob's length and 16 for the magic.
    auto patched = [&](size_t at, Bytes b) {
        Bytes m = good;
        std::copy(b.begin(), b.end(), m.begin() + at);
        return m;
    };
    // A certificate must hold one key blob and one signature blob and end there: missing, repeated
    // and trailing parts are refused just like wrong values.
    struct Case {
        const char* name;
        Bytes certificate;
    } cases[] = {
        {"empty", Bytes()},
        {"version only", Le32(1)},
        {"no blobs", Cat({Le32(1), Le32(1), Le32(1)})},
        {"signature blob only", Cat({Le32(1), Le32(1), Le32(1), Bytes{8, 0, 2, 0, 1, 2}})},
        {"bad magic", patched(16, Bytes{'R', 'S', 'A', '2'})},
        {"key blob longer than the certificate", patched(14, Bytes{0xFF, 0x00})},
        {"cut inside the signature", Bytes(good.begin(), good.end() - 3)},
        {"unknown version", patched(0, Le32(3))},
        {"one stray byte after the blobs", Cat({good, Bytes{6}})},
        {"two key blobs", Cat({good, Bytes(good.begin() + 12, good.begin() + 12 + 4 + 92)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RSAParams key;
        EXPECT_FALSE(Parse(c.certificate, key));
    }
}

TEST(ServerCertificate, X509Chains) {
    Key ca, k512, k1024, ec;
    MakeKey(ca, 1024);
    MakeKey(k512, 512);
    MakeKey(k1024, 1024);
    // The size 0 asks the helper for a key that is not RSA, used below for the refused server
    // certificate.
    MakeKey(ec, 0);
    const Bytes caCert = MakeX509(ca, ca);
    const Bytes cert512 = MakeX509(k512, ca);
    const Bytes cert1024 = MakeX509(k1024, ca);

    RSAParams key;
    // The server's certificate comes last and its issuer just before it; the key is taken from the
    // last one.
    ASSERT_TRUE(Parse(X509Chain({caCert, cert512}), key));
    EXPECT_EQ(key.modulus, k512.modulus);
    EXPECT_EQ(key.exponent, k512.exponent);
    ASSERT_TRUE(Parse(X509Chain({caCert, caCert, cert1024}), key));  // leading certificates are skipped
    EXPECT_EQ(key.modulus, k1024.modulus);
    ASSERT_TRUE(Parse(X509Chain({Bytes{1, 2, 3}, caCert, cert1024}), key));  // even when they do not decode

    // The issuer right before the server certificate must decode, unlike the ones further forward.
    // The length 0xFFFFFFF0 would wrap a 32-bit position back by 16 bytes, and the huge count
    // comes with no data at all, so both must be checked against the bytes that remain.
    struct Case {
        const char* name;
        Bytes certificate;
    } refused[] = {
        {"one certificate", X509Chain({cert512})},
        {"issuer does not decode", X509Chain({Bytes(40, 0x30), cert512})},
        {"server does not decode", X509Chain({caCert, Bytes(cert512.begin(), cert512.end() - 10)})},
        {"server key is not RSA", X509Chain({caCert, MakeX509(ec, ca)})},
        {"length past the chain", Cat({Le32(2), Le32(2), Le32(static_cast<uint32_t>(caCert.size())), caCert,
                                       Le32(0xFFFFFFF0u), cert512})},
        {"count without certificates", Cat({Le32(2), Le32(0x7FFFFFFF)})},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // key still holds the values of the last accepted chain, so only the return value counts
        // here.
        EXPECT_FALSE(Parse(c.certificate, key));
    }
}

TEST(ServerCertificate, RsaPublicKeyReader) {
    struct Case {
        const char* hex;
        bool ok;
    } cases[] = {
        {"30 06 02 01 7F 02 01 03", false},  // modulus below 512 bits
        {"30 03 02 01", false},
        {"30 05 02 00 02 01 03", false},  // empty modulus
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        Bytes der = PublishedVectors::Hex(c.hex);
        RSAParams key;
        EXPECT_EQ(ServerCertificate::ParseRsaPublicKey(RdpBuffer(der.data(), der.size()), key), c.ok);
    }
    // The sizes that bound the cost of an encryption under the key.
    struct Size {
        // Each pair has the last accepted size and the first refused one: 2048 and 2049 bytes for
        // the modulus, 8 and 9 for the exponent.
        size_t modulus, exponent;
        bool ok;
    } sizes[] = {{2048, 3, true}, {2049, 3, false}, {256, 8, true}, {256, 9, false}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.modulus) + "-byte modulus, " + std::to_string(z.exponent) + "-byte exponent");
        const Bytes der = RsaPublicKeyDer(z.modulus, z.exponent);
        RSAParams key;
        EXPECT_EQ(ServerCertificate::ParseRsaPublicKey(RdpReader(der.data(), der.size()), key), z.ok);
    }
    // 0xC5 has its high bit set, so DER needs the leading zero to keep the number positive. That
    // gives 65 (0x41) bytes of modulus and 2 + 65 + 2 + 3 = 72 (0x48) in the sequence.
    Bytes n = Cat({Bytes{0x00}, Bytes(64, 0xC5)});
    Bytes der = Cat({Bytes{0x30, 0x48, 0x02, 0x41}, n, Bytes{0x02, 0x03, 0x01, 0x00, 0x01}});
    RSAParams key;
    ASSERT_TRUE(ServerCertificate::ParseRsaPublicKey(RdpBuffer(der.data(), der.size()), key));
    // The sign byte must not reach the key, or the modulus would count as 65 bytes.
    EXPECT_EQ(key.modulus, Bytes(64, 0xC5));
    Bytes negative = der;
    // Offset 4 is the leading zero; 0x80 in its place turns the modulus into a negative integer of
    // the same length.
    negative[4] = 0x80;
    EXPECT_FALSE(ServerCertificate::ParseRsaPublicKey(RdpBuffer(negative.data(), negative.size()), key));
}
