/*
 * Turns text from one encoding into another unit by unit, reading and writing single bytes so that
 * neither alignment nor the host's byte order matters. UTF-32 is the hub: two functions convert
 * between it and UTF-8, two between it and UCS-2, so going from UTF-8 to UCS-2 takes two calls. A
 * conversion ends at the first zero unit or at the end of the input, and errors leave through one
 * helper that sets errno.
 */
#include "General/PlatformCore/QelConv.h"

#include <cerrno>
#include <cstring>

namespace {

int fail(int code) {
    errno = code;
    return -1;
}

uint32_t loadUnit32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void storeUnit32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

int qelconv_utf8_to_utf32(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes) {
    if ((!in && inBytes) || (!out && outBytes)) return fail(EINVAL);
    // Because the whole output is zeroed, the result is terminated whenever room is left after the
    // last unit; an output filled exactly has no terminator.
    if (outBytes) memset(out, 0, outBytes);
    if (inBytes == 0) return 0;
    if (outBytes < 4) return fail(E2BIG);
    uint32_t i = 0, o = 0;
    for (;;) {
        const uint32_t b = in[i];
        uint32_t need, value;
        // The high half of the lead byte gives the length. E2 82 AC needs 3 bytes: value starts as
        // 2, becomes 0x82, then 0x20AC. Bytes 80 to BF take the default branch and stand for
        // themselves.
        switch (b >> 4) {
            case 0xC: case 0xD: need = 2; value = b & 0x1F; break;
            case 0xE: need = 3; value = b & 0x0F; break;
            case 0xF: need = 4; value = b & 0x0F; break;
            default: need = 1; value = b; break;
        }
        // i is below inBytes here, so the subtraction cannot wrap. A sequence cut off by the end
        // of the input fails, and the units before it stay in out.
        if (need > inBytes - i) return fail(EINVAL);
        for (uint32_t k = 1; k < need; ++k) value = (value << 6) | (in[i + k] & 0x3Fu);
        storeUnit32(out + o, value);
        o += 4;
        i += need;
        // Tested before the room check, so output that is filled exactly by the last unit still
        // succeeds.
        if (value == 0 || i == inBytes) return 0;
        if (outBytes - o < 4) return fail(E2BIG);
    }
}

int qelconv_utf32_to_utf8(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes) {
    // Less than one unit is no input: nothing is written, not even a terminator. One to three
    // spare bytes after the last whole unit are ignored too.
    if (inBytes < 4) return 0;
    if (!in) return fail(EINVAL);
    if (outBytes == 0 || !out) return fail(E2BIG);
    const uint32_t units = inBytes / 4;
    uint32_t o = 0;
    for (uint32_t u = 0; u < units; ++u) {
        // Only the three low bytes carry the value: the top byte is ignored.
        const uint32_t v = loadUnit32(in + 4 * u) & 0xFFFFFFu;
        if (v == 0) {
            out[o] = 0;
            return 0;
        }
        uint32_t n;
        unsigned char lead;
        if (v < 0x80) { n = 1; lead = static_cast<unsigned char>(v); }
        else if (v < 0x800) { n = 2; lead = static_cast<unsigned char>(0xC0 | v >> 6); }
        else if (v < 0x10000) { n = 3; lead = static_cast<unsigned char>(0xE0 | v >> 12); }
        else if (v < 0x110000) { n = 4; lead = static_cast<unsigned char>(0xF0 | v >> 18); }
        else {
            out[o] = 0;
            return fail(EINVAL);
        }
        out[o] = lead;  // room for one byte is always there at this point
        if (n > outBytes - o) return fail(E2BIG);
        // Each step takes the next lower six bits: 0x20AC has n = 3 and lead E2, then shift 6
        // gives 82 and shift 0 gives AC.
        for (uint32_t k = 1; k < n; ++k) out[o + k] = static_cast<unsigned char>(0x80 | ((v >> (6 * (n - 1 - k))) & 0x3F));
        o += n;
        // Keeps out[o] writable at the top of the loop. Even a zero unit that follows needs its
        // one byte.
        if (u + 1 < units && o >= outBytes) return fail(E2BIG);
    }
    return 0;
}

int qelconv_ucs2_to_utf32(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes) {
    // The product is formed in 64 bits, since 2 * 0x80000000 would wrap to 0 in 32 and pass the
    // check.
    if (static_cast<uint64_t>(outBytes) < 2ull * inBytes) return fail(E2BIG);
    if (inBytes == 0) return 0;
    if (!in || !out) return fail(EINVAL);
    memset(out, 0, 2ull * inBytes);
    const uint32_t units = inBytes / 2;
    for (uint32_t u = 0; u < units; ++u) {
        // The two high bytes of each unit are already zero from the memset.
        out[4 * u] = in[2 * u];
        out[4 * u + 1] = in[2 * u + 1];
        if (in[2 * u] == 0 && in[2 * u + 1] == 0) break;
    }
    return 0;
}

int qelconv_utf32_to_ucs2(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes) {
    if (outBytes < inBytes / 2) return fail(E2BIG);
    if (inBytes / 2 == 0) return 0;
    if (!in || !out) return fail(EINVAL);
    memset(out, 0, inBytes / 2);
    const uint32_t units = inBytes / 4;
    for (uint32_t u = 0; u < units; ++u) {
        const unsigned char* p = in + 4 * u;
        // Unlike the UTF-8 writer, the top byte counts here. 0x1F600 has p[2] = 1 and becomes one
        // '?', not a surrogate pair.
        if (p[2] || p[3]) {
            out[2 * u] = '?';
            out[2 * u + 1] = 0;
            continue;
        }
        // The zero unit needs no store, as the output was zeroed before the loop.
        if (p[0] == 0 && p[1] == 0) break;
        out[2 * u] = p[0];
        out[2 * u + 1] = p[1];
    }
    return 0;
}
