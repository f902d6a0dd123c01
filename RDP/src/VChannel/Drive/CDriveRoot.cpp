// CDriveRoot: descriptor-relative resolution under the drive's root.
#include "VChannel/Drive/CDriveRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VChannel/Device/NtStatus.h"

namespace RDP {

// Takes the errno as an argument, so the caller must read it before another call can overwrite it.
// Several causes share one status.
uint32_t StatusFromErrno(int err, uint32_t otherwise) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:  // a symbolic link where a file or directory was asked for
    case EXDEV:
    case EBUSY:
    case ETXTBSY:
        return NtStatus::AccessDenied;
    case EEXIST:
        return NtStatus::ObjectNameCollision;
    case EISDIR:
        return NtStatus::FileIsADirectory;
    // A missing name and a path that runs through a plain file look the same to the server.
    case ENOENT:
    case ENOTDIR:
        return NtStatus::NoSuchFile;
    case ENOSPC:
#ifdef EDQUOT
    // Guarded because EDQUOT is not defined on every platform; an exhausted quota counts as a full
    // disk.
    case EDQUOT:
#endif
    case EFBIG:
        return NtStatus::DiskFull;
    case ENAMETOOLONG:
        return NtStatus::ObjectNameInvalid;
    case ENOTEMPTY:
        return NtStatus::DirectoryNotEmpty;
    case EBADF:
        return NtStatus::InvalidHandle;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return NtStatus::InsufficientResources;
    case EINVAL:
        return NtStatus::InvalidParameter;
    default:
        return otherwise;
    }
}

bool CDriveRoot::Open() {
    // A second call keeps the descriptor already held, so calling it again leaks nothing.
    if (m_fd >= 0) return true;
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_fd >= 0;
}

void CDriveRoot::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int CDriveRoot::OpenDirectory(const DrivePath& path, size_t count) const {
    if (m_fd < 0) {
        errno = EBADF;
        return -1;
    }
    // Walks on a duplicate, so the loop can close each directory it leaves without closing m_fd.
    // With count 0 the duplicate is returned; either way the caller owns the result and closes it.
    int dir = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    for (size_t i = 0; dir >= 0 && i < count && i < path.components.size(); ++i) {
        const char* name = path.components[i].c_str();
        const int next = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Saved at once, because the link check and close below may change errno.
        int err = errno;
        if (next < 0) {
            // Some kernels answer ENOTDIR for a link opened with O_DIRECTORY | O_NOFOLLOW.
            struct stat64 st;
            if (::fstatat64(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
        }
        ::close(dir);
        // After a failure this is -1, which ends the loop and becomes the result.
        dir = next;
        errno = err;
    }
    return dir;
}

int CDriveRoot::OpenParent(const DrivePath& path) const {
    if (path.IsRoot()) {
        errno = EINVAL;
        return -1;
    }
    // For a, b, f.txt the count is 2, so the descriptor returned is that of b. The root was
    // refused above, as 0 - 1 would wrap.
    return OpenDirectory(path, path.components.size() - 1);
}

}  // namespace RDP
