// MCS Connect-Response with GCC server data blocks, from the 0x66 of its application tag on.
#include <cstddef>
#include <cstdint>

#include "Session/RdpPacket/MCSConnectResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RdpReader in(data, size);
    RDP::RdpPacket::MCSConnectResponse response;
    if (!response.Parse(&in, static_cast<unsigned>(size), 0)) return 0;
    if (response.channelCount > RDP::RdpPacket::MCSConnectResponse::kMaxChannels) __builtin_trap();
    // What the parse handed out lies inside the input.
    const uint8_t* end = data + size;
    volatile uint8_t sink = 0;
    for (const uint8_t* p = response.serverRandom.p; p && p < response.serverRandom.end; ++p) sink ^= *p;
    for (const uint8_t* p = response.serverCertificate.p; p && p < response.serverCertificate.end; ++p) sink ^= *p;
    if (response.serverCertificate.end > end || response.serverRandom.end > end) __builtin_trap();
    (void)sink;
    return 0;
}
