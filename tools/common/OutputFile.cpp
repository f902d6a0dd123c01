#include "common/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QelTools {

namespace {

bool IsInPlace(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode); }

}  // namespace

OutputPlace PlaceOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return OutputPlace::None;
    if (S_ISREG(st.st_mode)) return OutputPlace::Regular;
    if (IsInPlace(st.st_mode)) return OutputPlace::InPlace;
    // A link to a device or a FIFO (/dev/stdout, /dev/stderr) is that device: renamed over, the
    // machine's link would be gone.
    struct stat target {};
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &target) == 0 && IsInPlace(target.st_mode))
        return OutputPlace::InPlace;
    return OutputPlace::Other;
}

int OpenInPlace(const std::string& path) {
    // Non-blocking only for the open: a FIFO without a reader fails (ENXIO) instead of waiting. A
    // link is followed, as to /dev/stdout's; what it leads to is checked once open.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    // What was opened must still be what was asked for: not a regular file put there meanwhile.
    if (fstat(fd, &st) != 0 || !IsInPlace(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::FILE* OpenOutput(const std::string& path) {
    if (PlaceOf(path) != OutputPlace::InPlace) return std::fopen(path.c_str(), "wb");
    const int fd = OpenInPlace(path);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    return file;
}

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& error) {
    const OutputPlace place = PlaceOf(path);
    if (place == OutputPlace::InPlace) {
        const int fd = OpenInPlace(path);
        if (fd < 0) {
            error = "cannot open " + path + " in place: " + std::strerror(errno);
            return false;
        }
        const bool written = WriteAll(fd, bytes);
        if (!written) error = "cannot write " + path + ": " + std::strerror(errno);
        close(fd);
        return written;
    }
    struct stat st {};
    if (place == OutputPlace::Other && (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))) {
        // A socket or a directory: a rename would take a socket from its server.
        error = path + " is not a file, a device nor a FIFO";
        return false;
    }
    // The part is made afresh, never through a link or into a file that was put there: a stale
    // part (or one planted in a shared directory) is removed first, and the create refuses any other.
    const std::string part = path + ".part";
    if (unlink(part.c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + part + ": " + std::strerror(errno);
        return false;
    }
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create " + part + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, bytes);
    if (close(fd) != 0 || !written) {
        std::remove(part.c_str());
        error = "cannot write " + part;
        return false;
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        error = "cannot rename " + part + " to " + path;
        return false;
    }
    return true;
}

}  // namespace QelTools
