/*
 * Converts text between UTF-8, UTF-16LE and Windows-1252. The two UTF converters walk their whole
 * input and add up the size of the result while writing only what fits, so a caller can measure
 * with a null destination, reserve, and call again. Utf8ToUtf16LE takes its code points from
 * Utf8DecodeOne, while Utf16LEToUtf8 pairs surrogates itself. Neither adds a terminator, unlike
 * uc_UTF16LE_to_Windows1252, which cuts the text to leave room for one.
 */
#include "Utils/RdpUnicode.h"

namespace RDP {

namespace {
constexpr uint32_t kReplacement = 0xFFFD;
}

uint32_t Utf8DecodeOne(const unsigned char*& p, const unsigned char* end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) return lead;

    int trail;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first trail byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return kReplacement;  // stray trail byte, C0/C1 or F5-FF
    }
    for (int i = 0; i < trail; ++i) {
        // E2 82 41 gives U+FFFD for the first two bytes and leaves p on 41, which the next call
        // decodes as 'A'. Testing p against end first keeps a sequence cut off by the end of the
        // input from reading past it.
        if (p >= end || *p < lo || *p > hi) return kReplacement;  // the offending byte starts anew
        cp = (cp << 6) | (*p++ & 0x3F);
        // Only the first trail byte can have a narrowed range; the others take 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return cp;
}

size_t Utf8ToUtf16LE(const unsigned char* src, size_t len, unsigned char* dst, size_t dstUnits) {
    const unsigned char* p = src;
    const unsigned char* end = src + len;
    size_t units = 0;
    auto put = [&](uint16_t u) {
        if (dst && units < dstUnits) Utf16LEStoreUnit(dst, units, u);
        ++units;
    };
    while (p < end) {
        uint32_t cp = Utf8DecodeOne(p, end);
        if (cp >= 0x10000) {
            // Once a pair does not fit, dst is cleared, so a later single unit cannot be written
            // after the gap; the count goes on.
            if (dst && units + 2 > dstUnits) {  // never half a pair
                units += 2;
                dst = nullptr;
                continue;
            }
            // U+1F600 leaves 0xF600 here: its top ten bits, 0x3D, give D83D and its low ten bits,
            // 0x200, give DE00.
            cp -= 0x10000;
            put(static_cast<uint16_t>(0xD800 | (cp >> 10)));
            put(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            put(static_cast<uint16_t>(cp));
        }
    }
    return units;
}

size_t Utf16LEToUtf8(const unsigned char* src, size_t units, char* dst, size_t dstBytes) {
    size_t out = 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = Utf16LEUnitAt(src, i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units) {
            uint32_t next = Utf16LEUnitAt(src, i + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
        }
        // A high surrogate with no low one after it, and a low one met alone, still have their own
        // value here; as U+FFFD each takes three bytes, EF BF BD.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;  // unpaired

        unsigned char seq[4];
        size_t n;
        if (cp < 0x80) {
            seq[0] = static_cast<unsigned char>(cp);
            n = 1;
        } else if (cp < 0x800) {
            seq[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            seq[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 2;
        } else if (cp < 0x10000) {
            seq[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            seq[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 3;
        } else {
            seq[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            seq[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            seq[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            n = 4;
        }
        if (dst) {
            if (out + n <= dstBytes) {
                for (size_t k = 0; k < n; ++k) dst[out + k] = static_cast<char>(seq[k]);
            } else {
                // With 2 bytes left, a 3-byte sequence ends the writing, so a 1-byte one after it
                // cannot fill the gap.
                dst = nullptr;  // stop writing; keep measuring
            }
        }
        out += n;
    }
    return out;
}

}  // namespace RDP

int uc_strlen(const unsigned short* text) {
    if (!text) return 0;
    int n = 0;
    while (text[n]) ++n;
    return n;
}

namespace {

// Windows-1252 bytes 0x80-0x9F; 0 where the code page leaves the byte undefined.
constexpr unsigned short kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       //
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char ToWindows1252(unsigned short unit) {
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
    for (unsigned i = 0; i < 32; ++i) {
        if (kCp1252High[i] && kCp1252High[i] == unit) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

unsigned uc_UTF16LE_to_Windows1252(const unsigned short* src, unsigned count, char* dst, unsigned dstSize) {
    if (!dst || dstSize == 0) return 0;
    unsigned n = 0;
    if (src) {
        // One byte is kept for the NUL: a dstSize of 4 takes at most 3 characters.
        for (unsigned i = 0; i < count && src[i] && n + 1 < dstSize; ++i) dst[n++] = ToWindows1252(src[i]);
    }
    dst[n] = '\0';
    return n;
}
