#pragma once
// What CFile::GetStatus reports about a path.
#include "General/PlatformCore/CTime.h"

#include <cstdint>

struct CFileStatus {
    CTime m_ctime;  // status change
    CTime m_mtime;
    CTime m_atime;
    uint64_t m_size = 0;
    uint8_t m_attribute = 0;  // 0x10 directory, 0x08 block device, 0 otherwise
};
