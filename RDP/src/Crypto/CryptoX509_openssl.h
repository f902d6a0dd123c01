#pragma once
// An X.509 certificate of the server's standard-security certificate chain. Nothing in the chain is
// verified here; the wrapper only decodes a certificate and hands out its public key.
//
// Threads: one thread at a time.
#include <vector>

#include "Utils/RdpBuffer.h"

struct x509_st;

namespace RDP {
namespace Crypto {

class X509 {
public:
    X509() = default;
    ~X509();
    X509(const X509&) = delete;
    X509& operator=(const X509&) = delete;

    // Decodes len DER bytes at der's p (not advanced; it must hold len bytes). Null when the bytes are
    // missing or are not a certificate; the caller owns the result.
    static X509* Decode(const RdpReader& der, unsigned len);

    // The public key's DER (for an RSA key the PKCS #1 RSAPublicKey) in a new buffer that out then
    // spans, to be given back with ReleasePublicKey. Returns its length, or -1 (out untouched) when
    // there is no certificate, no key, or it cannot be encoded.
    int GetPublicKeyAsDER(RdpReader& out) const;
    // Frees a buffer from GetPublicKeyAsDER (out.p must still be where it was left) and empties out.
    static void ReleasePublicKey(RdpReader& out);

    // The certificate's hash for TLS channel bindings ("tls-server-end-point"): with the hash of its
    // signature algorithm, SHA-256 when that is MD5 or SHA-1 or has no single hash. False when der's
    // len bytes are not one certificate.
    static bool ServerEndPointHash(const RdpReader& der, unsigned len, std::vector<unsigned char>& hash);

    void Free();
    bool IsEmpty() const { return cert_ == nullptr; }

private:
    x509_st* cert_ = nullptr;
};

}  // namespace Crypto
}  // namespace RDP
