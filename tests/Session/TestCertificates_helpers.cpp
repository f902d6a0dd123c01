/*
 * Makes keys with OpenSSL and turns them into the certificate bytes a server would send. MakeKey
 * fills a Key with raw RSA numbers and the OpenSSL handle; MakeX509 needs that handle to sign, and
 * X509Chain wraps the resulting DER. Proprietary works from plain bytes and wants the modulus in
 * little-endian order, so a Key's modulus must be reversed first.
 */
#include "TestCertificates_helpers.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace TestCertificates {

using ReferenceCrypto::Cat;
using ReferenceCrypto::Le32;

namespace {
Bytes Le16(uint16_t v) { return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

Bytes BigEndian(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    EVP_PKEY_get_bn_param(pkey, name, &bn);
    Bytes out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}
}  // namespace

Key::~Key() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey)); }

void MakeKey(Key& key, int bits) {
    // With 0 bits the key is an EC one, and modulus and exponent stay empty.
    EVP_PKEY* pkey = bits ? EVP_RSA_gen(static_cast<unsigned>(bits)) : EVP_EC_gen("P-256");
    key.pkey = pkey;
    if (bits) {
        key.modulus = BigEndian(pkey, OSSL_PKEY_PARAM_RSA_N);
        key.exponent = BigEndian(pkey, OSSL_PKEY_PARAM_RSA_E);
    }
}

Bytes MakeX509(const Key& subject, const Key& issuer) {
    X509* cert = X509_new();
    // X.509 numbers its versions from zero, so 2 means v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, static_cast<EVP_PKEY*>(subject.pkey));
    X509_sign(cert, static_cast<EVP_PKEY*>(issuer.pkey), EVP_sha256());
    // The first call measures. The second moves p past the bytes it writes, so der keeps its own
    // pointer.
    int n = i2d_X509(cert, nullptr);
    Bytes der(n > 0 ? n : 0);
    unsigned char* p = der.data();
    i2d_X509(cert, &p);
    X509_free(cert);
    return der;
}

Bytes X509Chain(const std::vector<Bytes>& ders, uint32_t version) {
    Bytes out = Cat({Le32(version), Le32(static_cast<uint32_t>(ders.size()))});
    for (const Bytes& d : ders) out = Cat({out, Le32(static_cast<uint32_t>(d.size())), d});
    return Cat({out, Bytes(16, 0)});
}

Bytes Proprietary(const Bytes& modulusLe, uint32_t exponent, uint32_t keylenExtra, size_t trailing) {
    // A 256-byte modulus gives 264, counting the 8 zero bytes after it. Another keylenExtra makes
    // the field disagree with the data, whose padding stays at 8.
    const uint32_t keylen = static_cast<uint32_t>(modulusLe.size()) + keylenExtra;
    const Bytes key = Cat({Bytes{'R', 'S', 'A', '1'}, Le32(keylen), Le32(static_cast<uint32_t>(modulusLe.size() * 8)),
                           Le32(static_cast<uint32_t>(modulusLe.size() - 1)), Le32(exponent), modulusLe, Bytes(8, 0),
                           Bytes(trailing, 0)});
    const Bytes signature(72, 0x5A);
    return Cat({Le32(1), Le32(1), Le32(1), Le16(6), Le16(static_cast<uint16_t>(key.size())), key, Le16(8),
                Le16(static_cast<uint16_t>(signature.size())), signature});
}

}  // namespace TestCertificates
