#pragma once
// IFileSystemEntry: one file or directory the server has open on a redirected drive: its
// descriptor (and, for a directory, its directory stream), where it lies under the root, and every
// per-file request: read, write, close with optional deletion, the information classes the server
// may query or set, volume information and directory listing. POSIX metadata is mapped onto the
// Windows attributes and times the server expects.
//
// Everything that changes the file goes through the descriptor where the system has a call for it
// (times, mode, size). Renaming and deleting go through the parent directory, found again from the
// root without following links, and only when the name still refers to this entry's own file: an
// entry follows its own rename, and never deletes or moves a file that took its name meanwhile.
//
// Threads: "rdpdr_loop" only.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Utils/RdpBuffer.h"
#include "VChannel/Drive/DrivePath.h"
#include "VChannel/Drive/WildcardPattern.h"

namespace RDP {

class CDriveRoot;
class IFileSystemEntryFactory;

// What the files the server made sparse claim beyond the bytes they hold on disk, file by file, so
// that the holes of all of them together stay within the free space, not each by itself (many files
// grown sparse would otherwise add up as the steps of one did). A file's claim is measured again
// whenever an entry that made holes in it writes, changes its size or closes, and it leaves when
// the drive deletes or overwrites the file. A file deleted or replaced otherwise (on the phone, or
// by a rename over it) keeps its last claim: that only refuses new holes sooner, never a write that
// leaves none. The drive owns one.
//
// Threads: "rdpdr_loop" only.
class CClaimLedger {
public:
    // The most files with a claim at once: past this no new file may be made sparse (its holes
    // could not be counted), while writes that leave no hole go on.
    static const size_t kMaxFiles = 4096;
    struct FileKey {
        uint64_t device, inode;
        bool operator<(const FileKey& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    };
    // Whether the file may claim `claim` bytes while the others keep theirs, within `available`.
    bool MayClaim(const FileKey& file, uint64_t claim, uint64_t available) const;
    // The file's claim is now `claim` (0: none).
    void Set(const FileKey& file, uint64_t claim);
    uint64_t Total() const { return m_total; }
    size_t Files() const { return m_claims.size(); }

private:
    std::map<FileKey, uint64_t> m_claims;
    uint64_t m_total = 0;
};

// The answer of a query: a status and the bytes of the structure written.
struct tagQueryInfo {
    uint32_t status = 0;
    std::vector<unsigned char> data;
};

struct FileCreateOption {
    enum xcode_enum : uint32_t { DirectoryFile = 0x1, NonDirectoryFile = 0x40, DeleteOnClose = 0x1000 };
};
struct FileDisposition {
    enum xcode_enum : uint32_t { Supersede = 0, Open = 1, Create = 2, OpenIf = 3, Overwrite = 4, OverwriteIf = 5 };
};
struct FileInformationClass {
    enum xcode_enum : uint32_t {
        Directory = 1,
        FullDirectory = 2,
        BothDirectory = 3,
        Basic = 4,
        Standard = 5,
        Rename = 10,
        Link = 11,
        Names = 12,
        Disposition = 13,
        Allocation = 19,
        EndOfFile = 20,
        AttributeTag = 35,
    };
};

// FILETIME (100 ns since 1601) of a POSIX time.
uint64_t FileTimeFromPosix(int64_t seconds, long nanoseconds);
// Windows attributes of a file of this mode and name.
uint32_t FileAttributesOf(uint32_t mode, const std::string& name);

class IFileSystemEntry {
public:
    IFileSystemEntry(const DrivePath& path, int fd, DIR* dir, uint32_t desiredAccess, uint32_t fileAttributes,
                     uint32_t sharedAccess, uint32_t createDisposition, uint32_t createOptions);
    // Closes what Close did not.
    virtual ~IFileSystemEntry();
    IFileSystemEntry(const IFileSystemEntry&) = delete;
    IFileSystemEntry& operator=(const IFileSystemEntry&) = delete;

    static int IsFileHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

