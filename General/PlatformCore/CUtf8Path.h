#pragma once
// A wide path converted to UTF-8 in a zeroed, always terminated 4096-byte buffer: the form every
// path takes on its way to the system. A null, empty or too long path, or one holding a value the
// encoder rejects, is not valid().
//
// Threads: one owner.
#include "General/PlatformCore/Win32Compat.h"

class CUtf8Path {
public:
    explicit CUtf8Path(const wchar_t* path, unsigned bytes = QEL_MAX_PATH_BYTES);
    CUtf8Path(const CUtf8Path&) = delete;
    CUtf8Path& operator=(const CUtf8Path&) = delete;

    bool valid() const { return m_valid; }
    const char* c_str() const { return m_text; }

private:
    char m_text[QEL_MAX_PATH_BYTES + 1];
    bool m_valid = false;
};
