/*
 * Prepares an outgoing context for a share data PDU and works out the sender's channel. The body
 * may be written only after BeginShareData has returned true.
 */
#include "Session/RdpPacket/ShareDataHeaders.h"

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"

namespace RDP {
namespace RdpPacket {

bool BeginShareData(SerializationInfo& info, uint16_t pduSource, uint8_t pduType2, uint32_t securityFlags) {
    // HeaderX224 isn't named because HeaderMcs already brings the X.224 bytes.
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderMcs | SerializationInfo::HeaderSecurity |
                       SerializationInfo::HeaderShareData;
    info.mcsType = SerializationInfo::McsSendDataRequest;
    info.securityFlags = securityFlags;
    info.pduType = 7;
    info.pduSource = pduSource;
    info.pduType2 = pduType2;
    return info.Reserve(kShareDataHeaderRoom);
}

uint16_t UserPduSource(const CRdpConnecter* connecter) {
    const CRdpSessionSettings* session = connecter ? connecter->getRdpSessionSettings() : nullptr;
    // User channel id 6 gives 1007; without a session the result is 1001.
    return static_cast<uint16_t>((session ? session->getUserChannelId() : 0) + 1001);
}

}  // namespace RdpPacket
}  // namespace RDP
