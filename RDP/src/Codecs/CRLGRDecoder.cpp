#include "Codecs/CRLGRDecoder.h"

#include <cstdint>
#include <cstring>

namespace RDP {
namespace Codecs {

namespace {

const int KPMAX = 80;  // upper limit of kp and krp (k, kr at most 10)
const int LSGR = 3;    // k = kp >> LSGR
const int UP_GR = 4;   // after each zero-run escape
const int DN_GR = 6;   // after the value that ends a run
const int UQ_GR = 3;   // after a zero in Golomb-Rice mode (RLGR1; twice that for an RLGR3 pair)
const int DQ_GR = 3;   // after a non-zero in Golomb-Rice mode

inline int clz64(uint64_t v) { return v ? __builtin_clzll(v) : 64; }

inline uint64_t load_be64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline short to16(int64_t v) { return static_cast<short>(static_cast<uint16_t>(v)); }

// Bits most significant first. `acc` holds `avail` valid bits at its top; the bits below them are
// either zero or copies of bytes not yet counted as read. After refill() at least 56 bits are valid
// unless the data has ended. Nothing is ever read at or past `end`.
class BitReader {
public:
    BitReader(const unsigned char* p, const unsigned char* end) : p_(p), end_(end) {}

    void refill() {
        if (end_ - p_ >= 8) {
            acc_ |= load_be64(p_) >> avail_;
            p_ += (63 - avail_) >> 3;
            avail_ |= 56;
        } else {
            while (avail_ < 56 && p_ < end_) {
                acc_ |= static_cast<uint64_t>(*p_++) << (56 - avail_);
                avail_ += 8;
            }
        }
    }

    void consume(int n) {
        acc_ <<= n;
        avail_ -= n;
    }

    // A field of n bits (n <= 56). When the data ends first, the bits that were left form the value
    // on their own (they are not padded with zeros).
    uint64_t bits(int n) {
        if (n == 0) return 0;
        if (avail_ < n) refill();
        if (avail_ >= n) {
            uint64_t v = acc_ >> (64 - n);
            consume(n);
            return v;
        }
        uint64_t v = avail_ ? acc_ >> (64 - avail_) : 0;
        acc_ = 0;
        avail_ = 0;
        return v;
    }

    // One bit; the end of the data reads as 0.
    unsigned bit() {
        if (avail_ == 0) {
            refill();
            if (avail_ == 0) return 0;
        }
        unsigned b = static_cast<unsigned>(acc_ >> 63);
        consume(1);
        return b;
    }

    // Counts 1 bits and consumes the 0 that ends them; the end of the data ends the count as a 0 would.
    uint64_t ones() {
        int c = clz64(~acc_);
        if (c < avail_) {
            consume(c + 1);
            return static_cast<uint64_t>(c);
        }
        uint64_t n = 0;
        for (;;) {
            refill();
            if (avail_ == 0) return n;
            c = clz64(~acc_);
            if (c < avail_) {
                consume(c + 1);
                return n + static_cast<uint64_t>(c);
            }
            n += static_cast<uint64_t>(avail_);
            acc_ = 0;
            avail_ = 0;
        }
    }

    // Leading 0 bits among the valid ones, not consumed (refill first).
    int leadingZeros() const {
        int z = clz64(acc_);
        return z < avail_ ? z : avail_;
    }
    int avail() const { return avail_; }

