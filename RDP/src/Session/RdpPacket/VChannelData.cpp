/*
 * Writes one virtual channel chunk behind its 8-byte channel header, with no share headers around
 * it.
 */
#include "Session/RdpPacket/VChannelData.h"

namespace RDP {
namespace RdpPacket {

bool VChannelData::getObjectData(SerializationInfo& info) {
    if (m_chunkLength > kMaxChunk) return false;
    // An empty chunk may come without a reader.
    if (m_chunkLength && (!m_data || !m_data->has(m_chunkLength))) return false;
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderMcs | SerializationInfo::HeaderSecurity;
    info.mcsType = SerializationInfo::McsSendDataRequest;
    info.securityFlags = SerializationInfo::kSecEncrypt;
    // The largest header stack here needs 27 bytes: TPKT 4, X.224 3, MCS 8, security 12.
    if (!info.Reserve(40)) return false;
    RdpBuffer& w = info.cursor;
    w.out_uint32_le(m_totalLength);
    w.out_uint32_le(m_flags);
    if (m_chunkLength) w.out_copy(m_data->p, m_chunkLength);
    return w.ok();
}

}  // namespace RdpPacket
}  // namespace RDP
