#pragma once
// A wide file name with its UTF-8 copy, for the OpenSSL calls that take narrow names.
//
// Threads: one owner.
#include "General/PlatformCore/CStringT.h"

class CAnsiCompatibleFile {
public:
    CAnsiCompatibleFile(const wchar_t* path, int /*unused*/) : m_path(path), m_narrow(path) {}
    const char* GetAnsiFile() const { return m_path ? m_narrow.GetString() : nullptr; }  // null for none

private:
    const wchar_t* m_path;  // borrowed
    CStringT<char, wchar_t> m_narrow;
};
