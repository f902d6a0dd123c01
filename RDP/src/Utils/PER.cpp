/*
 * Decodes a length field of one or two bytes.
 */
#include "Utils/PER.h"

namespace RDP {

bool PER::InLength(RdpReader& buf, unsigned& length) {
    length = 0;
    if (!buf.need(1)) return false;
    unsigned first = buf.peek_uint8();
    if (first < 0x80) {
        length = buf.in_uint8();
        return true;
    }
    // The first byte was only peeked, so a missing second byte leaves the cursor at the field's
    // start.
    if (!buf.need(2)) return false;
    buf.in_uint8();
    // Bytes 0x81 0x2C give 0x12C, which is 300.
    length = ((first & 0x7F) << 8) | buf.in_uint8();
    return true;
}

}  // namespace RDP
