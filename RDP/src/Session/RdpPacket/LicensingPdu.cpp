/*
 * Copies the borrowed licensing message unchanged into the packet; the TPKT, MCS and security
 * headers are only requested through fields of info, not written here.
 */
#include "Session/RdpPacket/LicensingPdu.h"

namespace RDP {
namespace RdpPacket {

bool LicensingPdu::getObjectData(SerializationInfo& info) {
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderMcs | SerializationInfo::HeaderSecurity;
    info.mcsType = SerializationInfo::McsSendDataRequest;
    info.securityFlags = kSecLicensePkt;
    if (!info.Reserve(40)) return false;
    return info.cursor.out_copy(m_message.data(), m_message.size());
}

}  // namespace RdpPacket
}  // namespace RDP
