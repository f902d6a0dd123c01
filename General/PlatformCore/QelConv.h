#pragma once
// Byte-buffer converters between UTF-8 (char text), UTF-32LE (the platform core's 32-bit wchar_t)
// and UCS-2LE (16-bit units). Lengths are in bytes on both sides. Each returns 0, or -1 with errno
// E2BIG (output room too small) or EINVAL (input cannot be converted); output written before a
// failure stays. No byte-order marks, no surrogate pairing.
//
// The UTF-8 decoder is lenient on purpose: continuation bytes are not checked, overlong forms and
// Java's modified UTF-8 (C0 80 for U+0000) pass, stray continuation bytes become units of their own
// value. Peers hand us such text and expect it carried through.
//
// Threads: no shared state.
#include <cstdint>

// Zero-fills all of `out` first; stops after storing a zero unit.
int qelconv_utf8_to_utf32(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes);
// Writes no terminator at the end of the input; a zero unit is written as one zero byte and stops.
int qelconv_utf32_to_utf8(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes);
// Needs 2 * inBytes of room; zero-fills it first.
int qelconv_ucs2_to_utf32(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes);
// Needs inBytes / 2 of room; units above 0xFFFF become '?'.
int qelconv_utf32_to_ucs2(const unsigned char* in, uint32_t inBytes, unsigned char* out, uint32_t outBytes);
