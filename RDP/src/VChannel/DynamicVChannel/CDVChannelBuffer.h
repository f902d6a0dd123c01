#pragma once
// CDVChannelBuffer: a dynamic channel's output buffer. A channel writes its payload from the
// payload start; the 10 bytes in front of it are where the multiplexer writes the DRDYNVC header,
// so header and payload leave in one send.
//
// Threads: used under its channel's send lock.
#include <memory>

#include "Utils/RdpBuffer.h"

namespace RDP {

class CDVChannelBuffer {
public:
    static constexpr unsigned kSize = 1600;
    static constexpr unsigned kHeaderRoom = 10;
    static constexpr unsigned kPayloadRoom = kSize - kHeaderRoom;

    // Room for payloadRoom bytes after the header room; a buffer whose memory could not be had
    // has no room at all.
    explicit CDVChannelBuffer(unsigned payloadRoom = kPayloadRoom);
    CDVChannelBuffer(const CDVChannelBuffer&) = delete;
    CDVChannelBuffer& operator=(const CDVChannelBuffer&) = delete;

    // A cursor over the whole payload room, at the payload start.
    RdpBuffer getPayload() const { return RdpBuffer(getPayloadStart(), m_payloadRoom); }
    unsigned char* getPayloadStart() const { return m_storage ? m_storage.get() + kHeaderRoom : nullptr; }
    unsigned getPayloadRoom() const { return m_payloadRoom; }

private:
    std::unique_ptr<unsigned char[]> m_storage;
    unsigned m_payloadRoom = 0;
};

}  // namespace RDP
