#pragma once
// CDriveRoot: the local directory a redirected drive stands for, held open, and the one place that
// turns server paths into descriptors. Every lookup walks the components from the root's descriptor
// with openat(O_NOFOLLOW | O_DIRECTORY), one at a time: ".." never reaches here (DrivePath refuses
// it) and no symbolic link is followed, so nothing outside the root can be named, whatever the
// server sends and whatever is renamed meanwhile. The root path itself is the platform's choice and
// may pass through links.
//
// Threads: "rdpdr_loop" only.
#include <cstdint>
#include <string>

#include "VChannel/Drive/DrivePath.h"

namespace RDP {

// errno -> NTSTATUS; `otherwise` for an errno the table does not name.
uint32_t StatusFromErrno(int err, uint32_t otherwise);

class CDriveRoot {
public:
    explicit CDriveRoot(const std::string& path) : m_path(path) {}
    ~CDriveRoot() { Close(); }
    CDriveRoot(const CDriveRoot&) = delete;
    CDriveRoot& operator=(const CDriveRoot&) = delete;

    // Opens the root directory when it is not open yet; false (errno set) when it cannot be.
    bool Open();
    void Close();
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

    // A new descriptor of the directory that holds the path's leaf (the root itself for a path of
    // one component), or -1 with errno: ELOOP when a component is a symbolic link, ENOTDIR when it
    // is not a directory. The path must not be the root.
    int OpenParent(const DrivePath& path) const;
    // A new descriptor of the directory at the path (the root for an empty one), the same way.
    int OpenDirectory(const DrivePath& path, size_t count) const;

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace RDP
