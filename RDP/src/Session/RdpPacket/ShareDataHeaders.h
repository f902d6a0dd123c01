#pragma once
// The header request every client share data PDU makes of the header builder: TPKT, X.224, MCS
// Send Data Request, the security header with the given flags, and the share control and share
// data headers with pduType 7 (data PDU).
#include <cstdint>

#include "Session/RdpPacket/SerializationInfo.h"

namespace RDP {

class CRdpConnecter;

namespace RdpPacket {

// Room in front of the body for the largest header stack (TPKT 4, X.224 3, MCS 8, security 12, share 18).
const unsigned kShareDataHeaderRoom = 48;

// Names the headers and reserves their room; false when the output buffer cannot hold them.
bool BeginShareData(SerializationInfo& info, uint16_t pduSource, uint8_t pduType2, uint32_t securityFlags);

// The user's MCS channel: the user channel id + 1001.
uint16_t UserPduSource(const CRdpConnecter* connecter);

}  // namespace RdpPacket
}  // namespace RDP
