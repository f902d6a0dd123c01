/*
 * Converts whole strings between wide text, UTF-8 and UTF-16 bytes, counting a wide character as 4
 * bytes. The two raw-buffer functions hold one cell back from the converter and write the
 * terminating zero there themselves; the CStringT and vector functions size the buffers and call
 * them. The UTF-8 functions instead rely on CStringT's constructors from the other character
 * width, adding or skipping a marker at the front.
 */
#include "General/PlatformCore/TextConversion.h"

#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/QelConv.h"

#include <cstdlib>
#include <cstring>

namespace {
const char kUtf8Prefix[] = "<UTF8>";
const size_t kUtf8PrefixLength = sizeof kUtf8Prefix - 1;
}  // namespace

int utf16towc(wchar_t* out, const char* in, uint32_t outBytes, uint32_t inBytes) {
    if (!out || !in || outBytes == 0 || inBytes == 0) return 0;
    if (outBytes < 4) return 0;
    if (outBytes == 4) {
        out[0] = 0;
        return 0;
    }
    if (qelconv_ucs2_to_utf32(reinterpret_cast<const unsigned char*>(in), inBytes,
                              reinterpret_cast<unsigned char*>(out), outBytes - 4) != 0)
        return 0;
    out[inBytes / 2] = 0;  // the kept unit: the result is terminated whatever the buffer held
    return 1;
}

int wctoutf16(char* out, const wchar_t* text, uint32_t outBytes) {
    if (!out || !text || outBytes < 2) return 0;
    const size_t n = PlatformCore::TextLength(text);
    // Empty text still leaves a terminated buffer but returns 0, the same as a failure, so callers
    // that accept empty text must test for it first.
    if (n == 0 || outBytes == 2) {
        out[0] = out[1] = 0;
        return 0;
    }
    if (n > UINT32_MAX / 4) return 0;
    if (qelconv_utf32_to_ucs2(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(n * 4),
                              reinterpret_cast<unsigned char*>(out), outBytes - 2) != 0)
        return 0;
    out[2 * n] = out[2 * n + 1] = 0;  // the kept unit
    return 2;
}

CStringT<wchar_t, char> ConvertUTF16ToString(const void* utf16, int byteLength) {
    CStringT<wchar_t, char> result;
    if (!utf16) return result;
    const unsigned char* bytes = static_cast<const unsigned char*>(utf16);
    size_t n;
    if (byteLength == -1) {
        n = 0;
        while (bytes[2 * n] || bytes[2 * n + 1]) ++n;  // byte-wise: the text need not be aligned
    } else {
        // The last unit is dropped without being looked at: 6 bytes give n = 2 characters, and 2
        // bytes, a lone terminator, give the empty string.
        if (byteLength < 3 || byteLength % 2 != 0) return result;
        n = static_cast<size_t>(byteLength) / 2 - 1;
    }
    if (n == 0) return result;
    // (n + 1) wide characters must fit the converter's 32-bit byte counts.
    if (n >= (UINT32_MAX / 4) - 1) return result;
    const uint32_t room = static_cast<uint32_t>((n + 1) * 4);
    wchar_t local[256];
    wchar_t* wide = local;
    // The stack buffer serves up to 255 characters plus the terminator; longer text goes to a
    // zeroed heap block that is freed below.
    if (room > sizeof local) {
        wide = static_cast<wchar_t*>(calloc(n + 1, sizeof(wchar_t)));
        if (!wide) return result;
    } else {
        memset(local, 0, sizeof local);
    }
    if (utf16towc(wide, static_cast<const char*>(utf16), room, static_cast<uint32_t>(n * 2))) result = wide;
    if (wide != local) free(wide);
    return result;
}

int ConvertStringToUTF16(const CStringT<wchar_t, char>& text, std::vector<unsigned char>* out) {
    if (!out) return 0;
    out->assign(2 * static_cast<size_t>(text.GetLength() + 1), 0);
    // Empty text succeeds here with the two zero bytes already in the vector; wctoutf16 would
    // report it as 0.
    if (text.IsEmpty()) return 1;
    if (wctoutf16(reinterpret_cast<char*>(out->data()), text.GetString(), static_cast<uint32_t>(out->size())) != 0)
        return 1;
    out->clear();
    Trace(L"Failed to convert string to UTF-16 [%s]\n", text.GetString());
    return 0;
}

CStringT<char, wchar_t> ConvertStringToUTF8(const wchar_t* text, int withPrefix) {
    CStringT<char, wchar_t> utf8(text);
    if (!withPrefix) return utf8;
    CStringT<char, wchar_t> prefixed(kUtf8Prefix);
    prefixed += utf8;
    return prefixed;
}

CStringT<wchar_t, char> ConvertUTF8ToString(const char* text, int stripPrefix) {
    if (!text) return CStringT<wchar_t, char>();
    if (stripPrefix && strncmp(text, kUtf8Prefix, kUtf8PrefixLength) == 0) text += kUtf8PrefixLength;
    return CStringT<wchar_t, char>(text);
}

bool IsAnsiCompatibleW(const wchar_t* text) {
    if (!text) return true;
    // The text goes to UTF-8 and back, and any character changed or lost on the way makes the
    // comparison fail.
    const CStringT<char, wchar_t> narrow(text);
    const CStringT<wchar_t, char> back(narrow.GetString());
    return back == text;
}