    // The create decision: resolves the path under the root, opens or makes the file or directory
    // as the disposition and options say, and has the factory make the entry. Null and *status on
    // failure.
    static IFileSystemEntry* InstantiateFileSystemEntryWithFactory(IFileSystemEntryFactory& factory,
                                                                   CDriveRoot& root, const DrivePath& path,
                                                                   uint32_t desiredAccess, uint32_t fileAttributes,
                                                                   uint32_t sharedAccess, uint32_t createDisposition,
                                                                   uint32_t createOptions, uint32_t* status);

    // The drive's ledger of sparse files; without one each file is held to the free space alone.
    void setClaimLedger(CClaimLedger* ledger) { m_ledger = ledger; }
    // Measures the file's claim again and records it in the ledger (after a create that truncated it).
    void MeasureClaim();

    uint32_t GetID() const { return static_cast<uint32_t>(m_fd); }
    bool IsDirectory() const { return m_dir != nullptr; }
    const DrivePath& getPath() const { return m_path; }
    int isDeleteOnClose() const { return m_deleteOnClose; }
    uint32_t getDesiredAccess() const { return m_desiredAccess; }
    uint32_t getFileAttributes() const { return m_fileAttributes; }
    uint32_t getSharedAccess() const { return m_sharedAccess; }
    uint32_t getCreateDisposition() const { return m_createDisposition; }
    uint32_t getCreateOptions() const { return m_createOptions; }

    // Reads up to *length bytes at offset into buffer; *length becomes what was read.
    uint32_t Read(uint64_t offset, unsigned char* buffer, unsigned* length);
    // Writes *length bytes of data at offset; *length becomes what was written. A write past the end
    // is held to the free space as the end-of-file request is: the file may claim no more than the
    // free space beyond the bytes it holds on disk.
    uint32_t Write(uint64_t offset, const unsigned char* data, unsigned* length);
    // Closes the descriptor and, when marked for deletion and allowed to, deletes the entry.
    uint32_t Close(const CDriveRoot& root, bool mayDelete);
    uint32_t DeviceControl(unsigned ioControlCode);
    // data holds *length bytes of the request's SetBuffer.
    uint32_t SetInformation(const CDriveRoot& root, unsigned informationClass, RdpReader* data, unsigned* length);
    void QueryInformation(unsigned informationClass, tagQueryInfo& result);
    void QueryVolumeInformation(unsigned informationClass, tagQueryInfo& result);
    // A non-empty pattern starts a new search; an empty one goes on with the current one.
    void QueryDirectory(const std::string& pattern, unsigned informationClass, tagQueryInfo& result);

private:
    uint32_t Rename(const CDriveRoot& root, RdpReader& data, unsigned length);
    uint32_t SetBasic(RdpReader& data);
    uint32_t SetSize(unsigned informationClass, RdpReader& data);
    uint32_t SetDisposition(RdpReader& data, unsigned length);
    // True when the parent's entry named like this one is this entry's own file.
    bool NameIsStillOurs(int parentFd) const;
    // Whether the file of stat record st may become `size` bytes long; hole: the growth leaves one.
    bool MayGrow(const struct stat64& st, uint64_t size, bool hole) const;

    DrivePath m_path;
    WildcardPattern m_search;  // the query's pattern, kept for the queries that go on with it
    int m_fd;
    DIR* m_dir;
    uint32_t m_desiredAccess;
    uint32_t m_fileAttributes;
    uint32_t m_sharedAccess;
    uint32_t m_createDisposition;
    uint32_t m_createOptions;
    int m_deleteOnClose = 0;
    CClaimLedger* m_ledger = nullptr;
    bool m_claimed = false;  // this entry made holes in its file: the ledger follows the file's claim
};

// Makes and releases entries; the drive is one.
class IFileSystemEntryFactory {
public:
    virtual ~IFileSystemEntryFactory() = default;
    virtual IFileSystemEntry* CreateFileSystemEntry(const DrivePath& path, int fd, DIR* dir, uint32_t desiredAccess,
                                                    uint32_t fileAttributes, uint32_t sharedAccess,
                                                    uint32_t createDisposition, uint32_t createOptions) = 0;
    virtual void ReleaseFileSystemEntry(IFileSystemEntry* entry) = 0;
};

}  // namespace RDP
