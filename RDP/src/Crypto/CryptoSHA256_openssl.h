#pragma once
// SHA-256 (32 bytes): the CredSSP public-key binding and TLS channel bindings.
//
// Threads: one thread at a time.
#include "Crypto/CryptoEvpDigest_openssl.h"

namespace RDP {
namespace Crypto {

class SHA256 : public EvpDigest {
public:
    static constexpr unsigned DigestLength = 32;
    SHA256();
};

}  // namespace Crypto
}  // namespace RDP
