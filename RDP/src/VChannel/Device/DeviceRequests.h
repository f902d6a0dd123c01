#pragma once
// The Device I/O Request records: the common header and one record per request kind, each read
// from a bounded cursor. A reader that finds the PDU too short fails (false) and leaves its record
// zeroed where it stopped; the channel then answers the request with an error status.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct DeviceMajor {
    enum xcode_enum : uint32_t {
        Create = 0,
        Close = 2,
        Read = 3,
        Write = 4,
        QueryInformation = 5,
        SetInformation = 6,
        FlushBuffers = 9,
        QueryVolumeInformation = 10,
        SetVolumeInformation = 11,
        DirectoryControl = 12,
        DeviceControl = 14,
        Shutdown = 16,
        LockControl = 17,
        Cleanup = 18,
        QuerySecurity = 20,
        SetSecurity = 21,
    };
};

struct DeviceMinor {
    enum xcode_enum : uint32_t { QueryDirectory = 1, NotifyChangeDirectory = 2 };
};

// DR_DEVICE_IOREQUEST after the RDPDR header.
struct tagDR_DEVICE_IOREQUEST {
    uint16_t Component = 0;
    uint16_t PacketId = 0;
    uint32_t DeviceId = 0;
    uint32_t FileId = 0;
    uint32_t CompletionId = 0;
    uint32_t MajorFunction = 0;
    uint32_t MinorFunction = 0;
};
bool ReadDeviceIORequest(RdpReader& in, tagDR_DEVICE_IOREQUEST& header);

struct tagDR_CREATE_REQ : tagDR_DEVICE_IOREQUEST {
    uint32_t DesiredAccess = 0;
    uint64_t AllocationSize = 0;
    uint32_t FileAttributes = 0;
    uint32_t SharedAccess = 0;
    uint32_t CreateDisposition = 0;
    uint32_t CreateOptions = 0;
    uint32_t PathLength = 0;
};
struct tagDR_CLOSE_REQ : tagDR_DEVICE_IOREQUEST {};
struct tagDR_READ_REQ : tagDR_DEVICE_IOREQUEST {
    uint32_t Length = 0;
    uint64_t Offset = 0;
};
struct tagDR_WRITE_REQ : tagDR_DEVICE_IOREQUEST {
    uint32_t Length = 0;
    uint64_t Offset = 0;
};
// Query and set information, query and set volume information share one layout.
struct tagDR_INFORMATION_REQ : tagDR_DEVICE_IOREQUEST {
    uint32_t FsInformationClass = 0;
    uint32_t Length = 0;
};
struct tagDR_DRIVE_QUERY_INFORMATION_REQ : tagDR_INFORMATION_REQ {};
struct tagDR_DRIVE_SET_INFORMATION_REQ : tagDR_INFORMATION_REQ {};
struct tagDR_DRIVE_QUERY_VOLUME_INFORMATION_REQ : tagDR_INFORMATION_REQ {};
struct tagDR_DRIVE_SET_VOLUME_INFORMATION_REQ : tagDR_INFORMATION_REQ {};
struct tagDR_DRIVE_QUERY_DIRECTORY_REQ : tagDR_DEVICE_IOREQUEST {
    uint32_t FsInformationClass = 0;
    uint8_t InitialQuery = 0;
    uint32_t PathLength = 0;
};
struct tagDR_DRIVE_NOTIFY_CHANGE_DIRECTORY_REQ : tagDR_DEVICE_IOREQUEST {
    uint8_t WatchTree = 0;
    uint32_t CompletionFilter = 0;
};
struct tagDR_CONTROL_REQ : tagDR_DEVICE_IOREQUEST {
    uint32_t OutputBufferLength = 0;
    uint32_t InputBufferLength = 0;
    uint32_t IoControlCode = 0;
    RdpReader InputBuffer;
};
struct tagDR_DRIVE_LOCK_REQ : tagDR_DEVICE_IOREQUEST {
    uint32_t Operation = 0;
    uint32_t F = 0;
    uint32_t NumLocks = 0;
};

// Each reader takes the cursor just after the common header and leaves it at the request's data
// (Path, WriteData, SetBuffer) where the request has one. Lengths announced by the request are
// checked against what arrived: a Path, WriteData or SetBuffer longer than the PDU fails.
bool ReadCreateRequest(RdpReader& in, tagDR_CREATE_REQ& r);
bool ReadReadRequest(RdpReader& in, tagDR_READ_REQ& r);
bool ReadWriteRequest(RdpReader& in, tagDR_WRITE_REQ& r);
bool ReadInformationRequest(RdpReader& in, tagDR_INFORMATION_REQ& r, bool hasData);
bool ReadQueryDirectoryRequest(RdpReader& in, tagDR_DRIVE_QUERY_DIRECTORY_REQ& r);
bool ReadNotifyChangeRequest(RdpReader& in, tagDR_DRIVE_NOTIFY_CHANGE_DIRECTORY_REQ& r);
bool ReadControlRequest(RdpReader& in, tagDR_CONTROL_REQ& r);
bool ReadLockRequest(RdpReader& in, tagDR_DRIVE_LOCK_REQ& r);

}  // namespace RDP
