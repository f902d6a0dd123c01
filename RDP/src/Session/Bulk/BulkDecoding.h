#pragma once
// What the bulk decoders share: exact forward copies inside the history, unaligned words, RDP 6.0's
// copy-offset cache, the trace of a refused payload. Internal to Session/Bulk.
#include <cstdint>
#include <cstring>

#include "PAL/RdpTrace.h"

namespace RDP {
namespace BulkDecoding {

inline bool Fail(const char* what) {
    RdpTrace::print(1, "Bulk decompression failed: %s", what);
    return false;
}

// Unaligned words in the machine's order, copied through a packed record: the compiler then keeps
// the word in a register (through a plain one it goes by way of the stack on MIPS).
struct UnalignedWord {
    uint32_t v;
} __attribute__((packed));
inline uint32_t LoadWord(const unsigned char* p) {
    UnalignedWord u;
    std::memcpy(&u, p, sizeof u);
    return u.v;
}
inline void StoreWord(unsigned char* p, uint32_t v) {
    UnalignedWord u;
    u.v = v;
    std::memcpy(p, &u, sizeof u);
}

// Two words, from the start and from the end of the range (they may overlap): an exact copy of
// sizeof(W) to 2 * sizeof(W) bytes.
template <typename W>
inline void CopyWordPair(unsigned char* d, const unsigned char* s, uint32_t len) {
    W a, b;
    std::memcpy(&a, s, sizeof a);
    std::memcpy(&b, s + len - sizeof b, sizeof b);
    std::memcpy(d, &a, sizeof a);
    std::memcpy(d + len - sizeof b, &b, sizeof b);
}

// Copies that cannot overlap: s + len <= d.
inline void CopyDisjoint(unsigned char* d, const unsigned char* s, uint32_t len) {
    if (len > 16) {
        std::memcpy(d, s, len);
    } else if (len >= 8) {
        CopyWordPair<uint64_t>(d, s, len);
    } else if (len >= 4) {
        CopyWordPair<uint32_t>(d, s, len);
    } else if (len >= 2) {
        CopyWordPair<uint16_t>(d, s, len);
    } else if (len == 1) {
        d[0] = s[0];
    }
}

// A source `dist` bytes behind the destination with dist < len: byte by byte the copy repeats the
// last dist bytes. Any multiple of dist is the same period, so the period is widened to at least 8
// and the copy proceeds in 8-byte steps whose sources are always complete. Never writes past d+len.
inline void CopyRepeating(unsigned char* d, uint32_t dist, uint32_t len) {
    if (dist == 1) {
        std::memset(d, d[-1], len);
        return;
    }
    unsigned char* const e = d + len;
    if (dist < 8) {
        uint32_t period = dist;
        while (period < 8) period += dist;
        // Byte-wise until `period` bytes of the pattern exist behind the cursor.
        unsigned char* const head = d + (period - dist < len ? period - dist : len);
        while (d < head) {
            *d = *(d - dist);
            ++d;
        }
        dist = period;
    }
    while (e - d >= 8) {
        std::memcpy(d, d - dist, 8);
        d += 8;
    }
    while (d < e) {
        *d = *(d - dist);
        ++d;
    }
}

// Copies len bytes inside the history from src to dst as a byte-by-byte forward copy would.
inline void CopyForward(unsigned char* history, uint32_t dst, uint32_t src, uint32_t len) {
    if (src > dst) {
        std::memmove(history + dst, history + src, len);  // reads stay ahead of writes
    } else if (dst - src >= len) {
        CopyDisjoint(history + dst, history + src, len);
    } else {
        CopyRepeating(history + dst, dst - src, len);
    }
}

// The four most recent copy offsets, entry 0 the most recent.
struct Rdp60Cache {
    uint32_t c0, c1, c2, c3;
    void push(uint32_t offset) {
        c3 = c2;
        c2 = c1;
        c1 = c0;
        c0 = offset;
    }
    // Entry 0 is by far the most used and leaves the cache as it is; the others swap with it.
    uint32_t use(unsigned index) { return __builtin_expect(index == 0, 1) ? c0 : promote(index); }
    // Entry 1, 2 or 3 swapped with entry 0; its offset.
    uint32_t promote(unsigned index) {
        uint32_t offset;
        switch (index) {
            case 1: offset = c1; c1 = c0; break;
            case 2: offset = c2; c2 = c0; break;
            default: offset = c3; c3 = c0; break;
        }
        return c0 = offset;
    }
};

}  // namespace BulkDecoding
}  // namespace RDP
