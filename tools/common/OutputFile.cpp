#include "common/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QelTools {

OutputPlace PlaceOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return OutputPlace::None;
    if (S_ISREG(st.st_mode)) return OutputPlace::Regular;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) return OutputPlace::InPlace;
    return OutputPlace::Other;
}

int OpenInPlace(const std::string& path) {
    // Non-blocking only for the open: a FIFO without a reader fails (ENXIO) instead of waiting.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    const int flags = fcntl(fd, F_GETFL);
    // What was opened must still be what was asked for: not a regular file put there meanwhile.
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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
    if (PlaceOf(path) == OutputPlace::InPlace) {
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
    const std::string part = path + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) {
        error = "cannot create " + part;
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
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
