#pragma once
// ASN.1 PER (aligned) length as the MCS Connect-Response's GCC user data carries it.
//
// Threads: any; the helper touches only the cursor it is given.
#include "Utils/RdpBuffer.h"

namespace RDP {

class PER {
public:
    // A byte with its top bit clear is the length; otherwise 15 bits from two bytes
    // ((first & 0x7F) << 8 | second). Advances past the field. Missing bytes: false, a failed
    // cursor and length 0.
    static bool InLength(RdpReader& buf, unsigned& length);
};

}  // namespace RDP
