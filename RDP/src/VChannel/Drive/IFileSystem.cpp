// IFileSystem: the redirected drive's request handling.
#include "VChannel/Drive/IFileSystem.h"

#include <cstring>
#include <memory>
#include <new>

#include "VChannel/Device/IVirtualDevice.h"
#include "VChannel/Device/NtStatus.h"

namespace RDP {

namespace {

const uint32_t kDeviceTypeFileSystem = 8;

RdpBuffer Bytes(std::vector<unsigned char>& data) { return RdpBuffer(data.data(), data.size()); }

}  // namespace

int WriteDriveAnnounce(RdpBuffer* cursor, unsigned* size, uint32_t deviceId, const char* dosName) {
    // The caller's stated size and the cursor's own room must both cover the record: 4 + 4 + 8 + 4
    // = 20 bytes.
    if (!cursor || !size || *size < 20 || !cursor->has(20)) return 0;
    RdpBuffer w = *cursor;
    w.out_uint32_le(kDeviceTypeFileSystem);
    w.out_uint32_le(deviceId);
    // Zero-filled and given at most 7 characters, so the field always ends in a zero byte:
    // "DRIVEXYZ" is cut to "DRIVEXY". A null name leaves the field all zero.
    char name[8] = {};
    std::strncpy(name, dosName ? dosName : "", 7);
    w.out_copy(name, 8);  // PreferredDosName
    w.out_uint32_le(0);   // DeviceDataLength
    *size = 20;
    return 1;
}

// Only stores the root's path; no descriptor is opened by construction.
IFileSystem::IFileSystem(IVirtualDevice* manager, const RdpString& root)
    : m_manager(manager), m_rootText(root), m_root(root.ToUtf8()) {}

// Runs before the members are destroyed, so m_root and the claim ledger that entries point to
// still exist while the entries close.
IFileSystem::~IFileSystem() { CloseAll(); }

void IFileSystem::CloseAll() {
    for (auto& item : m_entries) {
        item.second->Close(m_root, false);
        // Called from the destructor, this reaches the version in this class, not an override in a
        // derived drive, because the derived part is already gone.
        ReleaseFileSystemEntry(item.second);
    }
    // The map holds raw pointers that are dangling by now, so it must be emptied before anything
    // looks up an id.
    m_entries.clear();
    m_heldPathBytes = 0;
}

// Adds a flat 32 bytes for each component: dir and f.txt count as 35 + 37 = 72, and the root as 0.
// Adding and removing an entry must use this same sum, or m_heldPathBytes drifts.
size_t IFileSystem::HeldPathBytes(const DrivePath& path) {
    size_t bytes = 0;
    for (const std::string& component : path.components) bytes += component.size() + 32;
    return bytes;
}

// Entries go first because their Close is handed m_root. The claim ledger is left as it is.
void IFileSystem::OnConnectionReset() {
    CloseAll();
    m_root.Close();
}

// Returns null instead of throwing when memory runs out, so the code that calls it must check.
IFileSystemEntry* IFileSystem::CreateFileSystemEntry(const DrivePath& path, int fd, DIR* dir, uint32_t desiredAccess,
                                                     uint32_t fileAttributes, uint32_t sharedAccess,
                                                     uint32_t createDisposition, uint32_t createOptions) {
    return new (std::nothrow) IFileSystemEntry(path, fd, dir, desiredAccess, fileAttributes, sharedAccess,
                                               createDisposition, createOptions);
}

// The table keeps ownership: the pointer is valid until the entry is closed or the connection is
// reset. Null means an unknown id, and each handler picks its own status for that.
IFileSystemEntry* IFileSystem::GetFileSystemEntryWithID(uint32_t fileId) const {
    auto it = m_entries.find(fileId);
    return it == m_entries.end() ? nullptr : it->second;
}

void IFileSystem::CreateWithRequest(const tagDR_CREATE_REQ& r, RdpReader* path) {
    DrivePath drivePath;
    // This status stands when the path is null or shorter than PathLength claims.
    uint32_t status = NtStatus::ObjectNameInvalid;
    if (m_entries.size() >= kMaxOpenEntries) {
        // Refused before anything is opened, made or truncated.
        status = NtStatus::InsufficientResources;
    } else if (path && path->has(r.PathLength)) {
        status = ParseServerPath(path->p, r.PathLength, drivePath);
        // Tested before the factory runs, so a refusal leaves the file system untouched. The limit
        // is 1048576: with 1048504 held, a path counting 72 still fits, and with 1048505 it does
        // not.
        if (status == NtStatus::Success && m_heldPathBytes + HeldPathBytes(drivePath) > kMaxHeldPathBytes) {
            status = NtStatus::InsufficientResources;
        }
    }
    IFileSystemEntry* entry = nullptr;
    if (status == NtStatus::Success) {
        // The drive passes itself as the factory, so a derived class can supply its own entry type
        // by overriding CreateFileSystemEntry.
        entry = IFileSystemEntry::InstantiateFileSystemEntryWithFactory(*this, m_root, drivePath, r.DesiredAccess,
                                                                        r.FileAttributes, r.SharedAccess,
                                                                        r.CreateDisposition, r.CreateOptions, &status);
    }
    // Stays 0 when no entry was made, and is sent that way along with the failure status.
    uint32_t fileId = 0;
    if (entry) {
        fileId = entry->GetID();
        auto stale = m_entries.find(fileId);
        if (stale != m_entries.end()) {  // cannot happen: ids are live fds
            m_heldPathBytes -= HeldPathBytes(stale->second->getPath());
            ReleaseFileSystemEntry(stale->second);
        }
        // The entry keeps no ledger of its own but points to the drive's, so it must not outlive
        // the drive.
        entry->setClaimLedger(&m_claims);
        if (r.CreateDisposition == FileDisposition::Supersede || r.CreateDisposition == FileDisposition::Overwrite ||
            r.CreateDisposition == FileDisposition::OverwriteIf) {
            entry->MeasureClaim();  // the holes went with the old content
        }
        m_entries[fileId] = entry;
        // Takes the path from the entry, the same source that is subtracted on close, so both
        // sides of the account match.
        m_heldPathBytes += HeldPathBytes(entry->getPath());
    }
    // Sent on success and failure alike, since the server matches the answer to its request by
    // CompletionId.
    if (m_manager) m_manager->SendCreateCompletion(r.DeviceId, r.CompletionId, status, fileId);
}

void IFileSystem::CloseWithRequest(const tagDR_CLOSE_REQ& r) {
    // The answer for an id that is not in the table, including one closed before.
    uint32_t status = NtStatus::AccessDenied;
    auto it = m_entries.find(r.FileId);
    if (it != m_entries.end()) {
        // Passes true where CloseAll passes false: only a close the server asked for may carry out
        // a pending delete.
        status = it->second->Close(m_root, true);
        // Must come before the release, because the path belongs to the entry that is about to be
        // deleted.
        m_heldPathBytes -= HeldPathBytes(it->second->getPath());
        ReleaseFileSystemEntry(it->second);
        m_entries.erase(it);
    }
    if (m_manager) m_manager->SendCloseCompletion(r.DeviceId, r.CompletionId, status, 1);
}

void IFileSystem::ReadWithRequest(const tagDR_READ_REQ& r) {
    IFileSystemEntry* entry = GetFileSystemEntryWithID(r.FileId);
    unsigned length = 0;
    uint32_t status = NtStatus::InvalidHandle;
    std::unique_ptr<unsigned char[]> buffer;
    if (entry) {
        // A request for 3 MiB is cut to 1 MiB, so the server's number never sets the size of the
        // allocation.
        length = r.Length < kMaxReadLength ? r.Length : kMaxReadLength;
        // A zero-length read still gets one byte, so Read is handed a real buffer. A failed
        // allocation gives null and becomes a status, not an exception.
        buffer.reset(new (std::nothrow) unsigned char[length ? length : 1]);
        if (!buffer) {
            length = 0;
            status = NtStatus::InsufficientResources;
        } else {
            // The length goes in as the room available and is used afterwards as the number of
            // bytes to send.
            status = entry->Read(r.Offset, buffer.get(), &length);
        }
    }
    // With an unknown id this is a null pointer with length 0. The buffer is freed when the
    // handler returns, after the completion call.
    RdpBuffer data(buffer.get(), length);
    if (m_manager) m_manager->SendReadCompletion(r.DeviceId, r.CompletionId, status, length, &data);
}

void IFileSystem::WriteWithRequest(const tagDR_WRITE_REQ& r, RdpReader* data) {
    IFileSystemEntry* entry = GetFileSystemEntryWithID(r.FileId);
    unsigned length = r.Length;
    uint32_t status;
    // The count is forced to 0 in both refusals, so the server is never told that bytes were
    // written.
    if (!entry) {
        status = NtStatus::InvalidHandle;
        length = 0;
    } else if (!data || !data->has(r.Length)) {
        status = NtStatus::InvalidParameter;
        length = 0;
    } else {
        // The length goes in as the bytes offered, and its value after the call is what the
        // completion reports.
        status = entry->Write(r.Offset, data->p, &length);
    }
    if (m_manager) m_manager->SendWriteCompletion(r.DeviceId, r.CompletionId, status, length, 1);
}

void IFileSystem::QueryDirectoryWithRequest(const tagDR_DRIVE_QUERY_DIRECTORY_REQ& r, RdpReader* path) {
    tagQueryInfo result;
    // Stays in place when the id is unknown; the reply is then empty.
    result.status = NtStatus::AccessDenied;
    IFileSystemEntry* entry = GetFileSystemEntryWithID(r.FileId);
    if (entry) {
        std::string pattern;
        uint32_t status = NtStatus::Success;
        // Only the first query of a listing sets a pattern: "\docs\*.txt" gives "*.txt", and no
        // path gives "*". Follow-up queries ignore any path sent and leave the pattern unset.
        if (r.InitialQuery && r.PathLength) {
            DrivePath patternPath;
            status = (path && path->has(r.PathLength)) ? ParseServerPath(path->p, r.PathLength, patternPath)
                                                        : NtStatus::ObjectNameInvalid;
            // Only the last component is a pattern; the entry is the directory listed.
            pattern = patternPath.IsRoot() ? "*" : patternPath.Leaf();
        } else if (r.InitialQuery) {
            pattern = "*";
        }
        // A bad pattern is answered with its own status and never reaches the entry.
        if (status == NtStatus::Success) {
            entry->QueryDirectory(pattern, r.FsInformationClass, result);
        } else {
            result.status = status;
        }
    }
    RdpBuffer data = Bytes(result.data);
    if (m_manager) {
        m_manager->SendDriveQueryDirectoryCompletion(r.DeviceId, r.CompletionId, result.status,
                                                     static_cast<uint32_t>(result.data.size()), &data);
    }
}

void IFileSystem::NotifyDirectoryChangeWithRequest(const tagDR_DRIVE_NOTIFY_CHANGE_DIRECTORY_REQ&) {
    // Left pending, as servers expect of a watch: it completes when something changes, which this
    // drive does not watch for.
}

void IFileSystem::QueryInformationWithRequest(const tagDR_DRIVE_QUERY_INFORMATION_REQ& r) {
    tagQueryInfo result;
    result.status = NtStatus::AccessDenied;
    // An unknown id skips the call and keeps the AccessDenied set above, with no data.
    if (IFileSystemEntry* entry = GetFileSystemEntryWithID(r.FileId)) entry->QueryInformation(r.FsInformationClass, result);
    RdpBuffer data = Bytes(result.data);
    if (m_manager) {
        m_manager->SendDriveQueryInformationCompletion(r.DeviceId, r.CompletionId, result.status,
                                                       static_cast<uint32_t>(result.data.size()), &data);
    }
}

void IFileSystem::SetInformationWithRequest(const tagDR_DRIVE_SET_INFORMATION_REQ& r, RdpReader* data) {
    uint32_t status = NtStatus::AccessDenied;
    unsigned length = r.Length;
    if (IFileSystemEntry* entry = GetFileSystemEntryWithID(r.FileId)) {
        // A rename moves the entry to its new path: what it holds follows it (the target is at most
        // 511 bytes, so a rename cannot grow an entry far).
        const size_t held = HeldPathBytes(entry->getPath());
        status = entry->SetInformation(m_root, r.FsInformationClass, data, &length);
        // The old share is part of the total, so subtracting it first cannot wrap: 500 held, 72
        // before and 80 after gives 508. If the path did not change, the two sums cancel out.
        m_heldPathBytes = m_heldPathBytes - held + HeldPathBytes(entry->getPath());
    }
    // Success echoes the request's own Length, not the local length passed to SetInformation; a
    // failure reports 0.
    if (m_manager) {
        m_manager->SendDriveSetInformationCompletion(r.DeviceId, r.CompletionId, status,
                                                     status == NtStatus::Success ? r.Length : 0);
    }
}

void IFileSystem::QueryVolumeInformationWithRequest(const tagDR_DRIVE_QUERY_VOLUME_INFORMATION_REQ& r) {
    tagQueryInfo result;
    result.status = NtStatus::AccessDenied;
    // Volume data is asked of an open entry, so the server needs a valid file id even for facts
    // about the whole drive.
    if (IFileSystemEntry* entry = GetFileSystemEntryWithID(r.FileId)) {
        entry->QueryVolumeInformation(r.FsInformationClass, result);
    }
    RdpBuffer data = Bytes(result.data);
    if (m_manager) {
        m_manager->SendDriveQueryVolumeInformationCompletion(r.DeviceId, r.CompletionId, result.status,
                                                             static_cast<uint32_t>(result.data.size()), &data);
    }
}

// Volume settings cannot be changed through the drive, so each request is refused without looking
// at the file id.
void IFileSystem::SetVolumeInformationWithRequest(const tagDR_DRIVE_SET_VOLUME_INFORMATION_REQ& r) {
    if (m_manager) m_manager->SendDriveSetVolumeInformationCompletion(r.DeviceId, r.CompletionId, NtStatus::AccessDenied, 0);
}

void IFileSystem::DeviceControlWithRequest(const tagDR_CONTROL_REQ& r) {
    IFileSystemEntry* entry = GetFileSystemEntryWithID(r.FileId);
    // The entry decides by control code alone; no input is passed to it and no output is returned,
    // hence length 0 with null data.
    const uint32_t status = entry ? entry->DeviceControl(r.IoControlCode) : NtStatus::InvalidHandle;
    if (m_manager) m_manager->SendControlCompletion(r.DeviceId, r.CompletionId, status, 0, nullptr);
}

// Success is sent without looking up the file id, so a lock on an unknown id is answered the same
// way.
void IFileSystem::DeviceLockWithRequest(const tagDR_DRIVE_LOCK_REQ& r) {
    // Byte-range locks are not kept; the server's own locking is what its users see.
    if (m_manager) m_manager->SendDriveLockCompletion(r.DeviceId, r.CompletionId, NtStatus::Success);
}

}  // namespace RDP
