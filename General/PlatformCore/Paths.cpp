/*
 * Joins and cuts wide path text in the caller's buffers, and creates, empties or deletes files and
 * directories. Deletion runs in two stages: the wide entry point turns the path into a private
 * UTF-8 buffer, then a recursive worker empties each directory from the inside out before removing
 * it. Failures come back as false, and work already done on disk by then is not undone.
 */
#include "General/PlatformCore/Paths.h"

#include "General/PlatformCore/Win32Compat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// Null and empty text count as relative.
bool IsRelativePath(const wchar_t* path) { return !path || path[0] != L'/'; }

bool ClearFile(const wchar_t* path) {
    FILE* f = _tfopen(path, L"w");
    if (!f) return false;
    fclose(f);
    return true;
}

bool PathAppend(wchar_t* base, const wchar_t* more) {
    if (!base) return false;
    if (!more || !*more) return true;
    const size_t length = wcslen(base);
    if (length + 1 >= QEL_MAX_PATH_BYTES) return false;
    // A leading "." or ".." is dropped: "./x" and "../x" both become "/x".
    size_t skip = 0;
    if (base[0] == L'.') {
        if (length == 1 || (length == 2 && base[1] == L'.')) return false;
        skip = base[1] == L'.' ? 2 : 1;
    }
    // rest points into base itself, so the text is later shifted down with memmove, not memcpy.
    const wchar_t* rest = base + skip;
    const size_t restLength = length - skip;
    if (restLength > 0 && rest[0] != L'/') return false;  // only absolute bases are extended
    // A "/" goes in only when neither side brings one: "/a" and "b" give restLength 2, joined 3
    // and "/a/b". An empty base gets no separator.
    const bool separator = restLength > 0 && rest[restLength - 1] != L'/' && more[0] != L'/';
    if (separator && restLength + 2 >= QEL_MAX_PATH_BYTES) return false;
    const size_t joined = restLength + (separator ? 1 : 0);
    const size_t moreLength = wcslen(more);
    // The longest result accepted is 4094 characters plus the terminator.
    if (joined + moreLength + 1 >= QEL_MAX_PATH_BYTES) return false;
    // Nothing is changed before every check has passed.
    memmove(base, rest, restLength * sizeof(wchar_t));
    if (separator) base[restLength] = L'/';
    memcpy(base + joined, more, moreLength * sizeof(wchar_t));
    base[joined + moreLength] = 0;
    return true;
}

bool GetQ9ModuleFolder(const wchar_t* source, wchar_t* out, int size) {
    // Two characters are the least that can hold "." or "/" with the terminator.
    if (!out || size < 2) return false;
    out[0] = 0;
    if (source) {
        int i = 0;
        // A source longer than size - 1 is cut here, and the folder is then taken from the cut
        // text.
        for (; i < size - 1 && source[i]; ++i) out[i] = source[i];
        out[i] = 0;
    } else {
        GetModuleFileName(nullptr, out, static_cast<unsigned>(size));
    }
    const wchar_t* slash = wcsrchr(out, L'/');
    const wchar_t* backslash = wcsrchr(out, L'\\');
    // Both pointers lie in out, so the greater one is the later separator: "/opt/app\x" is cut at
    // the backslash.
    const wchar_t* cut = (slash && backslash) ? (slash > backslash ? slash : backslash) : (slash ? slash : backslash);
    if (!cut) {
        out[0] = L'.';
        out[1] = 0;
    } else if (cut == out) {
        out[1] = 0;  // a file in the root: the folder is the root itself
    } else {
        out[cut - out] = 0;
    }
    return true;
}

// out must have room for QEL_MAX_PATH_BYTES characters, because that size is passed on without a
// check.
bool GetQ9CommonAppDataPath(wchar_t* out, const wchar_t* sub) {
    if (!GetQ9ModuleFolder(nullptr, out, QEL_MAX_PATH_BYTES)) return false;
    if (sub && *sub) PathAppend(out, sub);
    return true;
}

bool MakeTempPath(CStringT<wchar_t, char>* out) {
    if (!out) return false;
    out->Empty();
    CStringT<char, wchar_t> name;
    name.Format("%s/qelXXXXXX", "/tmp/");
    // mkstemp replaces the X characters in place, so it needs the string's own writable buffer.
    char* writable = name.GetBuffer(name.GetLength());
    if (!writable) return false;
    const int fd = mkstemp(writable);
    name.ReleaseBuffer();
    if (fd < 0) return false;
    // Only the descriptor is given up. The empty file stays on disk and keeps the name reserved,
    // so removing it is left to the caller.
    close(fd);
    *out = name.GetString();
    return !out->IsEmpty();
}

bool RecursiveCreateDirectory(const CStringT<wchar_t, char>& path) {
    if (path.IsEmpty()) return true;
    // For "/a/b/c" the prefixes are "/", "/a/" and "/a/b/", parents first; c is not created.
    for (int slash = path.Find(L'/'); slash >= 0; slash = path.Find(L'/', slash + 1)) {
        const CStringT<wchar_t, char> prefix = path.Left(slash + 1);
        if (!CreateDirectory(prefix.GetString(), nullptr) && errno != EEXIST) return false;
    }
    return true;
}

bool RecursiveDeleteDirectory(const wchar_t* path) {
    if (!path || !*path) return true;
    // The worker strips trailing slashes in place, so it gets a private copy and not the caller's
    // text.
    char utf8[QEL_MAX_PATH_BYTES + 1];
    memset(utf8, 0, sizeof utf8);
    if (!wcsrtocsr(utf8, path, sizeof utf8)) return false;
    return recursive_rmdir(utf8);
}

namespace {

// A link has its own type and gives false, so the caller unlinks it instead of descending into its
// target.
bool isDirectoryEntry(const struct dirent64* entry, const char* child) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    // Some file systems do not fill the type: ask, without following a link.
    struct stat64 st;
    return lstat64(child, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool recursive_rmdir(char* path) {
    if (!path) return false;
    size_t len = strlen(path);
    while (len > 0 && path[len - 1] == '/') path[--len] = 0;
    if (len == 0 || path[0] != '/') return false;  // empty, only "/", or relative
    DIR* dir = opendir(path);
    if (!dir) return false;
    // Child paths live on the heap: the recursion may go as deep as the path allows.
    char* child = static_cast<char*>(malloc(QEL_MAX_PATH_BYTES + 1));
    bool ok = child != nullptr;
    while (ok) {
        // readdir64 returns null both at the end and on an error; only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const struct dirent64* entry = readdir64(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        const int n = snprintf(child, QEL_MAX_PATH_BYTES + 1, "%s/%s", path, entry->d_name);
        // A cut name could point at some other entry, so a child path that does not fit ends the
        // work before anything is deleted under it.
        if (n < 0 || n > static_cast<int>(QEL_MAX_PATH_BYTES)) {
            ok = false;
            break;
        }
        // The first entry that cannot be removed ends the loop, and the directory itself then
        // stays. Each level keeps its directory open while its children are handled.
        ok = isDirectoryEntry(entry, child) ? recursive_rmdir(child) : unlink(child) == 0;
    }
    free(child);
    closedir(dir);
    return ok && rmdir(path) == 0;
}
