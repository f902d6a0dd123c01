/*
 * Computes HMAC-MD5 with one MD5 object that serves first the inner and then the outer hash. Init
 * feeds it the key block XORed with 0x36 and keeps the 0x5C variant, Update adds message bytes,
 * and Final hashes the inner digest behind the stored outer key. The started flag ties the calls
 * together.
 */
#include "Crypto/CryptoHMAC_openssl.h"

#include <cstring>

#include <openssl/crypto.h>

namespace RDP {
namespace Crypto {

HMAC::HMAC() {
    std::memset(outerKey_, 0, sizeof outerKey_);
}

HMAC::~HMAC() {
    OPENSSL_cleanse(outerKey_, sizeof outerKey_);
}

bool HMAC::Init(HMAC_HASH, const void* key, int len) {
    // Cleared before the checks, so a refused key cannot leave an earlier MAC open.
    started_ = false;
    if (len < 0 || (!key && len)) return false;
    unsigned char block[kBlock] = {};
    // A 64-byte key is used as it is; a 65-byte key becomes its 16-byte digest followed by 48 zero
    // bytes.
    if (static_cast<unsigned>(len) > kBlock) {
        MD5 keyDigest;
        if (!keyDigest.Update(static_cast<const unsigned char*>(key), static_cast<unsigned>(len)) ||
            !keyDigest.Final(block))
            return false;
    } else if (len) {
        std::memcpy(block, key, static_cast<size_t>(len));
    }
    unsigned char innerKey[kBlock];
    for (unsigned i = 0; i < kBlock; ++i) {
        innerKey[i] = block[i] ^ 0x36;
        outerKey_[i] = block[i] ^ 0x5C;
    }
    started_ = md5_.Init() && md5_.Update(innerKey, kBlock);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(innerKey, sizeof innerKey);
    return started_;
}

bool HMAC::Init(HMAC_HASH hash, const RdpReader& key, int len) {
    if (len < 0 || !key.has(static_cast<size_t>(len))) {
        started_ = false;
        return false;
    }
    return Init(hash, key.p, len);
}

bool HMAC::Update(const unsigned char* data, unsigned len) {
    return started_ && md5_.Update(data, len);
}

bool HMAC::Update(const RdpReader& data, unsigned len) {
    return started_ && md5_.Update(data, len);
}

int HMAC::Final(unsigned char* mac) {
    if (!started_ || !mac) return 0;
    started_ = false;
    unsigned char inner[MacLength];
    // The inner digest must be taken out before Init restarts the same MD5 object for the outer
    // hash.
    bool ok = md5_.Final(inner) && md5_.Init() && md5_.Update(outerKey_, kBlock) && md5_.Update(inner, MacLength) &&
              md5_.Final(mac);
    return ok ? static_cast<int>(MacLength) : 0;
}

int HMAC::Final(RdpBuffer& mac) {
    if (!mac.has(MacLength)) {
        started_ = false;
        return 0;
    }
    return Final(mac.out_ptr());
}

}  // namespace Crypto
}  // namespace RDP