    // A whole Golomb-Rice code (vk ones, a 0, kr bits) when it is already buffered: the common case.
    bool quickGR(int kr, uint64_t& vk, uint64_t& low) {
        int c = clz64(~acc_);
        if (c + 1 + kr > avail_) return false;
        uint64_t a = acc_ << (c + 1);
        low = (a >> (63 - kr)) >> 1;  // kr may be 0
        acc_ = a << kr;
        avail_ -= c + 1 + kr;
        vk = static_cast<uint64_t>(c);
        return true;
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
    uint64_t acc_ = 0;
    int avail_ = 0;
};

// Golomb-Rice code with the adaptive parameter krp (kr = krp >> LSGR).
inline uint64_t readGR(BitReader& br, int& krp) {
    int kr = krp >> LSGR;
    uint64_t vk, low;
    if (br.avail() < 32) br.refill();
    if (!br.quickGR(kr, vk, low)) {
        vk = br.ones();
        low = br.bits(kr);
    }
    uint64_t m = (vk << kr) | low;
    if (vk == 0) {
        krp = krp > 2 ? krp - 2 : 0;
    } else if (vk > 1) {
        krp = vk >= static_cast<uint64_t>(KPMAX - krp) ? KPMAX : krp + static_cast<int>(vk);
    }
    return m;
}

// The coded form 2 * magnitude - sign back to a value: even c -> c / 2, odd c -> -(c + 1) / 2.
inline int64_t unmap(int64_t c) { return (c & 1) ? -((c + 1) / 2) : c / 2; }

// Clears n values. A plane of the tile's buffer set (4-byte aligned, a multiple of 16 values) goes
// sixteen values a step: on the 32-bit target about a third of what the C library's memset takes.
typedef uint32_t __attribute__((may_alias)) ValuePair;
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))  // else the loop becomes that memset
#endif
void clearValues(short* out, int n) {
    if ((reinterpret_cast<uintptr_t>(out) & 3) || (n & 15)) {
        std::memset(out, 0, static_cast<size_t>(n) * sizeof(short));
        return;
    }
    ValuePair* w = reinterpret_cast<ValuePair*>(out);
    for (ValuePair* end = w + n / 2; w < end; w += 8)
        w[0] = 0, w[1] = 0, w[2] = 0, w[3] = 0, w[4] = 0, w[5] = 0, w[6] = 0, w[7] = 0;
}

template <bool kRlgr3>
int decode(RdpReader& in, short* out, int count) {
    if (count <= 0 || !out) return 0;
    if (count > CRLGRDecoder::kMaxCoefficients) count = CRLGRDecoder::kMaxCoefficients;
    clearValues(out, count);

    const unsigned char* begin = in.p;
    BitReader br(begin, begin + in.remaining());
    int kp = 8, k = 1, krp = 8;
    int terms = count;
    short* o = out;
    int codes = 0;

    while (terms > 0) {
        ++codes;
        if (k) {
            // Run-length mode: each 0 bit is a run of 2^k zeros; a 1 bit (or the end of the data)
            // ends the escapes.
            for (;;) {
                br.refill();
                if (br.avail() == 0) break;
                int z = br.leadingZeros();
                codes += z;
                for (int i = 0; i < z; ++i) {
                    int run = 1 << k;
                    if (terms < run) return codes;
                    o += run;
                    terms -= run;
                    kp += UP_GR;
                    if (kp > KPMAX) kp = KPMAX;
                    k = kp >> LSGR;
                }
                if (z < br.avail()) {
                    br.consume(z + 1);
                    break;
                }
                br.consume(z);
            }
            uint64_t run = br.bits(k);
            if (run > static_cast<uint64_t>(terms)) return codes;
            terms -= static_cast<int>(run);
            if (terms == 0) return codes;
            unsigned sign = br.bit();
            uint64_t mag = readGR(br, krp) + 1;
            int64_t v = static_cast<int64_t>(mag);
            o += run;
            *o++ = to16(sign ? -v : v);
            --terms;
            kp -= DN_GR;
            if (kp <= 0) {
                kp = 0;
                k = 0;
            } else {
                k = kp >> LSGR;
            }
        } else if (!kRlgr3) {
            uint64_t m = readGR(br, krp);
            if (m == 0) {
                ++o;
                kp += UQ_GR;
                if (kp > KPMAX) kp = KPMAX;
            } else {
                *o++ = to16(unmap(static_cast<int64_t>(m)));
                kp -= DQ_GR;
                if (kp < 0) kp = 0;
            }
            --terms;
            k = kp >> LSGR;
        } else {
            // The code carries the sum of two coded values; the first follows in as many bits as the
            // sum has.
            uint64_t m = readGR(br, krp);
            if (m == 0) {
                o += terms >= 2 ? 2 : 1;
                terms -= terms >= 2 ? 2 : 1;
                kp += 2 * UQ_GR;
                if (kp > KPMAX) kp = KPMAX;
            } else {
                ++codes;  // a pair of values: about twice a single value's work
                int n = 64 - clz64(m);
                uint64_t first = br.bits(n);
                int64_t c1 = static_cast<int64_t>(first);
                int64_t c2 = static_cast<int64_t>(m) - c1;
                if (c1 && c2) {
                    kp -= 2 * DQ_GR;
                    if (kp < 0) kp = 0;
                }
                *o++ = to16(unmap(c1));
                --terms;
                if (terms > 0) {
                    *o++ = to16(unmap(c2));
                    --terms;
                }
            }
            k = kp >> LSGR;
        }
    }
    return codes;
}

}  // namespace

int CRLGRDecoder::RLGR1Decode(RdpReader& in, short* out, int count) { return decode<false>(in, out, count); }

int CRLGRDecoder::RLGR3Decode(RdpReader& in, short* out, int count) { return decode<true>(in, out, count); }

}  // namespace Codecs
}  // namespace RDP
