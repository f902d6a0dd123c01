#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level RC4 calls are deprecated but need no provider
#include "Crypto/CryptoARC4_openssl.h"

#include <openssl/crypto.h>
#include <openssl/rc4.h>

namespace RDP {
namespace Crypto {

namespace {
// RC4 schedules at most 256 key bytes; a zero-length key would make the schedule read past it.
constexpr int kMaxKeyLength = 256;
}  // namespace

ARC4::ARC4() : key_(static_cast<RC4_KEY*>(OPENSSL_zalloc(sizeof(RC4_KEY)))) {}

ARC4::~ARC4() {
    OPENSSL_clear_free(key_, sizeof(RC4_KEY));
}

bool ARC4::SetKey(const unsigned char* key, int len) {
    keyed_ = false;
    if (!key_ || !key || len <= 0 || len > kMaxKeyLength) return false;
    RC4_set_key(key_, len, key);
    keyed_ = true;
    return true;
}

bool ARC4::SetKey(const RdpReader& key, int len) {
    if (len <= 0 || !key.has(static_cast<size_t>(len))) {
        keyed_ = false;
        return false;
    }
    return SetKey(key.p, len);
}

bool ARC4::ProcessString(const RdpReader& in, unsigned len, RdpBuffer& out) {
    if (!keyed_ || !in.has(len) || !out.has(len)) return false;
    if (len) RC4(key_, len, in.p, out.out_ptr());
    return true;
}

bool ARC4::ProcessString(RdpBuffer& buf, unsigned len) {
    return ProcessString(buf, len, buf);
}

bool ARC4::ProcessString(unsigned char* data, unsigned len) {
    if (!keyed_ || (!data && len)) return false;
    if (len) RC4(key_, len, data, data);
    return true;
}

}  // namespace Crypto
}  // namespace RDP
