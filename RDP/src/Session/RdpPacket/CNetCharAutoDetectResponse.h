#pragma once
// CNetCharAutoDetectResponse: the client's reply to an auto-detect request: a round-trip response
// (response type 0) or bandwidth results, behind a security header flagged as an auto-detect response.
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {
namespace RdpPacket {

class CNetCharAutoDetectResponse : public CRdpPacket {
public:
    static const uint32_t kSecAutodetectRsp = 0x2000;

    CNetCharAutoDetectResponse(unsigned short sequenceNumber, unsigned short responseType, unsigned timeDelta,
                               unsigned byteCount)
        : m_sequenceNumber(sequenceNumber), m_responseType(responseType), m_timeDelta(timeDelta), m_byteCount(byteCount) {}

    bool getObjectData(SerializationInfo& info) override;

private:
    uint16_t m_sequenceNumber;
    uint16_t m_responseType;
    uint32_t m_timeDelta;
    uint32_t m_byteCount;
};

}  // namespace RdpPacket
}  // namespace RDP
