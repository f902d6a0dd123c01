#pragma once
// VChannelData: one chunk of a static virtual channel message: the CHANNEL_PDU_HEADER (total
// length of the message, chunk flags) and at most 1600 bytes of the message.
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {
namespace RdpPacket {

class VChannelData : public CRdpPacket {
public:
    static const unsigned kMaxChunk = 1600;

    // data's position holds the chunk (not copied until the PDU is written).
    VChannelData(unsigned flags, unsigned totalLength, const RdpReader* data, unsigned chunkLength)
        : m_flags(flags), m_totalLength(totalLength), m_chunkLength(chunkLength), m_data(data) {}

    // Refuses a chunk longer than kMaxChunk or one whose bytes are not all there.
    bool getObjectData(SerializationInfo& info) override;

private:
    uint32_t m_flags;
    uint32_t m_totalLength;
    uint32_t m_chunkLength;
    const RdpReader* m_data;
};

}  // namespace RdpPacket
}  // namespace RDP
