#pragma once
// The server certificate of standard RDP security: a proprietary certificate (RSA1 key blob) or an
// X.509 chain whose last certificate holds the server's RSA key. Nothing in either is verified
// (signatures, dates, names): standard security authenticates nobody; the key only protects the
// client random on its way to the server.
//
// Threads: any; the functions touch only what they are given.
#include <cstdint>
#include <vector>

#include "Utils/RdpBuffer.h"

namespace RDP {

// The server's RSA public key, big-endian, without leading zero bytes in the exponent.
struct RSAParams {
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> exponent;
};

class ServerCertificate {
public:
    static constexpr unsigned kMinModulusBytes = 64;    // 512 bits
    static constexpr unsigned kMaxModulusBytes = 2048;  // what the RSA wrapper loads
    static constexpr unsigned kMaxExponentBytes = 8;

    // The certificate at [p, end): dwVersion 1 (proprietary) or 2 (X.509 chain), the top bit (a
    // temporary certificate) ignored. False for anything else or a key outside the bounds above.
    static bool Parse(const RdpReader& certificate, RSAParams& out);
    // The blobs behind dwVersion, dwSigAlgId and dwKeyAlgId; one must be an RSA key (type 6).
    static bool ParseProprietary(RdpReader blobs, RSAParams& out);
    // An RSA_PUBLIC_KEY blob: "RSA1", keylen, bitlen, datalen, pubExp, modulus and 8 zero bytes of
    // padding, the blob ending right after them.
    static bool ParseRsaKeyBlob(RdpReader blob, RSAParams& out);
    // numCertBlobs and {length, DER} pairs; the issuer (last but one) and the server certificate
    // (last) must decode, the server's key must be RSA.
    static bool ParseX509Chain(RdpReader chain, RSAParams& out);
    // A PKCS #1 RSAPublicKey: SEQUENCE { INTEGER modulus, INTEGER exponent }.
    static bool ParseRsaPublicKey(RdpReader der, RSAParams& out);
};

}  // namespace RDP
