#pragma once
// A file error with a message (UTF-8 given, kept wide).
#include "General/PlatformCore/CException.h"
#include "General/PlatformCore/CStringT.h"

class CFileException : public CException {
public:
    explicit CFileException(const char* message) : CException(1), m_message(message) {}
    ~CFileException() override = default;

    // False when `max` cannot hold the message and its terminator.
    bool GetErrorMessage(wchar_t* buffer, unsigned max) const;

private:
    CStringT<wchar_t, char> m_message;
};
