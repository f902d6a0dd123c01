#pragma once
// Room for one wide formatting: a 2048-character buffer on the stack first, then a heap block
// that doubles while the text does not fit, up to kMaxChars. Each attempt formats from its own
// copy of the argument list.
//
// Threads: one owner.
#include <cstdarg>
#include <cstddef>

class CWideFormatBuffer {
public:
    static constexpr size_t kStackChars = 2048;
    static constexpr size_t kMaxChars = size_t(1) << 20;

    CWideFormatBuffer() { m_stack[0] = 0; }
    ~CWideFormatBuffer();
    CWideFormatBuffer(const CWideFormatBuffer&) = delete;
    CWideFormatBuffer& operator=(const CWideFormatBuffer&) = delete;

    // False when the format is refused, the text would exceed kMaxChars or memory runs out;
    // the text is then empty.
    bool Format(const wchar_t* format, va_list args);
    const wchar_t* Text() const { return m_heap ? m_heap : m_stack; }
    int Length() const { return m_length; }

private:
    wchar_t m_stack[kStackChars];
    wchar_t* m_heap = nullptr;
    int m_length = 0;
};
