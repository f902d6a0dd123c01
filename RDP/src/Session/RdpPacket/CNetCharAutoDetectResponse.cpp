/*
 * Writes the auto-detect reply body behind reserved header room; the length stays unset here, so
 * CRdpPacket::Send has the headers made afterwards.
 */
#include "Session/RdpPacket/CNetCharAutoDetectResponse.h"

namespace RDP {
namespace RdpPacket {

namespace {
// TPKT 4, X.224 3, MCS 8, security 12.
const unsigned kHeaderRoom = 32;
}  // namespace

bool CNetCharAutoDetectResponse::getObjectData(SerializationInfo& info) {
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderMcs | SerializationInfo::HeaderSecurity;
    info.mcsType = SerializationInfo::McsSendDataRequest;
    info.securityFlags = kSecAutodetectRsp;
    // The four headers need 27 bytes at most, so 32 suffices.
    if (!info.Reserve(kHeaderRoom)) return false;
    RdpBuffer& w = info.cursor;
    const bool rtt = m_responseType == 0;
    // The length counts itself: 1 + 1 + 2 + 2 = 6, and two more 32-bit fields make 14 (0x0E).
    w.out_uint8(rtt ? 0x06 : 0x0E);  // headerLength
    w.out_uint8(0x01);               // TYPE_ID_AUTODETECT_RESPONSE
    w.out_uint16_le(m_sequenceNumber);
    w.out_uint16_le(m_responseType);
    if (!rtt) {
        w.out_uint32_le(m_timeDelta);
        w.out_uint32_le(m_byteCount);
    }
    return w.ok();
}

}  // namespace RdpPacket
}  // namespace RDP
