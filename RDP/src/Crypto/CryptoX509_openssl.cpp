/*
 * Wraps an OpenSSL certificate. Decode parses DER into a heap object that owns the result, and
 * GetPublicKeyAsDER encodes its key into a separate buffer that outlives the certificate until
 * ReleasePublicKey. ServerEndPointHash needs no wrapper: it parses, hashes and frees a certificate
 * of its own.
 */
#include "Crypto/CryptoX509_openssl.h"

#include <climits>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace RDP {
namespace Crypto {

X509::~X509() {
    Free();
}

void X509::Free() {
    X509_free(cert_);
    cert_ = nullptr;
}

X509* X509::Decode(const RdpReader& der, unsigned len) {
    // The length is later cast to long, which would turn negative above LONG_MAX where long has 32
    // bits.
    if (len == 0 || len > static_cast<unsigned>(LONG_MAX) || !der.has(len)) return nullptr;
    const unsigned char* p = der.p;
    ::X509* cert = d2i_X509(nullptr, &p, static_cast<long>(len));
    if (!cert) return nullptr;
    // With nothrow a failed allocation returns null, so the parsed certificate can still be freed.
    X509* wrapper = new (std::nothrow) X509();
    if (!wrapper) {
        X509_free(cert);
        return nullptr;
    }
    wrapper->cert_ = cert;
    return wrapper;
}

int X509::GetPublicKeyAsDER(RdpReader& out) const {
    if (!cert_) return -1;
    EVP_PKEY* key = X509_get0_pubkey(cert_);  // owned by the certificate
    if (!key) return -1;
    // With a null output the encoder only reports the size; the second call does the writing.
    int n = i2d_PublicKey(key, nullptr);
    if (n <= 0) return -1;
    unsigned char* bytes = static_cast<unsigned char*>(OPENSSL_zalloc(static_cast<size_t>(n)));
    if (!bytes) return -1;
    // i2d_PublicKey advances the pointer it is given, so it gets a copy and bytes keeps the start
    // of the allocation.
    unsigned char* p = bytes;
    if (i2d_PublicKey(key, &p) != n) {
        OPENSSL_free(bytes);
        return -1;
    }
    out = RdpBuffer(bytes, static_cast<size_t>(n));
    return n;
}

bool X509::ServerEndPointHash(const RdpReader& der, unsigned len, std::vector<unsigned char>& hash) {
    // Emptied first, so a failure never leaves an earlier hash behind.
    hash.clear();
    if (len == 0 || len > static_cast<unsigned>(LONG_MAX) || !der.has(len)) return false;
    const unsigned char* p = der.p;
    ::X509* cert = d2i_X509(nullptr, &p, static_cast<long>(len));
    if (!cert) return false;
    int mdNid = NID_undef;
    const EVP_MD* md = nullptr;
    if (X509_get_signature_info(cert, &mdNid, nullptr, nullptr, nullptr) && mdNid != NID_md5 &&
        mdNid != NID_sha1 && mdNid != NID_undef) {
        md = EVP_get_digestbynid(mdNid);
    }
    // Also reached when OpenSSL has no digest for the signature's identifier.
    if (!md) md = EVP_sha256();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    const bool ok = X509_digest(cert, md, digest, &n) == 1 && n > 0;
    X509_free(cert);
    if (ok) hash.assign(digest, digest + n);
    return ok;
}

void X509::ReleasePublicKey(RdpReader& out) {
    OPENSSL_free(const_cast<unsigned char*>(out.p));  // allocated by GetPublicKeyAsDER
    out = RdpBuffer();
}

}  // namespace Crypto
}  // namespace RDP
