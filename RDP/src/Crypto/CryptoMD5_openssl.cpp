#include "Crypto/CryptoMD5_openssl.h"

#include <openssl/evp.h>

namespace RDP {
namespace Crypto {

MD5::MD5() : EvpDigest(EVP_md5(), DigestLength) {}

}  // namespace Crypto
}  // namespace RDP
