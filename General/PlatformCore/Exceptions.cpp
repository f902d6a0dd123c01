/*
 * Frees an exception only while its auto-delete flag is set, and copies a file exception's message
 * only when it fits whole.
 */
#include "General/PlatformCore/CException.h"
#include "General/PlatformCore/CFileException.h"

#include <cwchar>

void CException::Delete() {
    if (!m_bAutoDelete) return;
    m_bAutoDelete = 0;
    delete this;
}

bool CFileException::GetErrorMessage(wchar_t* buffer, unsigned max) const {
    if (!buffer || max < static_cast<unsigned>(m_message.GetLength()) + 1) return false;
    wcsncpy(buffer, m_message.GetString(), max);
    return true;
}
