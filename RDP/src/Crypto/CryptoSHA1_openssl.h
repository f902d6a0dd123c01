#pragma once
// SHA-1 (20 bytes): standard RDP security key derivation and MACs.
//
// Threads: one thread at a time.
#include "Crypto/CryptoEvpDigest_openssl.h"

namespace RDP {
namespace Crypto {

class SHA1 : public EvpDigest {
public:
    static constexpr unsigned DigestLength = 20;
    SHA1();
};

}  // namespace Crypto
}  // namespace RDP
