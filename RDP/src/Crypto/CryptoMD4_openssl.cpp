/*
 * Computes MD4 on a heap-allocated low-level OpenSSL context that is zeroed at allocation and
 * wiped when freed. The define must stand before the OpenSSL headers to take effect.
 */
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level MD4 calls are deprecated but need no provider
#include "Crypto/CryptoMD4_openssl.h"

#include <openssl/crypto.h>
#include <openssl/md4.h>

namespace RDP {
namespace Crypto {

MD4::MD4() : Digest(DigestLength), ctx_(static_cast<MD4_CTX*>(OPENSSL_zalloc(sizeof(MD4_CTX)))) {
    Init();
}

MD4::~MD4() {
    OPENSSL_clear_free(ctx_, sizeof(MD4_CTX));
}

bool MD4::DoInit() {
    // A failed allocation in the constructor surfaces here as a failed start.
    return ctx_ && MD4_Init(ctx_) == 1;
}

bool MD4::DoUpdate(const unsigned char* data, size_t len) {
    return MD4_Update(ctx_, data, len) == 1;
}

bool MD4::DoFinal(unsigned char* digest) {
    return MD4_Final(digest, ctx_) == 1;
}

bool MD4::GetHash(const RdpReader& in, unsigned len, unsigned char* digest) {
    MD4 md4;
    return md4.Update(in, len) && md4.Final(digest);
}

}  // namespace Crypto
}  // namespace RDP
