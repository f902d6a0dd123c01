#include "VChannel/Clipboard/CClipboardFormats.h"

#include <cstring>
#include <new>

namespace RDP {

bool CClipboardFormats::setNew(const RdpReader* source, unsigned size) {
    m_bytes.reset();
    m_copy = RdpBuffer();
    m_walk = RdpBuffer();
    m_size = 0;
    m_formatId = 0;
    if (!source || size == 0) return source != nullptr || size == 0;
    if (!source->has(size)) return false;
    m_bytes.reset(new (std::nothrow) unsigned char[size]);
    if (!m_bytes) return false;
    std::memcpy(m_bytes.get(), source->p, size);
    m_size = size;
    m_copy = RdpBuffer(m_bytes.get(), size);
    return true;
}

void CClipboardFormats::IteratorBegin() {
    m_walk = m_bytes ? m_copy : RdpBuffer();
    m_formatId = 0;
}

uint32_t CClipboardFormats::IteratorNext() {
    if (!m_walk.has(4)) {
        m_walk = RdpBuffer();
        m_formatId = 0;
        return 0;
    }
    RdpReader entry = m_walk;
    m_formatId = entry.in_uint32_le();
    const size_t step = m_walk.remaining() < kShortNameEntrySize ? m_walk.remaining() : kShortNameEntrySize;
    m_walk.in_skip(step);
    return m_formatId;
}

}  // namespace RDP
