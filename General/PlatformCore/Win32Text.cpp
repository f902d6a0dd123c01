// Wide/narrow conversions, numbers, copies and path parts of the Win32 layer.
#include "General/PlatformCore/CStringT.h"
#include "General/PlatformCore/CUtf8Path.h"
#include "General/PlatformCore/QelConv.h"
#include "General/PlatformCore/Win32Compat.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>

// The result is a status, not a length: 2 for converted text, 0 for failure or empty text. Only a
// call with outBytes 0 returns a size, in wide units and with the terminator. For the 6 bytes of
// "héllo" that is 7, so the buffer takes 28 bytes, of which 24 go to the converter.
unsigned csrtowcsr(wchar_t* out, const char* utf8, unsigned outBytes) {
    if (!utf8) return 0;
    const size_t bytes = strlen(utf8);
    if (outBytes == 0) return static_cast<unsigned>(bytes + 1);
    // outBytes counts bytes while out holds 4-byte units, so a size that is no multiple of 4 is
    // refused.
    if (!out || outBytes % 4 != 0) return 0;
    if (bytes == 0 || outBytes == 4) {
        out[0] = 0;
        return 0;
    }
    memset(out, 0, outBytes);
    if (bytes > UINT32_MAX) return 0;
    // The last unit is kept for the terminator.
    return qelconv_utf8_to_utf32(reinterpret_cast<const unsigned char*>(utf8), static_cast<uint32_t>(bytes),
                                 reinterpret_cast<unsigned char*>(out), outBytes - 4) == 0
               ? 2
               : 0;
}

// Returns 2 for converted text and 0 otherwise. Empty input also gives 0 and leaves out untouched,
// so look at the result before reading the buffer.
unsigned wcsrtocsr(char* out, const wchar_t* wide, unsigned outBytes) {
    if (!out || !wide || outBytes == 0) return 0;
    const size_t units = PlatformCore::wcslen(wide);
    if (units == 0 || outBytes == 1) return 0;
    memset(out, 0, outBytes);
    // Keeps units * 4 within the 32-bit length that the converter takes.
    if (units > UINT32_MAX / 4) return 0;
    // The last byte is kept for the terminator.
    return qelconv_utf32_to_utf8(reinterpret_cast<const unsigned char*>(wide), static_cast<uint32_t>(units * 4),
                                 reinterpret_cast<unsigned char*>(out), outBytes - 1) == 0
               ? 2
               : 0;
}

// bytes includes the terminator. A null or empty path is as invalid as one that fails to convert,
// so the file calls built on this class refuse an empty name before any system call.
CUtf8Path::CUtf8Path(const wchar_t* path, unsigned bytes) {
    if (bytes > QEL_MAX_PATH_BYTES) bytes = QEL_MAX_PATH_BYTES;
    memset(m_text, 0, sizeof m_text);
    m_valid = path && *path && wcsrtocsr(m_text, path, bytes) != 0;
    // A failed conversion may have left part of the text behind; clearing the first unit keeps a
    // cut path from being used.
    if (!m_valid) m_text[0] = 0;
}

namespace PlatformCore {

size_t wcslen(const wchar_t* text) { return TextLength(text); }

int iswdigit(wchar_t c) { return ::iswdigit(static_cast<wint_t>(c)) ? 1 : 0; }

}  // namespace PlatformCore

namespace {

// A whole decimal number from a wide text of at most 32 UTF-8 bytes.
template <typename T, T (*Parse)(const char*, char**, int)>
bool parseDecimal(const wchar_t* text, T& value) {
    value = 0;
    if (!text || !*text) return false;
    // 32 bytes are ample: the longest 64-bit value, -9223372036854775808, has 20 characters.
    CUtf8Path utf8(text, 33);
    if (!utf8.valid()) return false;
    char* end = nullptr;
    // strtol and strtoll set errno on overflow but do not clear it on success, so an old ERANGE
    // would reject a good number.
    errno = 0;
    const T v = Parse(utf8.c_str(), &end, 10);
    // The whole text must be used up: "12" gives 12, while "12a" fails because end stops at the
    // "a". Leading white space passes, as the parser skips it.
    if (errno == ERANGE || end == utf8.c_str() || *end != 0) return false;
    value = v;
    return true;
}

}  // namespace

// Bad text gives 0, the same as the text "0"; a caller that must tell them apart has to check the
// text itself.
long _wtol(const wchar_t* text) {
    long v;
    return parseDecimal<long, strtol>(text, v) ? v : 0;
}

int _wtoi(const wchar_t* text) {
    const long v = _wtol(text);
    // A value outside int gives 0 instead of wrapping: "3000000000" returns 0.
    return (v < INT_MIN || v > INT_MAX) ? 0 : static_cast<int>(v);
}

