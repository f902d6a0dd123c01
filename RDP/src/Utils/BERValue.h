#pragma once
// Result of the BER readers: a length or an integer, and the flag InBoolean reads.
#include <cstdint>

namespace RDP {

struct BERValue {
    uint32_t value = 0;
    bool boolValue = false;  // set by BER::InBoolean only
};

}  // namespace RDP
