#pragma once
// LicensingPdu: one client licensing message (from its preamble on) sent to the I/O channel behind a
// basic security header that carries SEC_LICENSE_PKT.
#include <vector>

#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {
namespace RdpPacket {

class LicensingPdu : public CRdpPacket {
public:
    static const unsigned kSecLicensePkt = 0x0080;

    // message is borrowed and must outlive Send.
    explicit LicensingPdu(const std::vector<unsigned char>& message) : m_message(message) {}
    bool getObjectData(SerializationInfo& info) override;

private:
    const std::vector<unsigned char>& m_message;
};

}  // namespace RdpPacket
}  // namespace RDP
