#pragma once
// MCSConnectResponse: the server's MCS Connect-Response (T.125, BER) with the GCC Conference Create
// Response and the server data blocks (core, security, network, message channel, multitransport).
//
// Parse reads a copy of the caller's cursor; every length is checked against the bytes that arrived
// before anything is read. The random and the certificate point into the received bytes and are valid
// only while the PDU is handled. A response that does not parse ends the attempt as a malformed PDU
// (ErrorInfo::MalformedPdu).
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"
#include "Session/RdpPacket/MCSDomainPDUs.h"

namespace RDP {
namespace RdpPacket {

class MCSConnectResponse : public CRdpPacket {
public:
    static const unsigned kMaxChannels = 30;

    MCSConnectResponse() = default;
    bool getObjectData(SerializationInfo&) override { return false; }

    // data stands on the 0x66 of the application tag 7F 66. requestedProtocols is what the Connection
    // Request of this attempt asked for (CRdpSecuredSettings::sentRequestedProtocols): when the server
    // core data echoes a different value the response is refused, a downgrade in transit. 1 parsed,
    // 0 refused; the result must still be 0.
    int Parse(const RdpReader* data, unsigned length, uint32_t requestedProtocols);

    int result = kMcsResultUnspecifiedFailure;
    uint32_t clientRequestedProtocols = 0;
    bool hasClientRequestedProtocols = false;
    // Set when the echoed protocols differ from those the client sent.
    bool protocolsMismatch = false;
    uint16_t ioChannelId = 0;
    uint16_t messageChannelId = 0;
    uint16_t channelCount = 0;
    uint16_t channelIds[kMaxChannels] = {};
    uint32_t encryptionMethod = 0;
    uint32_t earlyCapabilityFlags = 0;
    uint32_t encryptionLevel = 0;
    uint32_t serverRandomLength = 0;
    RdpReader serverRandom;
    uint32_t serverCertificateLength = 0;
    RdpReader serverCertificate;

private:
    bool parseBlock(uint16_t type, RdpReader& body);
};

}  // namespace RdpPacket
}  // namespace RDP
