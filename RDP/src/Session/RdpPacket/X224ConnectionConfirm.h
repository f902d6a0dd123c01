#pragma once
// X224ConnectionConfirm: the server's X.224 Connection Confirm TPDU with its RDP Negotiation
// Response or Failure, parsed from the bytes behind the length indicator.
//
// On success the protocol word is the selected protocol (0 standard RDP security, 1 TLS, 2 CredSSP,
// 8 CredSSP with early user authorisation); on a negotiation failure it is 0xC0000000 | failureCode.
// A confirm that is cut short, or that selects a protocol the client did not ask for, is not a
// success either: its error code is ErrorInfo::MalformedPdu. Selecting standard RDP
// security (0) is always accepted: servers configured for it answer a TLS request that way.
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"
#include "Utils/ErrorInfo.h"

namespace RDP {
namespace RdpPacket {

class X224ConnectionConfirm : public CRdpPacket {
public:
    static const uint32_t kFailureBit = 0xC0000000;

    // data stands on the TPDU code byte and ends with the TPKT payload; it is not moved.
    // requestedProtocols: what the Connection Request of this attempt asked for.
    X224ConnectionConfirm(const RdpReader* data, uint32_t requestedProtocols);

    bool getObjectData(SerializationInfo&) override { return false; }

    bool isSuccess() const { return !m_malformed && !m_unrequested && (m_protocol & kFailureBit) == 0; }
    uint32_t getProtocol() const { return m_protocol; }
    uint32_t getErrorCode() const {
        return (m_malformed || m_unrequested) ? static_cast<uint32_t>(ErrorInfo::MalformedPdu) : m_protocol;
    }
    int isExtendedClientDataSupported() const { return m_extendedClientDataSupported; }
    bool isMalformed() const { return m_malformed; }
    // The server selected a protocol the request did not offer.
    bool isUnrequestedSelection() const { return m_unrequested; }

    uint16_t sourceReference = 0;
    int graphicsPipelineSupported = 0;

private:
    uint32_t m_protocol = 0;
    int m_extendedClientDataSupported = 0;
    bool m_malformed = false;
    bool m_unrequested = false;
};

}  // namespace RdpPacket
}  // namespace RDP
