// Readers of the Device I/O Request records.
#include "VChannel/Device/DeviceRequests.h"

namespace RDP {

// The one check covers all five 4-byte fields (5 × 4 = 20), so the reads below need none of their
// own. Component and PacketId are not taken from the cursor, only cleared.
bool ReadDeviceIORequest(RdpReader& in, tagDR_DEVICE_IOREQUEST& header) {
    if (!in.has(20)) return false;
    header.Component = 0;
    header.PacketId = 0;
    header.DeviceId = in.in_uint32_le();
    header.FileId = in.in_uint32_le();
    header.CompletionId = in.in_uint32_le();
    header.MajorFunction = in.in_uint32_le();
    header.MinorFunction = in.in_uint32_le();
    return true;
}

// The fixed part is 4 + 8 + 5 × 4 = 32 bytes.
bool ReadCreateRequest(RdpReader& in, tagDR_CREATE_REQ& r) {
    if (!in.has(32)) return false;
    r.DesiredAccess = in.in_uint32_le();
    r.AllocationSize = in.in_uint64_le();
    r.FileAttributes = in.in_uint32_le();
    r.SharedAccess = in.in_uint32_le();
    r.CreateDisposition = in.in_uint32_le();
    r.CreateOptions = in.in_uint32_le();
    r.PathLength = in.in_uint32_le();
    // Checks the path without consuming it. On failure here the record's fields are already filled
    // in.
    return in.has(r.PathLength);
}

namespace {

// Serves both read and write records, which begin alike: 4 + 8 + 20 bytes of padding = 32.
template <typename Record>
bool ReadLengthOffset(RdpReader& in, Record& r) {
    if (!in.has(32)) return false;
    r.Length = in.in_uint32_le();
    r.Offset = in.in_uint64_le();
    in.in_skip(20);  // Padding
    return true;
}

}  // namespace

bool ReadReadRequest(RdpReader& in, tagDR_READ_REQ& r) { return ReadLengthOffset(in, r); }

// The order matters: r.Length holds the request's value only once ReadLengthOffset has succeeded.
bool ReadWriteRequest(RdpReader& in, tagDR_WRITE_REQ& r) { return ReadLengthOffset(in, r) && in.has(r.Length); }

// With hasData false, Length is stored but not compared with the bytes left.
bool ReadInformationRequest(RdpReader& in, tagDR_INFORMATION_REQ& r, bool hasData) {
    if (!in.has(32)) return false;
    r.FsInformationClass = in.in_uint32_le();
    r.Length = in.in_uint32_le();
    in.in_skip(24);  // Padding
    return !hasData || in.has(r.Length);
}

bool ReadQueryDirectoryRequest(RdpReader& in, tagDR_DRIVE_QUERY_DIRECTORY_REQ& r) {
    if (!in.has(32)) return false;
    r.FsInformationClass = in.in_uint32_le();
    r.InitialQuery = in.in_uint8();
    r.PathLength = in.in_uint32_le();
    // 4 + 1 + 4 bytes read plus 23 skipped make up the 32 checked.
    in.in_skip(23);  // Padding
    return in.has(r.PathLength);
}

bool ReadNotifyChangeRequest(RdpReader& in, tagDR_DRIVE_NOTIFY_CHANGE_DIRECTORY_REQ& r) {
    // 1 + 4 bytes; no padding is required or skipped.
    if (!in.has(5)) return false;
    r.WatchTree = in.in_uint8();
    r.CompletionFilter = in.in_uint32_le();
    return true;
}

bool ReadControlRequest(RdpReader& in, tagDR_CONTROL_REQ& r) {
    if (!in.has(32)) return false;
    r.OutputBufferLength = in.in_uint32_le();
    r.InputBufferLength = in.in_uint32_le();
    r.IoControlCode = in.in_uint32_le();
    in.in_skip(20);  // Padding
    // Unlike a path or write data, the input goes into the record as its own reader.
    return in.in_sub(r.InputBuffer, r.InputBufferLength);
}

// Anything after these three fields stays unread in the cursor.
bool ReadLockRequest(RdpReader& in, tagDR_DRIVE_LOCK_REQ& r) {
    if (!in.has(12)) return false;
    r.Operation = in.in_uint32_le();
    r.F = in.in_uint32_le();
    r.NumLocks = in.in_uint32_le();
    return true;
}

}  // namespace RDP