long long _wtoi64(const wchar_t* text) {
    long long v;
    return parseDecimal<long long, strtoll>(text, v) ? v : 0;
}

int _i64tow_s(long long value, wchar_t* out, size_t size, int radix) {
    return _sntprintf(out, size, L"%lld", value) > 0 ? 0 : -1;
}

int _ui64tow_s(unsigned long long value, wchar_t* out, size_t size, int radix) {
    return _sntprintf(out, size, L"%llu", value) > 0 ? 0 : -1;
}

int _tcsncpy_s(wchar_t* out, size_t size, const wchar_t* src, size_t count) {
    if (!out || !src || size == 0) return -1;
    memset(out, 0, size * sizeof(wchar_t));
    // Copying stops at count, at the end of src or one unit before the end of out, and the memset
    // above supplies the terminator. Text that does not fit is cut and still returns 0: "hello"
    // into 4 units gives "hel".
    for (size_t i = 0; i < count && i + 1 < size && src[i]; ++i) out[i] = src[i];
    return 0;
}

namespace {

using PlatformCore::TextLength;

// Writes n + 1 units, so callers check n against the buffer limit first.
template <typename C>
void copyText(C* out, const C* text, size_t n) {
    for (size_t i = 0; i < n; ++i) out[i] = text[i];
    out[n] = 0;
}

// "/usr/lib/a.tar.gz" gives dir "/usr/lib", fname "a.tar" and ext "gz", without the separators. A
// part that the path lacks leaves its buffer unwritten, so callers should set the buffers
// beforehand.
template <typename C>
void splitPath(const C* path, C* dir, C* fname, C* ext) {
    const size_t len = TextLength(path);
    if (len == 0) return;
    size_t nameStart = 0;
    for (size_t i = len; i-- > 0;) {
        if (path[i] == C('/')) {
            nameStart = i + 1;
            if (dir) {
                if (i > 0 && i < QEL_SPLIT_DIR_MAX) copyText(dir, path, i);
                else dir[0] = 0;
            }
            break;
        }
    }
    if (nameStart == len) return;
    const C* name = path + nameStart;
    const size_t nameLen = len - nameStart;
    // Without a dot the stem is the whole name. The search runs from the end, so the last dot
    // counts: ".profile" has an empty stem and the extension "profile".
    size_t stem = nameLen;
    for (size_t i = nameLen; i-- > 0;) {
        if (name[i] == C('.')) {
            stem = i;
            break;
        }
    }
    if (fname) {
        if (stem < QEL_SPLIT_NAME_MAX) copyText(fname, name, stem);
        else fname[0] = 0;
    }
    if (ext && stem + 1 < nameLen) {
        const size_t extLen = nameLen - stem - 1;
        if (extLen < QEL_SPLIT_NAME_MAX) copyText(ext, name + stem + 1, extLen);
        else ext[0] = 0;
    }
}

// The length is worked out before anything is written; if it is 0 or too long, out keeps its old
// content. For "/usr/lib", "a.tar" and "gz" it is 8 + 1 + 5 + 2 + 1 = 17. An extension without a
// name is dropped.
template <typename C>
void makePath(C* out, const C* dir, const C* fname, const C* ext) {
    if (!out) return;
    const size_t dirLen = TextLength(dir), nameLen = TextLength(fname), extLen = TextLength(ext);
    size_t need = dirLen;
    if (fname) {
        need += (dirLen ? 1 : 0) + nameLen;
        if (ext) need += extLen + 1;
    }
    if (need == 0 || need >= QEL_SPLIT_DIR_MAX) return;
    size_t o = 0;
    for (size_t i = 0; i < dirLen; ++i) out[o++] = dir[i];
    if (nameLen) {
        if (dirLen) out[o++] = C('/');
        for (size_t i = 0; i < nameLen; ++i) out[o++] = fname[i];
        if (extLen) {
            out[o++] = C('.');
            for (size_t i = 0; i < extLen; ++i) out[o++] = ext[i];
        }
    }
    out[o] = 0;
}

}  // namespace

// The second argument, the drive in the Win32 call, is neither read nor written.
void _splitpath(const char* path, char*, char* dir, char* fname, char* ext) { splitPath(path, dir, fname, ext); }

void _wsplitpath(const wchar_t* path, wchar_t*, wchar_t* dir, wchar_t* fname, wchar_t* ext) {
    splitPath(path, dir, fname, ext);
}

void _makepath(char* out, const char*, const char* dir, const char* fname, const char* ext) {
    makePath(out, dir, fname, ext);
}

void _wmakepath(wchar_t* out, const wchar_t*, const wchar_t* dir, const wchar_t* fname, const wchar_t* ext) {
    makePath(out, dir, fname, ext);
}
