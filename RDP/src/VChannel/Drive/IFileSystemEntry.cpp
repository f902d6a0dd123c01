// IFileSystemEntry: per-file requests of the redirected drive.
#include "VChannel/Drive/IFileSystemEntry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "Utils/RdpString.h"
#include "Utils/RdpUnicode.h"
#include "VChannel/Device/NtStatus.h"
#include "VChannel/Drive/CDriveRoot.h"

namespace RDP {

namespace {

// 64-bit sizes and offsets everywhere, also where off_t is 32 bits (the phone).
typedef struct stat64 Stat;

// It is added to go from POSIX seconds to FILETIME seconds in FileTimeFromPosix and subtracted to
// go back in PosixFromFileTime. The two must use the same value or a time that is read and set
// again would drift.
const int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
const uint32_t kAttrReadOnly = 0x1;
const uint32_t kAttrHidden = 0x2;
const uint32_t kAttrDirectory = 0x10;
const uint32_t kAttrNormal = 0x80;


// The limit counts bytes of the name as it arrives, not characters, and Rename checks it before
// the name is parsed.
const unsigned kMaxRenameNameBytes = 511;

// Converts in two passes: the first call has no output and only counts the UTF-16 units, the
// second fills the room made for them. The bytes are appended, so a structure already begun in out
// goes on. The terminator is simply the two zero bytes that resize leaves at the end: "ab" with a
// terminator adds 2 * 2 + 2 = 6 bytes.
void PutUtf16(std::vector<unsigned char>& out, const std::string& utf8, bool terminator) {
    const size_t units = Utf8ToUtf16LE(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), nullptr, 0);
    const size_t at = out.size();
    out.resize(at + 2 * units + (terminator ? 2 : 0), 0);
    Utf8ToUtf16LE(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), out.data() + at, units);
}

// Appends fields in little-endian order without padding, so the layout of an answer is exactly the
// sequence of calls. It holds a reference to the vector, which lets PutUtf16 append to the same
// vector between two calls.
struct Writer {
    std::vector<unsigned char>& out;
    void u8(uint8_t v) { out.push_back(v); }
    void u32(uint32_t v) {
        // The lowest byte goes first: 0x12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
};

struct Times {
    uint64_t creation, access, write, change;
};

Times TimesOf(const Stat& st) {
    Times t;
    t.access = FileTimeFromPosix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    t.write = FileTimeFromPosix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    t.change = FileTimeFromPosix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    // No creation time on POSIX: the oldest of the others stands in (an access time of 0 is one
    // that was never kept).
    t.creation = t.write < t.change ? t.write : t.change;
    // Tested on the raw seconds, because an access time of 0 turns into a valid FILETIME in 1970
    // that would otherwise win as the oldest.
    if (st.st_atim.tv_sec != 0 && t.access < t.creation) t.creation = t.access;
    return t;
}

// A time the server did not give: 0, or -1 and the other special values with the top bit set.
bool TimeGiven(uint64_t filetime) { return filetime != 0 && !(filetime >> 63); }

// Undoes FileTimeFromPosix: 116444736000000000 gives second 0. Times before 1970 give negative
// seconds, while the remainder stays between 0 and 999999900 ns, as the system requires of
// tv_nsec.
struct timespec PosixFromFileTime(uint64_t filetime) {
    struct timespec ts;
    const int64_t seconds = static_cast<int64_t>(filetime / 10000000ULL) - kEpochDelta;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((filetime % 10000000ULL) * 100);
    return ts;
}

// The free space as the file system of fd tells it; false when it does not.
bool FreeSpace(int fd, uint64_t* available) {
    // The answer is built from f_bavail, the blocks an unprivileged process may use, so blocks the
    // file system keeps in reserve do not count as free. Both factors are widened to 64 bits
    // before they are multiplied.
    struct statfs64 fs;
    if (::fstatfs64(fd, &fs) != 0) return false;
    *available = static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bavail);
    return true;
}

