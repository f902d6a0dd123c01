#pragma once
// Text conversions of the engine: UTF-8 <-> UTF-16LE, the upper-case table NTLM hashes user names
// with, and UTF-16 -> Windows-1252.
//
// The UTF-8/UTF-16 converters never fail: an ill-formed UTF-8 sequence (each maximal ill-formed
// subpart, as the Unicode standard recommends) and an unpaired surrogate each become U+FFFD. They
// measure and write in one pass: the result is always the size the whole input needs, while only
// what fits in the destination is written, so a call with no destination measures.
//
// UTF-16LE is handled as bytes (two per unit, low byte first), never through cast pointers, so a
// source may sit at any offset of a PDU.
//
// Threads: pure functions, any thread.
#include <cstddef>
#include <cstdint>

namespace RDP {

// Decodes one code point from UTF-8 at p (p < end) and moves p past it; U+FFFD for an ill-formed
// subpart, of which it consumes at least one byte.
uint32_t Utf8DecodeOne(const unsigned char*& p, const unsigned char* end);

// UTF-8 bytes [src, src + len) -> UTF-16LE. Returns the units the input needs; writes at most
// dstUnits units (2 bytes each) to dst. No terminator is written.
size_t Utf8ToUtf16LE(const unsigned char* src, size_t len, unsigned char* dst, size_t dstUnits);

// UTF-16LE units [src, src + 2 * units) -> UTF-8. Returns the bytes the input needs; writes at most
// dstBytes bytes, never a partial sequence. No terminator is written.
size_t Utf16LEToUtf8(const unsigned char* src, size_t units, char* dst, size_t dstBytes);

inline uint16_t Utf16LEUnitAt(const unsigned char* units, size_t index) {
    return static_cast<uint16_t>(units[2 * index] | (units[2 * index + 1] << 8));
}
inline void Utf16LEStoreUnit(unsigned char* units, size_t index, uint16_t unit) {
    units[2 * index] = static_cast<unsigned char>(unit);
    units[2 * index + 1] = static_cast<unsigned char>(unit >> 8);
}

}  // namespace RDP

// Units before the first zero unit (0 for null).
int uc_strlen(const unsigned short* text);

// Converts at most `count` units of src, stopping at a zero unit, to Windows-1252 in dst, which holds
// dstSize bytes and is always NUL-terminated when dstSize > 0 (the text is cut to fit). Units without a
// Windows-1252 byte, U+0080-U+009F included, become '?'. Returns the bytes written before the NUL.
unsigned uc_UTF16LE_to_Windows1252(const unsigned short* src, unsigned count, char* dst, unsigned dstSize);

// The upper-case unit of a fixed table of 665 pairs in 82 runs. NTLM hashes the user name
// upper-cased by it, so it decides which names authenticate: it must stay exactly as it is, older
// than current Unicode (title-case digraphs, final sigma, U+0450 and later letters stay unchanged).
unsigned short uc_toupper(unsigned short unit);
