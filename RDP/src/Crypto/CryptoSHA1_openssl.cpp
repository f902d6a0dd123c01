#include "Crypto/CryptoSHA1_openssl.h"

#include <openssl/evp.h>

namespace RDP {
namespace Crypto {

SHA1::SHA1() : EvpDigest(EVP_sha1(), DigestLength) {}

}  // namespace Crypto
}  // namespace RDP
