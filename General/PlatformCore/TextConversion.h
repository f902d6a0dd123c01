#pragma once
// Whole-string conversions between the platform core's wide text (UTF-32), UTF-8 narrow text and
// UTF-16LE byte buffers. Failures give 0 / false or the empty string.
//
// Threads: no shared state.
#include "General/PlatformCore/CStringT.h"

#include <cstdint>
#include <vector>

// UCS-2LE bytes into wide text, the last 4 bytes of the room kept for the terminator: 1 / 0.
int utf16towc(wchar_t* out, const char* in, uint32_t outBytes, uint32_t inBytes);
// Wide text into UCS-2LE, the last unit of the room kept for the terminator: 2 / 0.
int wctoutf16(char* out, const wchar_t* text, uint32_t outBytes);
// byteLength -1: the text ends at a zero unit. Otherwise the last unit of the given length stands
// for the terminator, so it must be at least 3 and even.
CStringT<wchar_t, char> ConvertUTF16ToString(const void* utf16, int byteLength);
// The UTF-16LE units and a zero unit; 1 / 0 (the vector emptied on failure).
int ConvertStringToUTF16(const CStringT<wchar_t, char>& text, std::vector<unsigned char>* out);
CStringT<char, wchar_t> ConvertStringToUTF8(const wchar_t* text, int withPrefix);  // prefix "<UTF8>"
CStringT<wchar_t, char> ConvertUTF8ToString(const char* text, int stripPrefix);
// False when the text does not survive the trip through UTF-8.
bool IsAnsiCompatibleW(const wchar_t* text);
