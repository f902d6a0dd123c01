// Files, directories, system queries and time of the Win32 layer.
#include "General/PlatformCore/CUtf8Path.h"
#include "General/PlatformCore/Win32Compat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

// rename needs both names on one file system, so a move across mounts returns 0 and the source
// stays where it was.
int MoveFile(const wchar_t* from, const wchar_t* to) {
    CUtf8Path a(from), b(to);
    return a.valid() && b.valid() && rename(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

int DeleteFile(const wchar_t* path) {
    CUtf8Path p(path);
    return p.valid() && unlink(p.c_str()) == 0 ? 1 : 0;
}

namespace {

// write may take less than it was given, so the loop goes on from where it stopped: of 1024 bytes
// with 600 taken, the next call gets the remaining 424. A signal before anything was written is
// retried. A result of 0 counts as failure, since retrying it could loop forever.
bool writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

// Both names are converted before anything is opened, and the source is opened before the target.
// That order keeps an undecodable name or a missing source from creating or emptying the target.
int CopyFile(const wchar_t* existing, const wchar_t* newName, int failIfExists) {
    CUtf8Path to(newName);
    if (!to.valid()) return 0;
    CUtf8Path from(existing);
    if (!from.valid()) return 0;
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    // O_EXCL makes open fail when the target exists, while O_TRUNC empties it. Mode 0600 applies
    // only to a file created here; an existing one keeps its permissions.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0600);
    if (out < 0) {
        close(in);
        return 0;
    }
    char chunk[1024];
    int ok = 1;
    for (;;) {
        const ssize_t r = read(in, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) break;
        if (r < 0 || !writeAll(out, chunk, static_cast<size_t>(r))) {
            ok = 0;
            break;
        }
    }
    close(in);
    // Some file systems report a failed write only at close, so this result decides success as
    // well.
    if (close(out) != 0) ok = 0;
    return ok;
}

int CreateDirectory(const wchar_t* path, void*) {
    CUtf8Path p(path);
    return p.valid() && mkdir(p.c_str(), 0777) == 0 ? 1 : 0;
}

// stat64 follows symbolic links, so a link reports what it points to. Whatever is neither a
// directory nor a regular file, such as a pipe or device, gets the same answer as a missing path.
uint32_t GetFileAttributes(const wchar_t* path) {
    CUtf8Path p(path);
    struct stat64 st;
    if (!p.valid() || stat64(p.c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(st.st_mode)) return FILE_ATTRIBUTE_NORMAL;
    return INVALID_FILE_ATTRIBUTES;
}

int _wstat(const wchar_t* path, struct stat* st) {
    CUtf8Path p(path);
    return p.valid() ? stat(p.c_str(), st) : -1;
}

FILE* _tfopen(const wchar_t* path, const wchar_t* mode) {
    CUtf8Path p(path);
    // The limit of 16 bytes includes the terminator, which leaves 15 for the mode text.
    CUtf8Path m(mode, 16);
    if (!p.valid() || !m.valid()) return nullptr;
    return fopen64(p.c_str(), m.c_str());
}

namespace PlatformCore {

// The caller owns the returned block and releases it with free. A directory path too long for the
// buffer makes getcwd fail, which gives null instead of a cut path.
char* get_current_dir_name() {
    char* buf = static_cast<char*>(calloc(QEL_MAX_PATH_BYTES, 1));
    if (buf && !getcwd(buf, QEL_MAX_PATH_BYTES)) {
        free(buf);
        buf = nullptr;
    }
    return buf;
}

// Empty text and failed conversions give 0, but text that converts and is no address gives
// INADDR_NONE from the library call, so callers have two failure values to tell apart. A good
// address comes back in network byte order.
uint32_t inet_addr(const wchar_t* text) {
    if (!text || !*text) return 0;
    const size_t n = wcslen(text);
    char local[513];
    char* utf8 = local;
    size_t room = sizeof local;
    if (n >= sizeof local) {
        // Worst case four bytes per character; a text that long is no address anyway.
        if (n > (1u << 20)) return 0;
        // 600 characters get 600 * 4 + 1 = 2401 bytes. The limit above also keeps this product
        // well inside the unsigned that wcsrtocsr takes.
        room = n * 4 + 1;
        utf8 = static_cast<char*>(malloc(room));
        if (!utf8) return 0;
    }
    uint32_t addr = 0;
    if (wcsrtocsr(utf8, text, static_cast<unsigned>(room))) addr = ::inet_addr(utf8);
    if (utf8 != local) free(utf8);
    return addr;
}

// The result points to storage that belongs to the C library and that a later lookup may
// overwrite. Copy what is needed and do not free it.
struct hostent* gethostbyname(const wchar_t* host) {
    if (!host || !*host) return nullptr;
    const size_t n = wcslen(host);
    if (n > 1024) return nullptr;
    char utf8[1024 * 4 + 1];
    if (!wcsrtocsr(utf8, host, sizeof utf8)) return nullptr;
    return ::gethostbyname(utf8);
}

}  // namespace PlatformCore

namespace {

// The current directory as wide text (a malloc block), or null when it cannot be read or decoded:
// an undecodable directory must not turn into a different, shorter path.
wchar_t* currentDirectory() {
    char* cwd = PlatformCore::get_current_dir_name();
    if (!cwd) return nullptr;
    // A UTF-8 text never has more characters than bytes, so one wide unit per byte plus the
    // terminator is enough. A 3-byte path "/é" gets 4 units and uses 3 with its terminator.
    const unsigned bytes = (static_cast<unsigned>(strlen(cwd)) + 1) * sizeof(wchar_t);
    wchar_t* wide = static_cast<wchar_t*>(malloc(bytes));
    if (wide && csrtowcsr(wide, cwd, bytes) == 0) {
        free(wide);
        wide = nullptr;
    }
    free(cwd);
    return wide;
}

}  // namespace

// A name with a slash in it is copied as it stands; only a bare name gets the current directory in
// front. With "/home/u" as that directory, "a.txt" becomes "/home/u/a.txt", the result is 13 and
// filePart points at "a.txt" inside out, so it lives only as long as that buffer.
unsigned GetFullPathName(const wchar_t* name, unsigned size, wchar_t* out, wchar_t** filePart) {
    if (filePart) *filePart = nullptr;
    if (!name || !out || size == 0) return 0;
    int n;
    if (wcschr(name, L'/')) {
        n = _sntprintf(out, size, L"%s", name);
    } else {
        wchar_t* cwd = currentDirectory();
        if (!cwd) {
            out[0] = 0;
            return 0;
        }
        n = _sntprintf(out, size, L"%s/%s", cwd, name);
        free(cwd);
    }
    if (n < 0) {
        // A cut path would name another file: report failure, not a truncated success.
        out[0] = 0;
        return 0;
    }
    if (filePart) {
        wchar_t* slash = wcsrchr(out, L'/');
        *filePart = slash ? slash + 1 : nullptr;
    }
    return static_cast<unsigned>(n);
}

unsigned GetModuleFileName(void* module, wchar_t* out, unsigned size) {
    if (module || !out || size == 0) return 0;
    wchar_t* cwd = currentDirectory();
    const int n = cwd ? _sntprintf(out, size, L"%s/", cwd) : -1;
    // free accepts null, so a failed directory lookup needs no branch of its own.
    free(cwd);
    if (n <= 0) {
        out[0] = 0;
        return 0;
    }
    return static_cast<unsigned>(n - 1);
}

int GetComputerName(wchar_t* out, unsigned* sizeInOut) {
    if (!out || !sizeInOut || *sizeInOut == 0) return 0;
    char host[65];
    memset(host, 0, sizeof host);
    // gethostname need not terminate a name it cuts. The last byte is held back from it and stays
    // 0 from the memset.
    if (gethostname(host, sizeof host - 1) != 0) return 0;
    return _sntprintf(out, *sizeInOut, L"%S", host) >= 0 ? 1 : 0;
}

uint64_t getPhysMemory() {
    FILE* f = fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[128];
    uint64_t bytes = 0;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "MemTotal:", 9) == 0) {
            // The kernel gives this figure in units of 1024 bytes. strtoull skips the padding and
            // stops at the unit: "MemTotal:   16384 kB" gives 16384 * 1024 = 16777216. If the line
            // is not found, the result stays 0.
            bytes = strtoull(line + 9, nullptr, 10) * 1024ull;
            break;
        }
    }
    fclose(f);
    return bytes;
}

int closesocket(int fd) {
    if (fd == -1 || close(fd) != 0) return EBADF;
    return 0;
}

void Sleep(unsigned ms) {
    // nanosleep rejects a nanosecond part of a full second or more, hence the split: 1500 ms is 1
    // s and 500000000 ns. After a signal the loop sleeps only for the time left.
    struct timespec want = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    struct timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

void GetSystemTime(_SYSTEMTIME* out) {
    if (!out) return;
    memset(out, 0, sizeof *out);
    const time_t now = time(nullptr);
    struct tm t;
    // On failure the structure stays all zero, which a caller can recognise by month 0, as real
    // months start at 1.
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &t)) return;
    out->wYear = static_cast<uint16_t>(t.tm_year + 1900);
    out->wMonth = static_cast<uint16_t>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<uint16_t>(t.tm_wday);
    out->wDay = static_cast<uint16_t>(t.tm_mday);
    out->wHour = static_cast<uint16_t>(t.tm_hour);
    out->wMinute = static_cast<uint16_t>(t.tm_min);
    out->wSecond = static_cast<uint16_t>(t.tm_sec);
}

// The count wraps after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the right
// interval across one wrap: 0x00000100 - 0xFFFFFF00 = 0x200, or 512 ms.
uint32_t GetTickCount() {
    // Monotonic: a wall-clock step must not make intervals negative or huge.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

int _tctime_s(wchar_t* out, unsigned size, const time_t* t) {
    if (!out || size == 0 || !t) return -1;
    // All size units are written, so size must be the real capacity in wchar_t, not in bytes.
    memset(out, 0, size * sizeof(wchar_t));
    char text[64];
    if (!ctime_r(t, text)) return -1;
    return _sntprintf(out, size, L"%S", text) >= 0 ? 0 : -1;
}
