/*
 * Gives the drive code named 32-bit status codes to put in its completions, so that handlers and
 * the errno table share one set of values.
 */
#pragma once
// The NTSTATUS values the redirected devices answer with.
#include <cstdint>

namespace RDP {

struct NtStatus {
    // Unscoped inside the struct, so code writes NtStatus::Success and the value converts to
    // uint32_t without a cast. The top two bits are the severity: 0x8 marks a warning, 0xC an
    // error.
    enum xcode_enum : uint32_t {
        Success = 0x00000000,
        NoMoreFiles = 0x80000006,
        Unsuccessful = 0xC0000001,
        InvalidHandle = 0xC0000008,
        InvalidParameter = 0xC000000D,
        NoSuchFile = 0xC000000F,
        InvalidDeviceRequest = 0xC0000010,
        EndOfFile = 0xC0000011,
        AccessDenied = 0xC0000022,
        ObjectNameInvalid = 0xC0000033,
        ObjectNameNotFound = 0xC0000034,
        ObjectNameCollision = 0xC0000035,
        ObjectPathNotFound = 0xC000003A,
        DiskFull = 0xC000007F,
        InsufficientResources = 0xC000009A,
        FileIsADirectory = 0xC00000BA,
        NotSupported = 0xC00000BB,
        DirectoryNotEmpty = 0xC0000101,
        NotADirectory = 0xC0000103,
        CannotDelete = 0xC0000121,
    };
};

}  // namespace RDP
