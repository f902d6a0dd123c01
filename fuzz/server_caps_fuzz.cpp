// Demand Active capability sets: the first two bytes are the set count, the rest the sets.
#include <cstddef>
#include <cstdint>

#include "Session/Capabilities/ServerCapabilities.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned short count = static_cast<unsigned short>(data[0] | data[1] << 8);
    RdpReader sets(data + 2, size - 2);
    const unsigned char* first = sets.p;
    RDP::ServerCapabilityRecord record;
    const bool ok = RDP::ReadServerCapabilities(count, sets, static_cast<unsigned>(size - 2), record);
    if (sets.p < first || static_cast<size_t>(sets.p - first) > size - 2) __builtin_trap();
    if (ok != record.complete || (ok && record.setsRead != count)) __builtin_trap();
    return 0;
}
