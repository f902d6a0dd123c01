// IFileSystemEntry: the create decision, from a server's create request to an open entry.
#include "VChannel/Drive/IFileSystemEntry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VChannel/Device/NtStatus.h"
#include "VChannel/Drive/CDriveRoot.h"

namespace RDP {

namespace {

typedef struct stat64 Stat;

// Generic all is in both masks, so 0x10000000 alone gives O_RDWR below, while 0x40000000 alone
// gives O_WRONLY. A request with none of these bits opens O_RDONLY.
const uint32_t kReadAccess = 0x00000001u | 0x80000000u | 0x10000000u;               // data, generic read, all
const uint32_t kWriteAccess = 0x00000002u | 0x00000004u | 0x40000000u | 0x10000000u;  // data, append, generic

// Opens a directory below parent as a stream; -1 and errno on failure.
int OpenDirectoryStream(int parentFd, const char* name, DIR** dir) {
    // O_NOFOLLOW covers only the last component of name. O_DIRECTORY makes the open fail when
    // something other than a directory has taken the name since the caller looked.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    *dir = ::fdopendir(fd);
    if (!*dir) {
        // close may overwrite errno, which the caller turns into the status.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // The stream owns fd from here: closedir closes both, so fd must not be closed as well.
    return fd;
}

}  // namespace

// Looks at what holds the name first, then picks one way to open it by that, the disposition and
// the directory options. Each refusal sets status and either returns at once or leaves fd at -1
// for the shared exit after the branches. Looking and opening are two steps, so the open flags and
// the later fstat64 guard against a name that changes in between. The factory receives the open
// descriptor or stream; when it returns null, both are released here.
IFileSystemEntry* IFileSystemEntry::InstantiateFileSystemEntryWithFactory(
    IFileSystemEntryFactory& factory, CDriveRoot& root, const DrivePath& path, uint32_t desiredAccess,
    uint32_t fileAttributes, uint32_t sharedAccess, uint32_t createDisposition, uint32_t createOptions,
    uint32_t* status) {
    uint32_t ignored;
    if (!status) status = &ignored;
    *status = NtStatus::AccessDenied;
    // Checked before anything is opened, because the last branches below take whatever disposition
    // is left over as one that creates.
    if (createDisposition > FileDisposition::OverwriteIf) {
        *status = NtStatus::InvalidParameter;
        return nullptr;
    }
    if (!root.Open()) {
        *status = StatusFromErrno(errno, NtStatus::NoSuchFile);
        return nullptr;
    }
    const bool wantDirectory = createOptions & FileCreateOption::DirectoryFile;
    const bool wantFile = createOptions & FileCreateOption::NonDirectoryFile;
    int fd = -1;
    DIR* dir = nullptr;

    // The root has no parent and leaf to look up, and it exists already, so a disposition other
    // than Create just opens it.
    if (path.IsRoot()) {
        if (wantFile) {
            *status = NtStatus::FileIsADirectory;
        } else if (createDisposition == FileDisposition::Create) {
            *status = NtStatus::ObjectNameCollision;
        } else if (createOptions & FileCreateOption::DeleteOnClose) {
            *status = NtStatus::CannotDelete;  // the root stays
        } else {
            // Opening "." gives a new descriptor with its own read position, so closing this
            // stream leaves root.fd() open.
            fd = OpenDirectoryStream(root.fd(), ".", &dir);
            if (fd < 0) *status = StatusFromErrno(errno, NtStatus::AccessDenied);
        }
    } else {
        const int parent = root.OpenParent(path);
        if (parent < 0) {
            *status = StatusFromErrno(errno, NtStatus::NoSuchFile);
            return nullptr;
        }
        const char* leaf = path.Leaf().c_str();
        Stat st;
        const bool exists = ::fstatat64(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
        // Used only when exists is false; after a successful call errno means nothing.
        const int statErr = errno;
        const bool read = desiredAccess & kReadAccess;
        const bool write = desiredAccess & kWriteAccess;
        const bool truncate = createDisposition == FileDisposition::Supersede ||
                              createDisposition == FileDisposition::Overwrite ||
                              createDisposition == FileDisposition::OverwriteIf;
        int access = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
        if (truncate && access == O_RDONLY) access = O_WRONLY;  // O_TRUNC needs a writable open

        // Only ENOENT proves the name is free. Another error, such as EACCES, must not lead on to
        // the creating branches.
        if (!exists && statErr != ENOENT) {
            *status = StatusFromErrno(statErr, NtStatus::NoSuchFile);
        } else if (exists && S_ISLNK(st.st_mode)) {
            *status = NtStatus::AccessDenied;  // links are never followed, in or out of the root
        } else if (exists && S_ISDIR(st.st_mode)) {
            if (wantFile) {
                *status = NtStatus::FileIsADirectory;
            } else if (createDisposition == FileDisposition::Create) {
                *status = NtStatus::ObjectNameCollision;
            } else {
                // Supersede and the overwrite dispositions come here too: an existing directory is
                // opened as it is, not emptied.
                fd = OpenDirectoryStream(parent, leaf, &dir);
                if (fd < 0) *status = StatusFromErrno(errno, NtStatus::NoSuchFile);
                // The request may have left this option out; the factory is told what was found.
                createOptions |= FileCreateOption::DirectoryFile;
            }
        } else if (exists && !S_ISREG(st.st_mode)) {
            *status = NtStatus::AccessDenied;  // pipes, sockets and devices are not shared
        } else if (exists && wantDirectory) {
            // Never turns a file into a directory.
            if (createDisposition == FileDisposition::Create) {
                *status = NtStatus::ObjectNameCollision;
            } else if (createDisposition == FileDisposition::OpenIf) {
                *status = NtStatus::NotADirectory;
            } else {
                *status = NtStatus::InvalidParameter;
            }
        } else if (exists) {
            if (createDisposition == FileDisposition::Create) {
                *status = NtStatus::ObjectNameCollision;
            } else {
                // O_NONBLOCK: should a pipe take the name meanwhile, the open does not hang.
                fd = ::openat(parent, leaf, access | (truncate ? O_TRUNC : 0) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) *status = StatusFromErrno(errno, NtStatus::NoSuchFile);
            }
        } else if (createDisposition == FileDisposition::Open || createDisposition == FileDisposition::Overwrite) {
            *status = NtStatus::NoSuchFile;
        } else if (wantDirectory) {
            // Create, OpenIf, Supersede and OverwriteIf reach this for a missing name. If another
            // process makes the name first, mkdirat fails with EEXIST.
            if (::mkdirat(parent, leaf, 0755) != 0) {
                *status = StatusFromErrno(errno, NtStatus::AccessDenied);
            } else {
                fd = OpenDirectoryStream(parent, leaf, &dir);
                if (fd < 0) *status = StatusFromErrno(errno, NtStatus::AccessDenied);
            }
        } else {
            // O_EXCL fails the open if the name has appeared since fstatat64, so a newcomer's file
            // is not opened as if new.
            fd = ::openat(parent, leaf, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
            if (fd < 0) *status = StatusFromErrno(errno, NtStatus::NoSuchFile);
        }
        ::close(parent);
        if (fd >= 0 && !dir) {
            Stat opened;
            // Asks the opened object itself, since the earlier type check was made on the name.
            if (::fstat64(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                // Sends the closed descriptor to the null return below, so it is neither handed on
                // nor closed twice.
                fd = -1;
                *status = NtStatus::AccessDenied;
            } else {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            }
        }
    }
    if (fd < 0) return nullptr;
    IFileSystemEntry* entry = factory.CreateFileSystemEntry(path, fd, dir, desiredAccess, fileAttributes,
                                                            sharedAccess, createDisposition, createOptions);
    if (!entry) {
        // A directory's fd belongs to its stream, so just one of the two is closed.
        if (dir) {
            ::closedir(dir);
        } else {
            ::close(fd);
        }
        *status = NtStatus::InsufficientResources;
        return nullptr;
    }
    *status = NtStatus::Success;
    return entry;
}

}  // namespace RDP
