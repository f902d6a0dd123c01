/*
 * The size and the cursor are set only once the array exists, so a failed allocation leaves the
 * same empty state as size 0.
 */
#include "Session/CRdpPacketDataBuffer.h"

#include <new>

namespace RDP {

CRdpPacketDataBuffer::CRdpPacketDataBuffer(unsigned size) {
    if (size == 0) return;
    m_bytes.reset(new (std::nothrow) unsigned char[size]());
    if (!m_bytes) return;
    m_size = size;
    m_view = RdpBuffer(m_bytes.get(), size);
}

}  // namespace RDP
