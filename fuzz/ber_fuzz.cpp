// Every BER reader and the PER length over arbitrary bytes: each reader once over the whole input,
// then a walk in which each step's first byte picks the reader for the bytes after it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Utils/BER.h"
#include "Utils/PER.h"

namespace {

bool Step(unsigned which, RdpBuffer& b) {
    RDP::BERValue v;
    unsigned length = 0;
    switch (which % 9) {
        case 0: return RDP::BER::InLength(&b, v);
        case 1: return RDP::BER::InSequenceOf(&b, v);
        case 2: return RDP::BER::InOctetStringLength(&b, v) && b.in_skip(v.value);
        case 3: return RDP::BER::InInteger(&b, v);
        case 4: return RDP::BER::InEnumerated(&b, v);
        case 5: return RDP::BER::InBoolean(&b, v);
        case 6: RDP::BER::InTag(&b); return b.ok();
        case 7: return !RDP::BER::IsTag(&b, 0x30) || RDP::BER::InTag(&b) == 0x30;
        default: return RDP::PER::InLength(b, length) && b.in_skip(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the end is caught even when the caller's buffer is larger.
    std::vector<uint8_t> bytes(data, data + size);
    unsigned char* begin = bytes.empty() ? nullptr : bytes.data();
    for (unsigned which = 0; which < 9; ++which) {
        RdpBuffer b(begin, bytes.size());
        Step(which, b);
    }
    RdpBuffer walk(begin, bytes.size());
    while (!walk.empty()) {
        unsigned which = walk.in_uint8();
        if (!Step(which, walk)) break;
    }
    return 0;
}
