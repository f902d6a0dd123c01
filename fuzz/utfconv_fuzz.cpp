// The UTF-8 / UTF-16 / UTF-32 converters and the conversions built on them, over arbitrary bytes
// and every room size: no read or write outside the given buffers, terminated results.
#include "General/PlatformCore/CStringT.h"
#include "General/PlatformCore/QelConv.h"
#include "General/PlatformCore/Win32Compat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned which = data[0] & 3;
    const uint32_t room = data[1];  // exact-size buffers let the sanitizer see any overrun
    const unsigned char* in = data + 2;
    const uint32_t inBytes = static_cast<uint32_t>(size - 2);

    std::vector<unsigned char> input(in, in + inBytes);  // its own block, for the same reason
    std::vector<unsigned char> out(room);
    using Conv = int (*)(const unsigned char*, uint32_t, unsigned char*, uint32_t);
    const Conv convs[] = {qelconv_utf8_to_utf32, qelconv_utf32_to_utf8, qelconv_ucs2_to_utf32, qelconv_utf32_to_ucs2};
    convs[which](input.data(), inBytes, out.data(), room);

    // The same bytes as a terminated narrow text through the wide/narrow round trip and %S.
    std::vector<char> text(in, in + inBytes);
    text.push_back(0);
    CStringW wide(text.data());
    CStringA back(wide.GetString());
    if (strlen(back.GetString()) != static_cast<size_t>(back.GetLength())) abort();

    std::vector<wchar_t> formatted(room + 1);
    _sntprintf(formatted.data(), formatted.size(), L"%.*S|%-9S", static_cast<int>(room % 7), text.data(), text.data());
    if (wcsnlen(formatted.data(), formatted.size()) == formatted.size()) abort();

    // Arbitrary 32-bit units, terminated, into a narrow text.
    std::vector<wchar_t> units(inBytes / 4 + 1, 0);
    memcpy(units.data(), in, (inBytes / 4) * 4);
    std::vector<char> narrow(room + 1);
    wcsrtocsr(narrow.data(), units.data(), static_cast<unsigned>(narrow.size()));
    if (narrow[room] != 0) abort();
    return 0;
}
