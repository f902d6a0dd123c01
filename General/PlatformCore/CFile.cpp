/*
 * Wraps one libc stream: Open turns the flags into a mode string, and the other instance methods
 * work on the stream it leaves in m_pStream. That pointer is null until Open succeeds and again
 * after Close, so each of them tests it first. Streams opened in an append mode write at the end
 * of the file wherever Seek has put the position. The static methods take a path and touch no
 * stream.
 */
#include "General/PlatformCore/CFile.h"

#include "General/PlatformCore/CUtf8Path.h"
#include "General/PlatformCore/TextConversion.h"
#include "General/PlatformCore/Win32Compat.h"

#include <sys/stat.h>
#include <unistd.h>

CFile::~CFile() { Close(); }

bool CFile::Open(const wchar_t* path, unsigned flags) {
    const wchar_t* mode;
    bool mustExist = false;
    // Bits outside the mask are ignored. For example, 0x1001 gives "w" and 0x3001 gives "a", while
    // 0x1000 alone or 0x0003 is refused.
    switch (flags & (modeWrite | modeReadWrite | modeCreate | modeNoTruncate)) {
        case modeRead: mode = L"r"; break;
        case modeWrite: mode = L"a"; mustExist = true; break;
        case modeReadWrite: mode = L"a+"; mustExist = true; break;
        case modeCreate | modeWrite: mode = L"w"; break;
        case modeCreate | modeReadWrite: mode = L"w+"; break;
        case modeCreate | modeNoTruncate | modeWrite: mode = L"a"; break;
        case modeCreate | modeNoTruncate | modeReadWrite: mode = L"a+"; break;
        default: return false;
    }
    // "a" and "a+" would create a missing file, so existence is checked first. Failing here leaves
    // an earlier stream open, since Close comes later.
    if (mustExist) {
        CUtf8Path utf8(path);
        struct stat64 st;
        if (!utf8.valid() || stat64(utf8.c_str(), &st) != 0) return false;
    }
    Close();  // a second Open must not leak the first stream
    m_pStream = _tfopen(path, mode);
    if (!m_pStream) return false;
    m_strFileName = path;
    return true;
}

unsigned CFile::Read(void* buffer, unsigned count) {
    if (!m_pStream || !buffer) return 0;
    // An item size of 1 makes the result a byte count, which is short at end of file or on an
    // error.
    return static_cast<unsigned>(fread(buffer, 1, count, m_pStream));
}

void CFile::Write(const void* data, unsigned count) {
    if (m_pStream && data) fwrite(data, 1, count, m_pStream);
}

void CFile::SeekToBegin() {
    if (m_pStream) fseeko64(m_pStream, 0, SEEK_SET);
}

int CFile::Seek(long long offset, unsigned from) {
    if (!m_pStream) return -1;
    int origin;
    switch (from) {
        case begin: origin = SEEK_SET; break;
        case current: origin = SEEK_CUR; break;
        case end: origin = SEEK_END; break;
        default: return -1;
    }
    return fseeko64(m_pStream, static_cast<off64_t>(offset), origin) == 0 ? 0 : -1;
}

// A result of 0 can also mean an empty file.
unsigned long long CFile::SeekToEnd() {
    if (!m_pStream || fseeko64(m_pStream, 0, SEEK_END) != 0) return 0;
    const off64_t pos = ftello64(m_pStream);
    return pos < 0 ? 0 : static_cast<unsigned long long>(pos);
}

unsigned long long CFile::GetLength() const {
    if (!m_pStream) return 0;
    const off64_t saved = ftello64(m_pStream);
    if (saved < 0 || fseeko64(m_pStream, 0, SEEK_END) != 0) return 0;
    const off64_t length = ftello64(m_pStream);
    // The position is restored before length is judged, so a failed ftello64 still puts it back.
    if (fseeko64(m_pStream, saved, SEEK_SET) != 0 || length < 0) return 0;
    return static_cast<unsigned long long>(length);
}

int CFile::SetLength(unsigned long long length) {
    // off64_t is signed, so a larger length would turn negative in the cast.
    if (!m_pStream || length > static_cast<unsigned long long>(INT64_MAX)) return -1;
    // Buffered writes land first, or they would extend the file again afterwards.
    if (fflush(m_pStream) != 0) return -1;
    return ftruncate64(fileno(m_pStream), static_cast<off64_t>(length)) == 0 ? 0 : -1;
}

void CFile::Close() {
    if (m_pStream) {
        fclose(m_pStream);
        m_pStream = nullptr;
    }
    m_strFileName.Empty();
}

void CFile::Remove(const wchar_t* path) {
    const CStringT<char, wchar_t> utf8(path);
    // unlink does not remove directories, and its result is dropped.
    if (!utf8.IsEmpty()) unlink(utf8.GetString());
}

bool CFile::GetStatus(const wchar_t* path, CFileStatus& status) {
    const CStringT<char, wchar_t> utf8 = ConvertStringToUTF8(path, 0);
    struct stat64 st;
    if (utf8.IsEmpty() || stat64(utf8.GetString(), &st) != 0) return false;
    status.m_ctime = static_cast<long long>(st.st_ctime);
    status.m_mtime = static_cast<long long>(st.st_mtime);
    status.m_atime = static_cast<long long>(st.st_atime);
    status.m_size = static_cast<uint64_t>(st.st_size);
    status.m_attribute = S_ISDIR(st.st_mode) ? 0x10 : S_ISBLK(st.st_mode) ? 0x08 : 0;
    return true;
}
