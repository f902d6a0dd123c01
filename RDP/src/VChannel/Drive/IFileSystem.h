#pragma once
// IFileSystem: a redirected drive: a device whose requests are served from a local directory, its
// root. It keeps the table of open entries, turns the server's paths into safe ones (DrivePath,
// CDriveRoot) and answers every request through the platform's device manager. Nothing the server
// sends can reach a file outside the root.
//
// Threads: requests and OnConnectionReset on "rdpdr_loop" (the connecter resets channels only once
// their loops are drained); completions are sent from there.
#include <map>
#include <memory>
#include <string>

#include "Utils/RdpString.h"
#include "VChannel/Device/IVDevice.h"
#include "VChannel/Drive/CDriveRoot.h"
#include "VChannel/Drive/IFileSystemEntry.h"

namespace RDP {

class IVirtualDevice;

class IFileSystem : public IVDevice, public IFileSystemEntryFactory {
public:
    // The longest read served at once; a longer request gets a short read.
    static const unsigned kMaxReadLength = 1u << 20;
    // The most entries open at once. Each holds one of the app's descriptors (an app commonly has
    // 1,024 in all); past this a server that opens without closing is answered
    // STATUS_INSUFFICIENT_RESOURCES, and the rest of the app keeps its descriptors.
    static constexpr size_t kMaxOpenEntries = 128;
    // The most path bytes the open entries hold together (HeldPathBytes): a path may run to 512
    // components of 255 bytes, so 128 of them could hold 16 MiB; real sessions hold a few KiB.
    // Past it an open is answered STATUS_INSUFFICIENT_RESOURCES, as past the entry cap.
    static constexpr size_t kMaxHeldPathBytes = 1u << 20;
    // What an entry's path holds: its bytes and a string's own share for each component.
    static size_t HeldPathBytes(const DrivePath& path);

    IFileSystem(IVirtualDevice* manager, const RdpString& root);
    // Closes the entries still open (nothing is deleted).
    ~IFileSystem() override;

    // A bare drive has no announce record; the platform's drive writes one.
    int SerializeInfo(RdpBuffer*, unsigned*) override { return 0; }
    // Closes every open entry, without deleting, and the root.
    void OnConnectionReset() override;

    IFileSystemEntry* CreateFileSystemEntry(const DrivePath& path, int fd, DIR* dir, uint32_t desiredAccess,
                                            uint32_t fileAttributes, uint32_t sharedAccess,
                                            uint32_t createDisposition, uint32_t createOptions) override;
    void ReleaseFileSystemEntry(IFileSystemEntry* entry) override { delete entry; }

    IFileSystemEntry* GetFileSystemEntryWithID(uint32_t fileId) const;
    size_t getOpenEntryCount() const { return m_entries.size(); }
    size_t getHeldPathBytes() const { return m_heldPathBytes; }
    const CClaimLedger& getClaims() const { return m_claims; }
    const RdpString& getRoot() const { return m_rootText; }

    void CreateWithRequest(const tagDR_CREATE_REQ& r, RdpReader* path) override;
    void CloseWithRequest(const tagDR_CLOSE_REQ& r) override;
    void ReadWithRequest(const tagDR_READ_REQ& r) override;
    void WriteWithRequest(const tagDR_WRITE_REQ& r, RdpReader* data) override;
    void QueryDirectoryWithRequest(const tagDR_DRIVE_QUERY_DIRECTORY_REQ& r, RdpReader* path) override;
    void NotifyDirectoryChangeWithRequest(const tagDR_DRIVE_NOTIFY_CHANGE_DIRECTORY_REQ& r) override;
    void QueryInformationWithRequest(const tagDR_DRIVE_QUERY_INFORMATION_REQ& r) override;
    void SetInformationWithRequest(const tagDR_DRIVE_SET_INFORMATION_REQ& r, RdpReader* data) override;
    void QueryVolumeInformationWithRequest(const tagDR_DRIVE_QUERY_VOLUME_INFORMATION_REQ& r) override;
    void SetVolumeInformationWithRequest(const tagDR_DRIVE_SET_VOLUME_INFORMATION_REQ& r) override;
    void DeviceControlWithRequest(const tagDR_CONTROL_REQ& r) override;
    void DeviceLockWithRequest(const tagDR_DRIVE_LOCK_REQ& r) override;

protected:
    IVirtualDevice* getManager() const { return m_manager; }

private:
    void CloseAll();

    IVirtualDevice* m_manager;
    std::map<uint32_t, IFileSystemEntry*> m_entries;  // owned; released through the factory
    size_t m_heldPathBytes = 0;                        // HeldPathBytes of every entry in m_entries
    RdpString m_rootText;
    CDriveRoot m_root;
    // Outlives connections and closes: the files keep their holes.
    CClaimLedger m_claims;
};

// Writes the DEVICE_ANNOUNCE record of a file-system device named dosName (at most 7 characters)
// at cursor->p (not advanced); *size becomes 20. 0 when fewer than 20 bytes are there.
int WriteDriveAnnounce(RdpBuffer* cursor, unsigned* size, uint32_t deviceId, const char* dosName);

}  // namespace RDP
