#pragma once
// Server certificates for the standard-security tests, made with OpenSSL: X.509 certificates over
// fresh keys, and the wire forms of proprietary certificates and X.509 chains.
#include <cstdint>
#include <vector>

#include "ReferenceCrypto_helpers.h"

namespace TestCertificates {

using ReferenceCrypto::Bytes;

struct Key {
    Bytes modulus;   // big-endian
    Bytes exponent;  // big-endian
    void* pkey = nullptr;  // EVP_PKEY*, owned
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();
};

// A fresh RSA key of bits bits (exponent 65537), or an EC P-256 key when bits is 0.
void MakeKey(Key& key, int bits);
// A DER certificate for subject's key, signed by issuer's key.
Bytes MakeX509(const Key& subject, const Key& issuer);
// dwVersion 2, numCertBlobs and {length, DER} for each, and 16 bytes of padding.
Bytes X509Chain(const std::vector<Bytes>& ders, uint32_t version = 2);
// dwVersion 1, the RSA key blob of a little-endian modulus and exponent, and a signature blob.
Bytes Proprietary(const Bytes& modulusLe, uint32_t exponent, uint32_t keylenExtra = 8, size_t trailing = 0);

}  // namespace TestCertificates
