#pragma once
// A thin owner of a libc stream with a wide path. Positions and lengths are 64-bit.
//
// Threads: one thread at a time.
#include "General/PlatformCore/CFileStatus.h"
#include "General/PlatformCore/CStringT.h"

#include <cstdio>

class CFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition : unsigned { begin = 0, current = 1, end = 2 };
    static const int hFileNull = 0;

    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Read "r"; write without create appends to an existing file ("a"), read-write so ("a+");
    // create truncates ("w", "w+") unless modeNoTruncate ("a", "a+"). Other combinations fail.
    // A file already open is closed first.
    bool Open(const wchar_t* path, unsigned flags);
    unsigned Read(void* buffer, unsigned count);  // 0 when no file is open
    void Write(const void* data, unsigned count);
    void SeekToBegin();
    int Seek(long long offset, unsigned from);     // 0, or -1 (bad origin, no file, failure)
    unsigned long long SeekToEnd();                // the new position; 0 on failure
    unsigned long long GetLength() const;          // the position is kept; 0 on failure
    int SetLength(unsigned long long length);      // 0, or -1 (failure, no file)
    const CStringT<wchar_t, char>& GetFilePath() const { return m_strFileName; }
    void Close();

    static void Remove(const wchar_t* path);
    // Fills status only on success.
    static bool GetStatus(const wchar_t* path, CFileStatus& status);

private:
    CStringT<wchar_t, char> m_strFileName;
    FILE* m_pStream = nullptr;
};
