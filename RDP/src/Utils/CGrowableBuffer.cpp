#include "Utils/CGrowableBuffer.h"

#include <cstring>
#include <new>

namespace RDP {
namespace Utils {

CGrowableBuffer* CGrowableBuffer::Create(size_t limit) { return new (std::nothrow) CGrowableBuffer(limit); }

bool CGrowableBuffer::Append(const unsigned char* bytes, size_t n) {
    if (n > m_limit - m_size) return false;
    const size_t needed = m_size + n;
    if (needed > m_capacity) {
        size_t capacity = m_capacity < kFirstReserve ? kFirstReserve : m_capacity;
        while (capacity < needed) capacity = capacity > m_limit / 2 ? m_limit : capacity * 2;
        if (capacity > m_limit) capacity = m_limit;
        // realloc keeps the bytes; large blocks are moved by remapping rather than copying.
        auto* grown = static_cast<unsigned char*>(std::realloc(m_storage.get(), capacity));
        if (!grown) return false;
        m_storage.release();
        m_storage.reset(grown);
        m_capacity = capacity;
    }
    if (n) std::memcpy(m_storage.get() + m_size, bytes, n);
    m_size = needed;
    data = RdpBuffer(m_storage.get(), m_size);
    return true;
}

}  // namespace Utils
}  // namespace RDP