// What a file of `size` bytes claims beyond the bytes it holds on disk: its holes, or on a card
// without holes the zeros still to be filled in.
uint64_t ClaimOf(uint64_t size, const Stat& st) {
    // st_blocks counts units of 512 bytes whatever the block size of the file system. A file of
    // 10000 bytes with 8 blocks holds 4096 and claims 5904. One that holds more than its size,
    // through rounding up to whole blocks, claims 0.
    const uint64_t held = static_cast<uint64_t>(st.st_blocks) * 512;
    return size > held ? size - held : 0;
}

// Device and inode together name the file itself, so several entries open on one file share a
// single claim, and a rename within the file system does not lose it.
CClaimLedger::FileKey KeyOf(const Stat& st) {
    return CClaimLedger::FileKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool SameFile(const Stat& a, const Stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool DirectoryIsEmpty(int dirFd) {
    // Opening "." anew gives a separate read position. A duplicate of dirFd would share its
    // position and disturb a listing in progress on the entry's own stream.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A directory that cannot be read counts as not empty, so SetDisposition refuses to mark it
    // for deletion.
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    // Once fdopendir succeeds the stream owns fd and closedir closes it; only on failure must fd
    // be closed here.
    if (!d) {
        ::close(fd);
        return false;
    }
    bool empty = true;
    while (struct dirent64* e = ::readdir64(d)) {
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

}  // namespace

bool CClaimLedger::MayClaim(const FileKey& file, uint64_t claim, uint64_t available) const {
    const auto it = m_claims.find(file);
    // Set would drop a new file when the ledger is full, so its claim must be refused here; a
    // claim of 0 needs no place.
    if (it == m_claims.end() && claim != 0 && m_claims.size() >= kMaxFiles) return false;
    // The file's own old claim is taken out, since the new one replaces it. With 100 available, a
    // total of 70 and an old claim of 20, the others hold 50: a claim of 40 passes (50 <= 60), one
    // of 60 does not (50 > 40).
    const uint64_t others = m_total - (it == m_claims.end() ? 0 : it->second);
    // Written as a subtraction after the first test, so that neither side can overflow or wrap as
    // others + claim could.
    return claim <= available && others <= available - claim;
}

// Keeps two rules: m_total is the sum of the claims in the map, and no claim of 0 is stored, so
// the places counted against kMaxFiles belong to files that do claim something.
void CClaimLedger::Set(const FileKey& file, uint64_t claim) {
    const auto it = m_claims.find(file);
    if (it != m_claims.end()) {
        // The old claim leaves the total first, so both branches can share the addition at the
        // end. A total of 70 with a claim going from 20 to 50 becomes 50, then 100.
        m_total -= it->second;
        if (claim == 0) {
            m_claims.erase(it);
            return;
        }
        it->second = claim;
    } else {
        // Returns before the addition below: a claim that has no place in the map must not enter
        // the total, as nothing could take it out again.
        if (claim == 0 || m_claims.size() >= kMaxFiles) return;
        m_claims.emplace(file, claim);
    }
    m_total += claim;
}

uint64_t FileTimeFromPosix(int64_t seconds, long nanoseconds) {
    const int64_t since1601 = seconds + kEpochDelta;
    // A time before 1601 has no FILETIME and becomes 0, which TimeGiven reads as no time given.
    if (since1601 < 0) return 0;
    // Whole 100 ns steps only: second 0 with 150 ns gives 116444736000000001.
    return static_cast<uint64_t>(since1601) * 10000000ULL + static_cast<uint64_t>(nanoseconds / 100);
}

uint32_t FileAttributesOf(uint32_t mode, const std::string& name) {
    uint32_t attributes = 0;
    if (S_ISDIR(mode)) attributes |= kAttrDirectory;
    if (IFileSystemEntry::IsFileHidden(name)) attributes |= kAttrHidden;
    // Normal stands for the lack of the attributes above, but read-only is tested after it and may
    // join it. A plain file of mode 0444 gives 0x81, a directory ".x" of mode 0755 gives 0x12.
    if (!attributes) attributes = kAttrNormal;
    if (!(mode & S_IWUSR)) attributes |= kAttrReadOnly;
    return attributes;
}

// The entry takes over fd and dir. For a directory, fd must be the descriptor of dir itself, since
// closing the stream is the only close made for the pair.
IFileSystemEntry::IFileSystemEntry(const DrivePath& path, int fd, DIR* dir, uint32_t desiredAccess,
                                   uint32_t fileAttributes, uint32_t sharedAccess, uint32_t createDisposition,
                                   uint32_t createOptions)
    : m_path(path),
      m_fd(fd),
      m_dir(dir),
      m_desiredAccess(desiredAccess),
      m_fileAttributes(fileAttributes),
      m_sharedAccess(sharedAccess),
      m_createDisposition(createDisposition),
      m_createOptions(createOptions) {}

IFileSystemEntry::~IFileSystemEntry() {
    // closedir also closes the descriptor under the stream, so m_fd must not be closed as well.
    // After Close both members are reset and nothing is left to do here.
    if (m_dir) {
        ::closedir(m_dir);
    } else if (m_fd >= 0) {
        ::close(m_fd);
    }
}

uint32_t IFileSystemEntry::Read(uint64_t offset, unsigned char* buffer, unsigned* length) {
    if (!buffer || !length) return NtStatus::InvalidParameter;
    if (m_dir) {
        *length = 0;
        return NtStatus::FileIsADirectory;
    }
    // off64_t is signed; a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        *length = 0;
        return NtStatus::InvalidParameter;
    }
    // Reads at an explicit offset, so no file position is kept between requests. Fewer bytes than
    // asked for is a success with the smaller *length; none at all is reported as the end of the
    // file.
    const ssize_t n = ::pread64(m_fd, buffer, *length, static_cast<off64_t>(offset));
    if (n < 0) {
        const int err = errno;
        *length = 0;
        return err == EISDIR ? NtStatus::FileIsADirectory : StatusFromErrno(err, NtStatus::InvalidParameter);
    }
    *length = static_cast<unsigned>(n);
    return n == 0 ? NtStatus::EndOfFile : NtStatus::Success;
}

uint32_t IFileSystemEntry::Write(uint64_t offset, const unsigned char* data, unsigned* length) {
    if (!length) return NtStatus::InvalidParameter;
    if (m_dir || !data || offset > static_cast<uint64_t>(INT64_MAX)) {
        *length = 0;
        return m_dir ? NtStatus::FileIsADirectory : NtStatus::InvalidParameter;
    }
    bool hole = false;
    if (*length) {
        // The bytes about to be written count as claimed, not held: they need free space as a hole does.
        Stat st;
        const bool known = ::fstat64(m_fd, &st) == 0;
        // Only a start beyond the present end leaves a gap. Writing at exactly st_size appends and
        // makes no hole.
        hole = known && offset > static_cast<uint64_t>(st.st_size);
        // The sum cannot wrap, as offset is at most INT64_MAX and the length has 32 bits. If the
        // size is unknown, growth cannot be judged and the write is refused. For a file of 4096
        // bytes held in 8 blocks, 100 bytes written at 8192 end at 8292, so the claim tested is
        // 4196.
        if (!known || !MayGrow(st, offset + *length, hole)) {
            *length = 0;
            return known ? NtStatus::DiskFull : NtStatus::AccessDenied;
        }
    }
    const ssize_t n = ::pwrite64(m_fd, data, *length, static_cast<off64_t>(offset));
    if (n < 0) {
        const int err = errno;
        *length = 0;
        return err == ENOSPC ? NtStatus::DiskFull : StatusFromErrno(err, NtStatus::AccessDenied);
    }
    *length = static_cast<unsigned>(n);
    if (n > 0 && (hole || m_claimed)) MeasureClaim();  // filling holes lowers the claim
    return NtStatus::Success;
}

// Called before the entry's descriptor is closed, as it compares the open file with whatever the
// name now refers to. If either lookup fails the answer is false, and Close and Rename then deny
// the request.
bool IFileSystemEntry::NameIsStillOurs(int parentFd) const {
    Stat mine;
    Stat named;
    if (::fstat64(m_fd, &mine) != 0) return false;
    // Without following links, a link that took the name is compared as itself and fails, even if
    // it points at this very file.
    if (::fstatat64(parentFd, m_path.Leaf().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return SameFile(mine, named);
}

// Growth is measured against what the file holds rather than against its last size, so steps
// that leave the free space as it was (holes) cannot add up: after it the file may claim no more
// than the free space. A growth that leaves a hole also counts the holes of the other files the
// server made sparse. Shrinking always passes.
bool IFileSystemEntry::MayGrow(const Stat& st, uint64_t size, bool hole) const {
    if (size <= static_cast<uint64_t>(st.st_size)) return true;
    uint64_t available = 0;
    // When the free space cannot be learned the growth passes, and a full disk then shows as an
    // error of the write or truncate itself.
    if (!FreeSpace(m_fd, &available)) return true;
    // Take a file of 1 GiB that is all hole, with 1.5 GiB free, growing to 2 GiB. The step of 1
    // GiB alone would fit, but the claim is the full 2 GiB and is refused.
    const uint64_t claim = ClaimOf(size, st);
    if (claim > available) return false;
    return !hole || !m_ledger || m_ledger->MayClaim(KeyOf(st), claim, available);
}

void IFileSystemEntry::MeasureClaim() {
    Stat st;
    // The tests run in this order so that st is filled before it is used; without a ledger, or for
    // a directory, nothing changes.
    if (!m_ledger || m_dir || ::fstat64(m_fd, &st) != 0) return;
    const uint64_t claim = ClaimOf(static_cast<uint64_t>(st.st_size), st);
    m_ledger->Set(KeyOf(st), claim);
    // Once the holes are filled the flag falls, and later writes of this entry that leave no hole
    // skip the measuring.
    m_claimed = claim != 0;
}

uint32_t IFileSystemEntry::Close(const CDriveRoot& root, bool mayDelete) {
    // The root is never deleted, whatever the flags say. Either the mark set by SetDisposition or
    // the option given at creation is enough for the rest.
    const bool remove = mayDelete && !m_path.IsRoot() &&
                        (m_deleteOnClose || (m_createOptions & FileCreateOption::DeleteOnClose));
    int parent = -1;
    bool ours = false;
    if (remove) {
        // Must come before the close, because NameIsStillOurs needs the open descriptor. The
        // parent stays open so that the deletion below acts in the same directory that was
        // checked.
        parent = root.OpenParent(m_path);
        ours = parent >= 0 && NameIsStillOurs(parent);
    }
    // The file keeps its holes after the close: its claim stays, as last measured, until it goes.
    Stat file;
    // Taken while the descriptor is still open, for use after it is closed. A removal counts even
    // without holes made by this entry, since another entry may have recorded a claim for the same
    // file.
    const bool counted = m_ledger && !m_dir && (m_claimed || remove) && ::fstat64(m_fd, &file) == 0;
    if (counted && m_claimed) m_ledger->Set(KeyOf(file), ClaimOf(static_cast<uint64_t>(file.st_size), file));
    int closed;
    if (m_dir) {
        closed = ::closedir(m_dir);
    } else {
        closed = ::close(m_fd);
    }
    // Reset whether or not the close succeeded, so that the destructor does not close the
    // descriptor a second time; its number may by then belong to another file.
    m_dir = nullptr;
    m_fd = -1;
    uint32_t status = closed == 0 ? NtStatus::Success : NtStatus::InvalidHandle;
    if (remove && status == NtStatus::Success) {
        const bool directory = m_createOptions & FileCreateOption::DirectoryFile;
        if (!ours) {
            status = NtStatus::AccessDenied;
        } else if (::unlinkat(parent, m_path.Leaf().c_str(), directory ? AT_REMOVEDIR : 0) != 0) {
            status = StatusFromErrno(errno, NtStatus::AccessDenied);
        } else if (counted && file.st_nlink <= 1) {
            // The link count was read before the deletion, so 1 means the last name has just gone,
            // and the claim goes with it. With a second hard link the file lives on and keeps its
            // claim.
            m_ledger->Set(KeyOf(file), 0);
        }
    }
    if (parent >= 0) ::close(parent);
    return status;
}

uint32_t IFileSystemEntry::DeviceControl(unsigned) { return NtStatus::InvalidParameter; }

uint32_t IFileSystemEntry::SetInformation(const CDriveRoot& root, unsigned informationClass, RdpReader* data,
                                          unsigned* length) {
    if (!data || !length || !data->has(*length)) return NtStatus::InvalidParameter;
    // A reader of exactly *length bytes, so the has() checks in the handlers measure this
    // request's buffer and not the bytes that may follow it.
    RdpReader in(data->p, *length);
    switch (informationClass) {
    case FileInformationClass::Basic:
        return SetBasic(in);
    case FileInformationClass::Rename:
        return Rename(root, in, *length);
    case FileInformationClass::Disposition:
        return SetDisposition(in, *length);
    case FileInformationClass::Allocation:
    case FileInformationClass::EndOfFile:
        return SetSize(informationClass, in);
    default:
        // Hard links (FileLinkInformation) included: a link could join a file to a name elsewhere.
        return NtStatus::InvalidParameter;
    }
}

uint32_t IFileSystemEntry::SetBasic(RdpReader& in) {
    // Four times of 8 bytes and 4 bytes of attributes; every field must be read in order, also
    // those that are ignored.
    if (!in.has(36)) return NtStatus::InvalidParameter;
    in.in_uint64_le();  // CreationTime: POSIX keeps none
    const uint64_t accessTime = in.in_uint64_le();
    const uint64_t writeTime = in.in_uint64_le();
    in.in_uint64_le();  // ChangeTime: the system sets it itself
    const uint32_t attributes = in.in_uint32_le();
    if (TimeGiven(accessTime) || TimeGiven(writeTime)) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT leaves a time as it is, so a request that gives only one of the two does not
        // change the other.
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = times[0];
        if (TimeGiven(accessTime)) times[0] = PosixFromFileTime(accessTime);
        if (TimeGiven(writeTime)) times[1] = PosixFromFileTime(writeTime);
        // Someone else's file: the times stay, the request goes on (as the server expects).
        if (::futimens(m_fd, times) != 0 && errno != EPERM) return StatusFromErrno(errno, NtStatus::AccessDenied);
    }
    // Attributes of 0 mean no change, so the mode is touched only when the server names some
    // attribute.
    if (attributes != 0) {
        Stat st;
        if (::fstat64(m_fd, &st) != 0) return NtStatus::AccessDenied;
        mode_t mode = st.st_mode & 07777;
        // Read-only takes the write bit from everyone, while lifting it returns the bit to the
        // owner alone: 0664 becomes 0444, then 0644.
        mode = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
        if (::fchmod(m_fd, mode & 0777) != 0) return StatusFromErrno(errno, NtStatus::AccessDenied);
    }
    return NtStatus::Success;
}

uint32_t IFileSystemEntry::SetDisposition(RdpReader& in, unsigned length) {
    // An empty buffer means delete. Otherwise the first byte decides, and only the value 1 marks
    // the entry.
    const int deletePending = length == 0 ? 1 : (in.in_uint8() == 1 ? 1 : 0);
    if (deletePending && m_path.IsRoot()) return NtStatus::CannotDelete;
    // Checked now so that the server hears of it in this answer; the deletion itself waits for
    // Close.
    if (deletePending && m_dir && !DirectoryIsEmpty(m_fd)) return NtStatus::DirectoryNotEmpty;
    // A later request can withdraw the mark, but not the DeleteOnClose option, which Close tests
    // separately.
    m_deleteOnClose = deletePending;
    return NtStatus::Success;
}

uint32_t IFileSystemEntry::SetSize(unsigned informationClass, RdpReader& in) {
    if (!in.has(8) || m_dir) return m_dir ? NtStatus::FileIsADirectory : NtStatus::InvalidParameter;
    const uint64_t size = in.in_uint64_le();
    if (size > static_cast<uint64_t>(INT64_MAX)) return NtStatus::InvalidParameter;
    Stat st;
    if (::fstat64(m_fd, &st) != 0) return NtStatus::AccessDenied;
    // An allocation size only reserves room: it cuts a longer file but never lengthens one, or the
    // file would end in zeros the server never wrote.
    if (informationClass == FileInformationClass::Allocation && size >= static_cast<uint64_t>(st.st_size))
        return NtStatus::Success;
    // Lengthening by truncation writes no data, so any growth here counts as a hole for MayGrow.
    const bool grows = size > static_cast<uint64_t>(st.st_size);
    if (!MayGrow(st, size, grows)) return NtStatus::DiskFull;
    if (::ftruncate64(m_fd, static_cast<off64_t>(size)) != 0) {
        const int err = errno;
        // These two are what ftruncate gives for a descriptor not open for writing, hence a matter
        // of access and not of space.
        return (err == EINVAL || err == EBADF) ? NtStatus::AccessDenied : StatusFromErrno(err, NtStatus::DiskFull);
    }
    // A cut may remove holes, so an entry with a claim is measured again after shrinking too.
    if (grows || m_claimed) MeasureClaim();
    return NtStatus::Success;
}

uint32_t IFileSystemEntry::Rename(const CDriveRoot& root, RdpReader& in, unsigned) {
    // Two single bytes and the 4-byte name length; the name itself is checked once its length is
    // known.
    if (!in.has(6)) return NtStatus::InvalidParameter;
    const uint8_t replaceIfExists = in.in_uint8();
    const uint8_t rootDirectory = in.in_uint8();
    const uint32_t nameLength = in.in_uint32_le();
    if (nameLength == 0 || nameLength > kMaxRenameNameBytes || !in.has(nameLength)) return NtStatus::InvalidParameter;
    // A target relative to another open directory is not supported; the name is taken from the
    // drive's root.
    if (rootDirectory != 0) return NtStatus::AccessDenied;
    if (m_path.IsRoot()) return NtStatus::AccessDenied;
    DrivePath target;
    const uint32_t parsed = ParseServerPath(in.p, nameLength, target);
    if (parsed != NtStatus::Success) return parsed;
    if (target.IsRoot()) return NtStatus::AccessDenied;

    const int from = root.OpenParent(m_path);
    if (from < 0) return StatusFromErrno(errno, NtStatus::AccessDenied);
    const int to = root.OpenParent(target);
    if (to < 0) {
        // Kept before the close below, which may change errno.
        const int err = errno;
        ::close(from);
        return StatusFromErrno(err, NtStatus::AccessDenied);
    }
    uint32_t status = NtStatus::Success;
    Stat existing;
    Stat mine;
    const bool targetExists = ::fstatat64(to, target.Leaf().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    // A target that already is this file is no collision, so it passes the three target checks
    // below.
    const bool same = targetExists && ::fstat64(m_fd, &mine) == 0 && SameFile(existing, mine);
    // The order of the tests sets the answer: ownership of the source name comes first, and an
    // existing directory gives a collision without replaceIfExists but a denial with it.
    if (!NameIsStillOurs(from)) {
        status = NtStatus::AccessDenied;
    } else if (targetExists && !same && S_ISLNK(existing.st_mode)) {
        status = NtStatus::AccessDenied;
    } else if (targetExists && !same && !replaceIfExists) {
        status = NtStatus::ObjectNameCollision;
    } else if (targetExists && !same && S_ISDIR(existing.st_mode)) {
        status = NtStatus::AccessDenied;  // a directory is never replaced
    } else {
        // While done is not 0, the plain renameat below is still to be tried.
        int done = -1;
#ifdef SYS_renameat2
        if (!replaceIfExists) {
            // RENAME_NOREPLACE: a name that appeared since the check is not replaced either.
            done = static_cast<int>(::syscall(SYS_renameat2, from, m_path.Leaf().c_str(), to,
                                              target.Leaf().c_str(), 1u));
            // ENOSYS and EINVAL mean that the kernel or the file system lacks the flag, and fall
            // through to renameat. Any other error is final: status keeps it, and done is set to 0
            // only to stop the second try, which could replace the name.
            if (done != 0 && errno != ENOSYS && errno != EINVAL) {
                status = StatusFromErrno(errno, NtStatus::AccessDenied);
                done = 0;
            }
        }
#endif
        if (done != 0 && status == NtStatus::Success &&
            ::renameat(from, m_path.Leaf().c_str(), to, target.Leaf().c_str()) != 0) {
            status = StatusFromErrno(errno, NtStatus::AccessDenied);
        }
        if (status == NtStatus::Success) m_path = target;  // the entry follows its file
    }
    ::close(from);
    ::close(to);
    return status;
}

void IFileSystemEntry::QueryInformation(unsigned informationClass, tagQueryInfo& result) {
    result.data.clear();
    Stat st;
    if (::fstat64(m_fd, &st) != 0) {
        result.status = NtStatus::AccessDenied;
        return;
    }
    // The empty name for the root also means that FileAttributesOf does not report it as hidden.
    const std::string name = m_path.IsRoot() ? std::string() : m_path.Leaf();
    const uint32_t attributes = FileAttributesOf(st.st_mode, name);
    Writer w{result.data};
    switch (informationClass) {
    case FileInformationClass::Basic: {
        // The four times and the attributes make 36 bytes, the same layout that SetBasic reads.
        const Times t = TimesOf(st);
        w.u64(t.creation);
        w.u64(t.access);
        w.u64(t.write);
        w.u64(t.change);
        w.u32(attributes);
        break;
    }
    case FileInformationClass::Standard:
        // Both sizes are the file's length, so a sparse file does not show here how little it
        // holds.
        w.u64(static_cast<uint64_t>(st.st_size));  // AllocationSize
        w.u64(static_cast<uint64_t>(st.st_size));  // EndOfFile
        w.u32(static_cast<uint32_t>(st.st_nlink));
        // Reflects the mark from SetDisposition only; the DeleteOnClose option does not show.
        w.u8(static_cast<uint8_t>(m_deleteOnClose ? 1 : 0));  // DeletePending
        w.u8(S_ISDIR(st.st_mode) ? 1 : 0);
        break;
    case FileInformationClass::AttributeTag:
        w.u32(attributes);
        w.u32(0);  // ReparseTag
        break;
    default:
        result.status = NtStatus::InvalidParameter;
        return;
    }
    result.status = NtStatus::Success;
}

void IFileSystemEntry::QueryVolumeInformation(unsigned informationClass, tagQueryInfo& result) {
    result.data.clear();
    struct statfs64 fs;
    if (::fstatfs64(m_fd, &fs) != 0) {
        result.status = NtStatus::AccessDenied;
        return;
    }
    // The counts below are in blocks of f_bsize, which the server rebuilds as sectors times 512: a
    // block of 4096 gives 8.
    const uint32_t sectorsPerUnit = static_cast<uint32_t>(fs.f_bsize / 512);
    Writer w{result.data};
    switch (informationClass) {
    case 1:  // FileFsVolumeInformation
        w.u64(0);   // VolumeCreationTime
        w.u32(0);   // VolumeSerialNumber
        // The byte length of the label below, 15 letters of 2 bytes; the two must change together.
        w.u32(30);  // VolumeLabelLength
        w.u8(0);    // SupportsObjects
        PutUtf16(result.data, "QELDESKTOPDRIVE", false);
        break;
    case 2:  // FileFsLabelInformation
        w.u32(0);
        w.zeros(2);
        break;
    case 3:  // FileFsSizeInformation
        w.u64(static_cast<uint64_t>(fs.f_blocks));
        w.u64(static_cast<uint64_t>(fs.f_bavail));
        w.u32(sectorsPerUnit);
        w.u32(512);
        break;
    case 4:  // FileFsDeviceInformation
        w.u32(0);
        w.u32(0);
        break;
    case 5:  // FileFsAttributeInformation: case-sensitive search, case-preserved names
        w.u32(3);
        w.u32(255);
        // The byte length of the name that follows, 5 letters of 2 bytes.
        w.u32(10);
        PutUtf16(result.data, "RDPFS", false);
        break;
    case 6:  // FileFsControlInformation
        w.zeros(24);
        w.u64(~0ULL);
        w.u64(~0ULL);
        w.u32(8);
        break;
    case 7:  // FileFsFullSizeInformation
        w.u64(static_cast<uint64_t>(fs.f_blocks));
        w.u64(static_cast<uint64_t>(fs.f_bavail));
        // f_bfree includes reserved blocks, whereas f_bavail above is what the caller can use.
        w.u64(static_cast<uint64_t>(fs.f_bfree));
        w.u32(sectorsPerUnit);
        w.u32(512);
        break;
    default:
        result.status = NtStatus::InvalidDeviceRequest;
        return;
    }
    result.status = NtStatus::Success;
}

// Each call answers with at most one entry. The stream's position and m_search carry the search
// from call to call, until NoMoreFiles ends it.
void IFileSystemEntry::QueryDirectory(const std::string& pattern, unsigned informationClass, tagQueryInfo& result) {
    result.data.clear();
    if (informationClass != FileInformationClass::Directory && informationClass != FileInformationClass::FullDirectory &&
        informationClass != FileInformationClass::BothDirectory && informationClass != FileInformationClass::Names) {
        result.status = NtStatus::InvalidParameter;
        return;
    }
    if (!m_dir) {
        result.status = NtStatus::NotADirectory;
        return;
    }
    // The pattern is replaced and the stream rewound together, so the new search also sees names
    // the previous one had passed.
    if (!pattern.empty()) {
        m_search = WildcardPattern(pattern);
        ::rewinddir(m_dir);
    }
    struct dirent64* e = nullptr;
    std::string name;
    while ((e = ::readdir64(m_dir)) != nullptr) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        name.assign(e->d_name);  // the buffer of the longest name so far serves the next
        if (m_search.Matches(name)) break;
    }
    // The loop leaves e null only when the stream ran out; a match leaves it set.
    if (!e) {
        result.status = NtStatus::NoMoreFiles;
        return;
    }
    Stat st;
    // The entry itself, not what a link points at.
    if (::fstatat64(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that cannot be looked at, or vanished since it was read, is still listed, with
        // zeros for its metadata, instead of breaking off the listing. A plain name then shows
        // size 0, times of 1970 and attributes 0x81.
        if (errno != EACCES && errno != ENOENT && errno != ELOOP) {
            result.status = NtStatus::NoSuchFile;
            return;
        }
        std::memset(&st, 0, sizeof(st));
    }
    // Converted ahead of the fields because its length is written before it.
    std::vector<unsigned char> fileName;
    PutUtf16(fileName, name, true);
    Writer w{result.data};
    w.u32(0);  // NextEntryOffset
    w.u32(0);  // FileIndex
    // A Names answer skips times, sizes and attributes and holds just the two offsets, the length
    // and the name.
    if (informationClass != FileInformationClass::Names) {
        const Times t = TimesOf(st);
        w.u64(t.creation);
        w.u64(t.access);
        w.u64(t.write);
        w.u64(t.change);
        w.u64(static_cast<uint64_t>(st.st_size));  // EndOfFile
        w.u64(static_cast<uint64_t>(st.st_size));  // AllocationSize
        w.u32(FileAttributesOf(st.st_mode, name));
    }
    // Counts the terminator too: the name "ab" gives 6.
    w.u32(static_cast<uint32_t>(fileName.size()));
    if (informationClass == FileInformationClass::FullDirectory || informationClass == FileInformationClass::BothDirectory) {
        w.u32(0);  // EaSize
    }
    if (informationClass == FileInformationClass::BothDirectory) {
        w.u8(0);  // ShortNameLength
        // The short name stays blank. With it the fixed part of a BothDirectory answer is 93
        // bytes, and the file name follows at once, without padding.
        w.zeros(24);
    }
    result.data.insert(result.data.end(), fileName.begin(), fileName.end());
    result.status = NtStatus::Success;
}

}  // namespace RDP
