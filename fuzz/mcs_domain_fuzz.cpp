// MCS domain PDUs the client receives: Attach User Confirm, Channel Join Confirm, Reject MCS PDU
// Ultimatum and the Disconnect Provider Ultimatum's reason, each read from the same bytes.
#include <cstddef>
#include <cstdint>

#include "Session/RdpPacket/MCSDomainPDUs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace RDP::RdpPacket;
    RdpReader in(data, size);
    const unsigned length = static_cast<unsigned>(size);
    MCSAttachUserConfirm attach(&in, length);
    MCSChannelJoinConfirm join(&in, length);
    MCSRejectMCSPDUUltimatum reject(&in, length);
    (void)reject.getReasonString();
    (void)DisconnectProviderUltimatumReason(&in);
    if ((attach.malformed && attach.result == 0) || (join.malformed && join.result == 0)) __builtin_trap();
    if (in.p != data) __builtin_trap();
    return 0;
}
