/*
 * Encodes 16-bit values as an RLGR bit stream and packs bit strings into bytes. The encoder
 * switches on k: non-zero codes a run of zeros and the value ending it, zero codes one value
 * (RLGR1) or a pair (RLGR3). kp and krp adapt after each code in eighths of a bit, so a decoder
 * must repeat the same updates in the same order.
 */
#include "Codecs/RlgrTestEncoder.h"

namespace rfxtest {

namespace {

class BitWriter {
public:
    void put(uint32_t value, int nbits) {
        for (int i = nbits - 1; i >= 0; --i) {
            if (used_ == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> used_);
            used_ = (used_ + 1) & 7;
        }
    }
    void ones(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) put(1, 1);
    }
    std::vector<uint8_t> bytes_;

private:
    int used_ = 0;
};

int clampParam(int v) { return v < 0 ? 0 : (v > 80 ? 80 : v); }

// With krp 8 and val 5, kr is 1 and vk 2: it writes 110, then the low bit 1, and krp becomes 10.
void codeGR(BitWriter& w, int& krp, uint32_t val) {
    int kr = krp >> 3;
    uint32_t vk = val >> kr;
    w.ones(vk);
    w.put(0, 1);
    if (kr) w.put(val & ((1u << kr) - 1), kr);
    if (vk == 0)
        krp = clampParam(krp - 2);
    else if (vk > 1)
        krp = clampParam(krp + static_cast<int>(vk));
}

// Interleaves the signs: 0, -1, 1, -2 become 0, 1, 2, 3.
uint32_t twoMs(int v) { return v < 0 ? static_cast<uint32_t>(-2 * v - 1) : static_cast<uint32_t>(2 * v); }

int bitLength(uint32_t v) {
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

std::vector<uint8_t> RlgrEncode(const short* in, int count, bool rlgr3) {
    BitWriter w;
    int k = 1, kp = 8, krp = 8;
    int i = 0;
    while (i < count) {
        if (k) {
            int zeros = 0;
            while (i < count && in[i] == 0) {
                ++zeros;
                ++i;
            }
            // Five zeros from kp 8 write 0 and 0, leaving one zero and k at 2; the tail is then 1
            // and 01.
            while (zeros >= (1 << k)) {
                w.put(0, 1);
                zeros -= 1 << k;
                kp = clampParam(kp + 4);
                k = kp >> 3;
            }
            w.put(1, 1);
            w.put(static_cast<uint32_t>(zeros), k);
            // Input ending in zeros has no value to close the run.
            if (i >= count) break;
            int v = in[i++];
            w.put(v < 0 ? 1 : 0, 1);
            codeGR(w, krp, static_cast<uint32_t>(v < 0 ? -v : v) - 1);
            kp = clampParam(kp - 6);
            k = kp >> 3;
        } else if (!rlgr3) {
            uint32_t m = twoMs(in[i++]);
            codeGR(w, krp, m);
            kp = clampParam(m ? kp - 3 : kp + 3);
            k = kp >> 3;
        } else {
            uint32_t m1 = twoMs(in[i++]);
            uint32_t m2 = i < count ? twoMs(in[i++]) : 0;
            codeGR(w, krp, m1 + m2);
            // m1 never exceeds the sum, so this width holds it, and m2 follows by subtraction.
            w.put(m1, bitLength(m1 + m2));
            if (m1 && m2)
                kp = clampParam(kp - 6);
            else if (!m1 && !m2)
                kp = clampParam(kp + 6);
            k = kp >> 3;
        }
    }
    return w.bytes_;
}

std::vector<uint8_t> BitString(const char* bits) {
    BitWriter w;
    for (const char* c = bits; *c; ++c) {
        if (*c == '0' || *c == '1') w.put(static_cast<uint32_t>(*c - '0'), 1);
    }
    return w.bytes_;
}

}  // namespace rfxtest
