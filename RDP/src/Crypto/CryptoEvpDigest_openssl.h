#pragma once
// A digest computed through an OpenSSL EVP message digest (MD5 and SHA-1 are built on it).
//
// Threads: one thread at a time.
#include "Crypto/CryptoDigest.h"

struct evp_md_st;
struct evp_md_ctx_st;

namespace RDP {
namespace Crypto {

class EvpDigest : public Digest {
public:
    ~EvpDigest() override;

protected:
    // Allocates the context and starts the digest; a failed allocation leaves the object broken.
    EvpDigest(const evp_md_st* md, unsigned length);

private:
    bool DoInit() override;
    bool DoUpdate(const unsigned char* data, size_t len) override;
    bool DoFinal(unsigned char* digest) override;

    const evp_md_st* md_;
    evp_md_ctx_st* ctx_;
};

}  // namespace Crypto
}  // namespace RDP
