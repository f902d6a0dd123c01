/*
 * Performs the bare RSA public-key operation on OpenSSL big numbers. The public loaders share one
 * private routine that replaces the key, and Encrypt raises its input to the exponent modulo the
 * modulus. The object owns both numbers; they and the byte count are set together and cleared
 * together, so a non-null modulus means a complete key.
 */
#include "Crypto/CryptoRSA_openssl.h"

#include <openssl/bn.h>

namespace RDP {
namespace Crypto {

RSA::RSA() = default;

RSA::~RSA() {
    Clear();
}

void RSA::Clear() {
    BN_free(modulus_);
    BN_free(exponent_);
    modulus_ = nullptr;
    exponent_ = nullptr;
    modulusBytes_ = 0;
}

bool RSA::Initialize(const unsigned char* modulus, unsigned modulusLen, const unsigned char* exponent,
                     unsigned exponentLen, bool littleEndian) {
    // The old key goes before the arguments are checked, so a refused load leaves no key rather
    // than the previous one.
    Clear();
    if (!modulus || !exponent || modulusLen == 0 || exponentLen == 0 || modulusLen > MaxModulusBytes ||
        exponentLen > MaxModulusBytes)
        return false;
    // Only the byte order differs: bytes 01 02 load as 513 little-endian and as 258 big-endian.
    auto load = littleEndian ? BN_lebin2bn : BN_bin2bn;
    BIGNUM* n = load(modulus, static_cast<int>(modulusLen), nullptr);
    BIGNUM* e = load(exponent, static_cast<int>(exponentLen), nullptr);
    if (!n || !e || BN_is_zero(n)) {
        // BN_free accepts null, so this releases whichever of the two conversions succeeded.
        BN_free(n);
        BN_free(e);
        return false;
    }
    modulus_ = n;
    exponent_ = e;
    modulusBytes_ = modulusLen;
    return true;
}

bool RSA::InitializeBE(const unsigned char* modulus, unsigned modulusLen, const unsigned char* exponent,
                       unsigned exponentLen) {
    return Initialize(modulus, modulusLen, exponent, exponentLen, false);
}

bool RSA::InitializeBE(const RdpReader& modulus, const RdpReader& exponent) {
    return Initialize(modulus.p, static_cast<unsigned>(modulus.remaining()), exponent.p,
                      static_cast<unsigned>(exponent.remaining()), false);
}

bool RSA::InitializeLE(const unsigned char* modulus, unsigned modulusLen, const unsigned char* exponent,
                       unsigned exponentLen) {
    return Initialize(modulus, modulusLen, exponent, exponentLen, true);
}

unsigned RSA::GetModulusSize() const {
    // Leading zero bytes do not count: a modulus loaded as 00 C1 gives 1 here, while modulusBytes_
    // is 2.
    return modulus_ ? static_cast<unsigned>(BN_num_bytes(modulus_)) : 0;
}

bool RSA::Encrypt(unsigned char* out, const unsigned char* in, unsigned len) const {
    if (!modulus_ || !out || (!in && len) || len > MaxModulusBytes) return false;
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* m = BN_bin2bn(in, static_cast<int>(len), nullptr);
    BIGNUM* r = BN_new();
    // A failed exponentiation must not leave anything in out that could be sent.
    bool ok = ctx && m && r && BN_cmp(m, modulus_) < 0 && BN_mod_exp(r, m, exponent_, modulus_, ctx) == 1 &&
              BN_bn2binpad(r, out, static_cast<int>(modulusBytes_)) == static_cast<int>(modulusBytes_);
    BN_free(r);
    // This number holds the plaintext, so it is wiped as it is freed.
    BN_clear_free(m);
    BN_CTX_free(ctx);
    return ok;
}

bool RSA::Encrypt(RdpBuffer& out, const unsigned char* in, unsigned len) const {
    return modulusBytes_ && out.has(modulusBytes_) && Encrypt(out.out_ptr(), in, len);
}

}  // namespace Crypto
}  // namespace RDP
