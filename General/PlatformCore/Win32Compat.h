#pragma once
// Win32-style functions over POSIX for the platform core. wchar_t is 32-bit UTF-32 here; every
// path or name handed to the system is converted to UTF-8 first, into a terminated 4096-byte
// buffer. Where these differ from Win32 (local time, "/" separators, results) the comments say so.
//
// Functions whose Win32 name is also a libc name live in namespace PlatformCore: defined globally
// they would interpose libc in anything that links the platform core statically.
//
// Threads: no shared state; any thread.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct hostent;
struct stat;

// Wide/narrow conversions over the UTF converters.
// csrtowcsr: outBytes 0 is a size query (strlen + 1); otherwise outBytes must be a multiple of 4.
// Returns 2 on success (out terminated), 0 on failure; an empty source or outBytes 4 store an
// empty text and return 0.
unsigned csrtowcsr(wchar_t* out, const char* utf8, unsigned outBytes);
// Returns 2 on success (out terminated), 0 on failure; an empty source writes nothing and returns 0.
unsigned wcsrtocsr(char* out, const wchar_t* wide, unsigned outBytes);

// Path and buffer sizes of the platform core.
constexpr unsigned QEL_MAX_PATH_BYTES = 4096;
constexpr unsigned QEL_SPLIT_DIR_MAX = 260;    // _splitpath dir, _makepath result
constexpr unsigned QEL_SPLIT_NAME_MAX = 256;   // _splitpath fname and ext

constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Files and system: 1 on success, 0 on failure.
int MoveFile(const wchar_t* from, const wchar_t* to);
int DeleteFile(const wchar_t* path);
int CopyFile(const wchar_t* existing, const wchar_t* newName, int failIfExists);
int CreateDirectory(const wchar_t* path, void* attributes);
uint32_t GetFileAttributes(const wchar_t* path);  // follows links
int _wstat(const wchar_t* path, struct stat* st);
FILE* _tfopen(const wchar_t* path, const wchar_t* mode);
// Relative names are taken from the current directory. Returns the characters written, 0 on
// failure or when the result does not fit in `size` characters (out is then empty).
unsigned GetFullPathName(const wchar_t* name, unsigned size, wchar_t* out, wchar_t** filePart);
// Only for a null module: the current directory followed by "/". Returns the directory's length
// in characters (without the "/"), 0 on failure or when it does not fit.
unsigned GetModuleFileName(void* module, wchar_t* out, unsigned size);
int GetComputerName(wchar_t* out, unsigned* sizeInOut);
uint64_t getPhysMemory();
int closesocket(int fd);  // 0, or EBADF
void Sleep(unsigned ms);

namespace PlatformCore {
size_t wcslen(const wchar_t* text);
char* get_current_dir_name();  // 4096-byte malloc block; the caller frees it
uint32_t inet_addr(const wchar_t* text);  // network order; 0 on failure
struct hostent* gethostbyname(const wchar_t* host);
int iswdigit(wchar_t c);
}  // namespace PlatformCore

// Time. GetSystemTime gives LOCAL time (as the platform core always has).
struct _SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
void GetSystemTime(_SYSTEMTIME* out);
uint32_t GetTickCount();  // monotonic milliseconds, wrapping at 2^32
int _tctime_s(wchar_t* out, unsigned size, const time_t* t);  // 0, or -1 when it fails or does not fit

// Numbers and copies.
long _wtol(const wchar_t* text);  // 0 unless the whole text is a decimal number in range
int _wtoi(const wchar_t* text);
long long _wtoi64(const wchar_t* text);
int _i64tow_s(long long value, wchar_t* out, size_t size, int radix);  // always decimal; 0 / -1
int _ui64tow_s(unsigned long long value, wchar_t* out, size_t size, int radix);
int _tcsncpy_s(wchar_t* out, size_t size, const wchar_t* src, size_t count);

// Wide formatting with the Windows conventions: %s and %c take wide arguments, %S and %C narrow
// (UTF-8) ones; h forces narrow, l or w wide. Flags, width, precision, '*' and the usual length
// modifiers (plus I64/I32) work as in printf; %n and positional arguments are refused.
// Returns the characters written, -1 when the text does not fit (out stays terminated) or the
// format is refused. A narrow argument that is not valid UTF-8 prints as the empty text.
int _vsntprintf(wchar_t* out, size_t size, const wchar_t* format, va_list args);
int _sntprintf(wchar_t* out, size_t size, const wchar_t* format, ...);
// Writes the formatted text as UTF-8; returns the characters written, 0 on failure.
int _vftprintf(FILE* stream, const wchar_t* format, va_list args);
int _ftprintf(FILE* stream, const wchar_t* format, ...);

// Path parts with "/" separators. drive is never written; see the .cpp for the exact rules.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext);
void _makepath(char* out, const char* drive, const char* dir, const char* fname, const char* ext);
void _wmakepath(wchar_t* out, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname, const wchar_t* ext);
