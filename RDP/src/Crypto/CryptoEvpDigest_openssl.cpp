/*
 * Feeds a digest through an OpenSSL EVP context that lives as long as the object, turning
 * OpenSSL's status codes into the bool results of the Do hooks.
 */
#include "Crypto/CryptoEvpDigest_openssl.h"

#include <openssl/evp.h>

namespace RDP {
namespace Crypto {

EvpDigest::EvpDigest(const EVP_MD* md, unsigned length) : Digest(length), md_(md), ctx_(EVP_MD_CTX_new()) {
    Init();
}

EvpDigest::~EvpDigest() {
    EVP_MD_CTX_free(ctx_);
}

bool EvpDigest::DoInit() {
    // A missing context or a digest whose size differs from the declared length fails before
    // initialisation.
    return ctx_ && md_ && EVP_MD_get_size(md_) == static_cast<int>(GetDigestLength()) &&
           EVP_DigestInit_ex(ctx_, md_, nullptr) == 1;
}

bool EvpDigest::DoUpdate(const unsigned char* data, size_t len) {
    return EVP_DigestUpdate(ctx_, data, len) == 1;
}

bool EvpDigest::DoFinal(unsigned char* digest) {
    unsigned int written = 0;
    return EVP_DigestFinal_ex(ctx_, digest, &written) == 1 && written == GetDigestLength();
}

}  // namespace Crypto
}  // namespace RDP
