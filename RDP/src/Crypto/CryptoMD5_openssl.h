#pragma once
// MD5 (16 bytes): standard RDP security key derivation and MACs, NTLM key derivation.
//
// Threads: one thread at a time.
#include "Crypto/CryptoEvpDigest_openssl.h"

namespace RDP {
namespace Crypto {

class MD5 : public EvpDigest {
public:
    static constexpr unsigned DigestLength = 16;
    MD5();
};

}  // namespace Crypto
}  // namespace RDP
