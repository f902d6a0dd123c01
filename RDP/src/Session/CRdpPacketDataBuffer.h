#pragma once
// CRdpPacketDataBuffer: one owned, zero-filled byte array and a cursor that spans it.
//
// Threads: belongs to its owner; the connection's output buffer is touched only under the socket mutex.
#include <cstddef>
#include <memory>

#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpPacketDataBuffer {
public:
    CRdpPacketDataBuffer() = default;
    // A zero-filled array of size bytes; an empty buffer (no data, size 0) when size is 0 or memory is short.
    explicit CRdpPacketDataBuffer(unsigned size);
    ~CRdpPacketDataBuffer() = default;
    CRdpPacketDataBuffer(const CRdpPacketDataBuffer&) = delete;
    CRdpPacketDataBuffer& operator=(const CRdpPacketDataBuffer&) = delete;

    // A cursor over the whole array, or null for an empty buffer. Callers copy it before moving it.
    const RdpReader* getData() const { return m_bytes ? &m_view : nullptr; }
    unsigned getSize() const { return m_size; }
    unsigned char* begin() const { return m_bytes.get(); }
    unsigned char* end() const { return m_bytes ? m_bytes.get() + m_size : nullptr; }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
    RdpBuffer m_view;
    unsigned m_size = 0;
};

}  // namespace RDP
