#pragma once
// The raw RSA public-key operation (no padding scheme), used to encrypt the client random of the
// standard-security exchange. Keys come as big-endian (X.509) or little-endian (proprietary
// certificate) bytes.
//
// Threads: one thread at a time.
#include "Utils/RdpBuffer.h"

struct bignum_st;

namespace RDP {
namespace Crypto {

class RSA {
public:
    // 16384-bit keys; nothing larger is loaded.
    static constexpr unsigned MaxModulusBytes = 2048;

    RSA();
    virtual ~RSA();
    RSA(const RSA&) = delete;
    RSA& operator=(const RSA&) = delete;

    // Loads both numbers. The modulus length given (leading zero bytes included) becomes the
    // byte count of every Encrypt output. Empty or oversized values and a zero modulus are refused
    // and leave the object without a key.
    bool InitializeBE(const unsigned char* modulus, unsigned modulusLen, const unsigned char* exponent,
                      unsigned exponentLen);
    // Each value is [p, end) of its cursor.
    bool InitializeBE(const RdpReader& modulus, const RdpReader& exponent);
    bool InitializeLE(const unsigned char* modulus, unsigned modulusLen, const unsigned char* exponent,
                      unsigned exponentLen);

    // Significant bytes of the modulus, (bits + 7) / 8; 0 without a key.
    unsigned GetModulusSize() const;
    // Bytes every Encrypt writes (the modulus length as loaded); 0 without a key.
    unsigned GetModulusByteCount() const { return modulusBytes_; }
    const bignum_st* GetModulus() const { return modulus_; }
    const bignum_st* GetExponent() const { return exponent_; }

    // out = in ^ exponent mod modulus, in read as a big-endian number of len bytes; out receives
    // exactly GetModulusByteCount() bytes, big-endian, right-aligned behind zero bytes. Fails, writing
    // nothing, without a key, when in is not below the modulus, or when the arithmetic fails.
    bool Encrypt(unsigned char* out, const unsigned char* in, unsigned len) const;
    // The same into the cursor's p (not advanced), which must have room for the result.
    bool Encrypt(RdpBuffer& out, const unsigned char* in, unsigned len) const;

private:
    bool Initialize(const unsigned char* modulus, unsigned modulusLen, const unsigned char* exponent,
                    unsigned exponentLen, bool littleEndian);
    void Clear();

    bignum_st* modulus_ = nullptr;
    bignum_st* exponent_ = nullptr;
    unsigned modulusBytes_ = 0;
};

}  // namespace Crypto
}  // namespace RDP
