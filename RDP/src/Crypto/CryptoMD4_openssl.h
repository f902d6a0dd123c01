#pragma once
// MD4 (16 bytes) for NTLM's password hash. It uses OpenSSL's low-level MD4, which works without the
// legacy provider (that provider cannot be loaded in static or cross builds).
//
// Threads: one thread at a time.
#include "Crypto/CryptoDigest.h"

struct MD4state_st;

namespace RDP {
namespace Crypto {

class MD4 : public Digest {
public:
    static constexpr unsigned DigestLength = 16;
    MD4();
    ~MD4() override;

    // One-shot MD4 of len bytes at in's p (not advanced) into 16 bytes at digest.
    static bool GetHash(const RdpReader& in, unsigned len, unsigned char* digest);

private:
    bool DoInit() override;
    bool DoUpdate(const unsigned char* data, size_t len) override;
    bool DoFinal(unsigned char* digest) override;

    MD4state_st* ctx_;
};

}  // namespace Crypto
}  // namespace RDP
