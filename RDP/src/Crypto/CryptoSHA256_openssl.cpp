#include "Crypto/CryptoSHA256_openssl.h"

#include <openssl/evp.h>

namespace RDP {
namespace Crypto {

SHA256::SHA256() : EvpDigest(EVP_sha256(), DigestLength) {}

}  // namespace Crypto
}  // namespace RDP
