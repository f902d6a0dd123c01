/*
 * Does the conversion and formatting work behind both string widths. Each function builds its
 * result in a temporary buffer and then assigns it to out, which takes its own copy. Arguments
 * pointing into out therefore stay readable until the result is complete.
 */
#include "General/PlatformCore/CStringT.h"

#include "General/PlatformCore/CWideFormatBuffer.h"
#include "General/PlatformCore/Win32Compat.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cwctype>

namespace PlatformCore {

void AssignConverted(CSimpleStringT<wchar_t>& out, const char* utf8) {
    const size_t n = TextLength(utf8);
    if (n == 0) {
        out.Empty();
        return;
    }
    // Keeps the byte count computed below within 32 bits.
    if (n >= UINT32_MAX / sizeof(wchar_t) - 1) {
        out.Empty();
        return;
    }
    const unsigned bytes = static_cast<unsigned>((n + 1) * sizeof(wchar_t));
    // Each character takes at least one UTF-8 byte, so n + 1 wide characters always have room for
    // the text and terminator.
    wchar_t* wide = static_cast<wchar_t*>(calloc(n + 1, sizeof(wchar_t)));
    if (!wide) {
        out.Empty();
        return;
    }
    if (!csrtowcsr(wide, utf8, bytes)) wide[0] = 0;
    out = wide;
    free(wide);
}

void AssignConverted(CSimpleStringT<char>& out, const wchar_t* wide) {
    const size_t n = TextLength(wide);
    if (n == 0 || n >= UINT32_MAX / 8) {
        out.Empty();
        return;
    }
    // Start with one byte per character and double twice: four bytes each always suffice.
    size_t room = n + 1;
    char* utf8 = static_cast<char*>(calloc(room, 1));
    // Only E2BIG leads to a larger buffer. For 3 characters the room goes 4, 8, 16, and the worst
    // case needs 13.
    for (int attempt = 1; utf8; ++attempt) {
        if (wcsrtocsr(utf8, wide, static_cast<unsigned>(room))) break;
        if (errno != E2BIG || attempt == 3) {
            utf8[0] = 0;
            break;
        }
        room *= 2;
        char* grown = static_cast<char*>(realloc(utf8, room));
        // A failed realloc leaves the old block allocated, so it is freed here; the null pointer
        // then ends the loop and empties out.
        if (!grown) free(utf8);
        utf8 = grown;
    }
    if (utf8) out = utf8;
    else out.Empty();
    free(utf8);
}

bool FormatText(CSimpleStringT<wchar_t>& out, const wchar_t* format, va_list args) {
    CWideFormatBuffer text;
    if (!text.Format(format, args)) {
        out.Empty();
        return false;
    }
    out = text.Text();
    return true;
}

bool FormatText(CSimpleStringT<char>& out, const char* format, va_list args) {
    if (!format) return false;
    char* text = nullptr;
    va_list copy;
    // Formatting consumes the copy, so the caller's args stay usable.
    va_copy(copy, args);
    const int n = vasprintf(&text, format, copy);
    va_end(copy);
    // After a failure the text pointer is not reliable, so it is neither used nor freed.
    if (n < 0) return false;
    out = text;
    free(text);
    return true;
}

bool IsSpaceChar(wchar_t c) { return iswspace(static_cast<wint_t>(c)) != 0; }
// The cast matters for UTF-8 bytes from 0x80 up: as negative char values they would be invalid
// arguments to isspace.
bool IsSpaceChar(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace PlatformCore
