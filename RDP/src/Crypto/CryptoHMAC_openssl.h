#pragma once
// HMAC-MD5 (RFC 2104) for NTLM. Init starts a MAC, Final ends it; Init is needed before the next.
// A key cursor shorter than its length, Update or Final without Init, or a failing digest make
// Final fail and write nothing.
//
// Threads: one thread at a time.
#include "Crypto/CryptoMD5_openssl.h"
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Crypto {

class HMAC {
public:
    // The digest of the MAC. MD5 is the only one; the value is accepted for the callers' sake.
    // A fixed underlying type keeps any value a caller passes a valid one.
    enum HMAC_HASH : int { HMAC_HASH_MD5 = 0 };
    static constexpr unsigned MacLength = MD5::DigestLength;

    HMAC();
    virtual ~HMAC();
    HMAC(const HMAC&) = delete;
    HMAC& operator=(const HMAC&) = delete;

    // A key above the 64-byte block is replaced by its MD5 digest.
    bool Init(HMAC_HASH hash, const void* key, int len);
    bool Init(HMAC_HASH hash, const RdpReader& key, int len);
    bool Update(const unsigned char* data, unsigned len);
    bool Update(const RdpReader& data, unsigned len);
    // Writes the 16-byte MAC; returns 16, or 0 on failure.
    int Final(unsigned char* mac);
    // At the cursor's p (not advanced), which must have room for 16 bytes.
    int Final(RdpBuffer& mac);

private:
    static constexpr unsigned kBlock = 64;
    MD5 md5_;
    unsigned char outerKey_[kBlock];
    bool started_ = false;
};

}  // namespace Crypto
}  // namespace RDP
