#pragma once
// The platform core's strings: CStringT<wchar_t, char> (UTF-32 text, the main string type) and
// CStringT<char, wchar_t> (UTF-8 text for libc and OpenSSL). Conversions between the two widths go
// through the UTF converters; text that does not convert becomes the empty string.
//
// The block is a malloc block holding the text and its terminator; the length counts the
// terminator (the empty string has length 1). Blocks grow to the exact size needed and a replaced
// text gets a block of exactly its size. An allocation that fails leaves the string as it was
// (formatting then gives the empty string); the data pointer is never null.
//
// Threads: a string is used by one thread at a time.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
class CSimpleStringT;

namespace PlatformCore {
// Conversions and formatting behind the two instantiations (CStringT.cpp).
void AssignConverted(CSimpleStringT<wchar_t>& out, const char* utf8);
void AssignConverted(CSimpleStringT<char>& out, const wchar_t* wide);
bool FormatText(CSimpleStringT<wchar_t>& out, const wchar_t* format, va_list args);
bool FormatText(CSimpleStringT<char>& out, const char* format, va_list args);
bool IsSpaceChar(wchar_t c);
bool IsSpaceChar(char c);

template <typename T>
size_t TextLength(const T* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

template <typename T>
int TextCompare(const T* a, const T* b) {
    for (;; ++a, ++b) {
        // Compare as unsigned units so that UTF-8 bytes and UTF-32 values order by code point.
        using U = typename std::conditional<sizeof(T) == 1, unsigned char, uint32_t>::type;
        const U x = static_cast<U>(*a), y = static_cast<U>(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}
}  // namespace PlatformCore

template <typename T>
class CSimpleStringT {
public:
    CSimpleStringT() { InitEmpty(); }
    CSimpleStringT(const CSimpleStringT& other) {
        InitEmpty();
        SetText(other.m_pszData, static_cast<size_t>(other.m_nDataLength - 1));
    }
    ~CSimpleStringT() {
        Release();
        m_pszData = nullptr;
        m_nDataLength = 0;
        m_nAllocLength = 0;
    }

    // Same-width assignment: a null or empty text empties the string; a pointer into the string's
    // own block is copied before the block is released.
    CSimpleStringT& operator=(const T* text) {
        SetText(text, PlatformCore::TextLength(text));
        return *this;
    }
    CSimpleStringT& operator=(const CSimpleStringT& other) {
        if (this != &other) SetText(other.m_pszData, static_cast<size_t>(other.m_nDataLength - 1));
        return *this;
    }

    const T* GetString() const { return m_pszData; }
    operator const T*() const { return m_pszData; }
    int GetLength() const { return m_nDataLength - 1; }
    int GetAllocLength() const { return m_nAllocLength; }  // characters of the block, terminator included
    bool IsEmpty() const { return m_nDataLength == 1; }
    void Empty() { SetText(nullptr, 0); }
    T GetAt(int i) const { return (i >= 0 && i < GetLength()) ? m_pszData[i] : T(0); }

    // Appends; false (and the string unchanged) when memory runs out.
    bool Append(const T* text, size_t n) {
        if (!text || n == 0) return true;
        const size_t newLength = static_cast<size_t>(m_nDataLength) + n;
        if (newLength > static_cast<size_t>(INT32_MAX)) return false;
        const bool inside = text >= m_pszData && text < m_pszData + m_nAllocLength;
        const size_t offset = inside ? static_cast<size_t>(text - m_pszData) : 0;
        if (!Reserve(static_cast<int32_t>(newLength))) return false;
        if (inside) text = m_pszData + offset;
        memmove(m_pszData + m_nDataLength - 1, text, n * sizeof(T));
        m_nDataLength = static_cast<int32_t>(newLength);
        m_pszData[m_nDataLength - 1] = 0;
        return true;
    }
    bool Append(const T* text) { return Append(text, PlatformCore::TextLength(text)); }
    CSimpleStringT& operator+=(const T* text) {
        Append(text);
        return *this;
    }
    CSimpleStringT& operator+=(const CSimpleStringT& other) {
        Append(other.m_pszData, static_cast<size_t>(other.m_nDataLength - 1));
        return *this;
    }
    CSimpleStringT& operator+=(T ch) {
        Append(&ch, ch ? 1 : 0);
        return *this;
    }

    // Writable room for n characters and a terminator (the new part zero-filled); null when
    // memory runs out. ReleaseBuffer recounts the length up to the first zero.
    T* GetBuffer(int n) {
        if (n < 0 || n >= INT32_MAX) return nullptr;
        const int32_t old = m_nAllocLength;
        if (old < n + 1) {
            if (!Reserve(n + 1)) return nullptr;
            memset(m_pszData + old, 0, static_cast<size_t>(m_nAllocLength - old) * sizeof(T));
        }
        return m_pszData;
    }
    void ReleaseBuffer() {
        if (m_nAllocLength == 0) return;
        int32_t n = 0;
        while (n < m_nAllocLength - 1 && m_pszData[n]) ++n;
        memset(m_pszData + n, 0, static_cast<size_t>(m_nAllocLength - n) * sizeof(T));
        m_nDataLength = n + 1;
    }

    int Find(T ch, int start = 0) const {
        for (int i = start < 0 ? 0 : start; i < GetLength(); ++i)
            if (m_pszData[i] == ch) return i;
        return -1;
    }
    int Find(const T* sub, int start = 0) const {
        const size_t n = PlatformCore::TextLength(sub);
        if (start < 0) start = 0;
        for (int i = start; i + static_cast<long long>(n) <= GetLength(); ++i)
            if (memcmp(m_pszData + i, sub, n * sizeof(T)) == 0) return i;
        return -1;
    }
    int ReverseFind(T ch) const {
        for (int i = GetLength(); i-- > 0;)
            if (m_pszData[i] == ch) return i;
        return -1;
    }
    int Compare(const T* text) const { return PlatformCore::TextCompare(m_pszData, text ? text : EmptyText()); }

protected:
    // Replaces the text by n characters of text (which may lie in the string's own block).
    bool SetText(const T* text, size_t n) {
        if (!text || n == 0) {
            if (m_nDataLength == 1) return true;
            T* fresh = static_cast<T*>(malloc(sizeof(T)));
            if (!fresh) {
                m_pszData[0] = 0;  // keep the old block, empty
                m_nDataLength = 1;
                return false;
            }
            Release();
            Adopt(fresh, 0);
            return true;
        }
        if (n >= static_cast<size_t>(INT32_MAX)) return false;
        T* fresh = static_cast<T*>(malloc((n + 1) * sizeof(T)));
        if (!fresh) return false;
        memcpy(fresh, text, n * sizeof(T));
        Release();
        Adopt(fresh, n);
        return true;
    }

private:
    static T* EmptyText() {
        static T zero = 0;  // only ever read: its capacity is recorded as 0
        return &zero;
    }
    void InitEmpty() {
        T* block = static_cast<T*>(malloc(sizeof(T)));
        if (block) {
            Adopt(block, 0);
        } else {
            m_pszData = EmptyText();
            m_nDataLength = 1;
            m_nAllocLength = 0;
        }
    }
    void Adopt(T* block, size_t n) {
        block[n] = 0;
        m_pszData = block;
        m_nDataLength = m_nAllocLength = static_cast<int32_t>(n + 1);
    }
    void Release() {
        if (m_nAllocLength > 0) free(m_pszData);
    }
    // Exact growth to `chars` characters.
    bool Reserve(int32_t chars) {
        if (m_nAllocLength >= chars) return true;
        T* block = static_cast<T*>(m_nAllocLength > 0 ? realloc(m_pszData, static_cast<size_t>(chars) * sizeof(T))
                                                      : malloc(static_cast<size_t>(chars) * sizeof(T)));
        if (!block) return false;
        if (m_nAllocLength == 0) block[0] = 0;
        m_pszData = block;
        m_nAllocLength = chars;
        return true;
    }

    T* m_pszData;
    int32_t m_nDataLength;   // characters including the terminator
    int32_t m_nAllocLength;  // characters of the block; 0 only for the static empty text
};

template <typename T, typename TOther>
class CStringT : public CSimpleStringT<T> {
    using Base = CSimpleStringT<T>;

public:
    CStringT() = default;
    CStringT(const CStringT&) = default;
    CStringT(const T* text) { Base::operator=(text); }
    // Other-width text, converted; null or unconvertible text gives the empty string.
    CStringT(const TOther* text) {
        if (text) PlatformCore::AssignConverted(*this, text);
    }

    CStringT& operator=(const CStringT& other) {
        Base::operator=(other);
        return *this;
    }
    CStringT& operator=(const T* text) {
        Base::operator=(text);
        return *this;
    }
    // A null argument leaves the string as it was.
    CStringT& operator=(const TOther* text) {
        if (text) PlatformCore::AssignConverted(*this, text);
        return *this;
    }

    // Replaces the text by the formatted text. Wide formats follow the Windows conventions
    // (%s wide, %S narrow); narrow ones are libc's. A failed wide formatting gives the empty
    // string, a failed narrow one leaves the text as it was.
    void FormatX(const T* format, va_list args) { PlatformCore::FormatText(*this, format, args); }
    void Format(const T* format, ...) {
        va_list args;
        va_start(args, format);
        FormatX(format, args);
        va_end(args);
    }
    void AppendFormat(const T* format, ...) {
        CStringT tail;
        va_list args;
        va_start(args, format);
        const bool ok = PlatformCore::FormatText(tail, format, args);
        va_end(args);
        if (ok) Base::operator+=(tail);
    }

    void TrimRight() {
        int n = this->GetLength();
        while (n > 0 && PlatformCore::IsSpaceChar(this->GetString()[n - 1])) --n;
        if (n != this->GetLength()) *this = Left(n);
    }
    void TrimLeft() {
        int n = 0;
        while (n < this->GetLength() && PlatformCore::IsSpaceChar(this->GetString()[n])) ++n;
        if (n > 0) *this = Mid(n);
    }
    void Trim() {
        TrimRight();
        TrimLeft();
    }

    // The first n characters (clipped; n <= 0 gives the empty string).
    CStringT Left(int n) const { return Mid(0, n); }
    CStringT Right(int n) const {
        const int len = this->GetLength();
        if (n > len) n = len;
        return n <= 0 ? CStringT() : Mid(len - n, n);
    }
    CStringT Mid(int first) const { return Mid(first, this->GetLength()); }
    CStringT Mid(int first, int count) const {
        CStringT out;
        const int len = this->GetLength();
        if (first < 0) first = 0;
        if (first >= len || count <= 0) return out;
        if (count > len - first) count = len - first;
        out.SetText(this->GetString() + first, static_cast<size_t>(count));
        return out;
    }

    friend CStringT operator+(const CStringT& a, const T* b) {
        CStringT out(a);
        out += b;
        return out;
    }
    friend CStringT operator+(const CStringT& a, const CStringT& b) {
        CStringT out(a);
        out += b;
        return out;
    }
    friend bool operator==(const CStringT& a, const T* b) { return a.Compare(b) == 0; }
    friend bool operator==(const CStringT& a, const CStringT& b) { return a.Compare(b.GetString()) == 0; }
    friend bool operator!=(const CStringT& a, const T* b) { return a.Compare(b) != 0; }
    friend bool operator!=(const CStringT& a, const CStringT& b) { return a.Compare(b.GetString()) != 0; }
    friend bool operator<(const CStringT& a, const CStringT& b) { return a.Compare(b.GetString()) < 0; }
};

using CStringW = CStringT<wchar_t, char>;
using CStringA = CStringT<char, wchar_t>;
