// X.224 Connection Confirm parse. The first byte picks the protocols the request asked for; the rest
// is the TPDU from its code byte on.
#include <cstddef>
#include <cstdint>

#include "Session/RdpPacket/X224ConnectionConfirm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t requested = data[0] & 0x0B;
    RdpReader in(data + 1, size - 1);
    RDP::RdpPacket::X224ConnectionConfirm confirm(&in, requested);
    // A success never selects a protocol that was not asked for.
    if (confirm.isSuccess() && (confirm.getProtocol() & ~requested)) __builtin_trap();
    if (confirm.isMalformed() && confirm.isSuccess()) __builtin_trap();
    return 0;
}
