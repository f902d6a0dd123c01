#include "Session/RdpFraming.h"

namespace RDP {
namespace RdpFraming {

namespace {

// The top bit of the first length byte: a second length byte follows.
const uint8_t kFastPathLongLength = 0x80;
// The action bits and the reserved bits of fpOutputHeader.
const uint8_t kFastPathActionMask = 0x03;
const uint8_t kFastPathReservedMask = 0x3C;

// Action 0 and no reserved bits.
bool IsFastPathHeader(uint8_t b) { return (b & (kFastPathActionMask | kFastPathReservedMask)) == 0; }

unsigned FastPathHeaderSize(uint8_t lengthByte) { return (lengthByte & kFastPathLongLength) ? 3u : 2u; }

}  // namespace

unsigned FrameLength(const unsigned char* p, unsigned available) {
    if (!p) return kInvalid;
    RdpReader in(p, available);
    if (in.empty()) return kNeedMore;
    unsigned length;
    const uint8_t first = in.in_uint8();
    if (first == kTpktVersion) {
        if (!in.has(kTpktHeaderSize - 1)) return kNeedMore;
        in.in_skip(1);  // reserved
        length = in.in_uint16_be();
        if (length < kMinTpktLength) return kInvalid;
    } else {
        if (!IsFastPathHeader(first)) return kInvalid;
        if (in.empty()) return kNeedMore;
        const uint8_t length1 = in.in_uint8();
        const unsigned header = FastPathHeaderSize(length1);
        if (header == 3) {
            if (in.empty()) return kNeedMore;
            length = ((length1 & 0x7Fu) << 8) | in.in_uint8();
        } else {
            length = length1;
        }
        // A fast-path PDU holds at least its header.
        if (length < header) return kInvalid;
    }
    return available < length ? kNeedMore : length;
}

bool ReadTpktHeader(RdpReader& pdu, unsigned size) {
    if (!pdu.has(kTpktHeaderSize) || pdu.remaining() != size) return false;
    const uint8_t version = pdu.in_uint8();
    const uint8_t reserved = pdu.in_uint8();
    const uint16_t length = pdu.in_uint16_be();
    return version == kTpktVersion && reserved == 0 && length == size && length >= kMinTpktLength;
}

bool ReadFastPathHeader(RdpReader& pdu, unsigned size, uint8_t& flags) {
    if (!pdu.has(2) || pdu.remaining() != size) return false;
    const uint8_t first = pdu.in_uint8();
    if ((first & kFastPathActionMask) != 0) return false;
    const uint8_t length1 = pdu.in_uint8();
    unsigned length = length1;
    if (length1 & kFastPathLongLength) {
        if (!pdu.has(1)) return false;
        length = ((length1 & 0x7Fu) << 8) | pdu.in_uint8();
    }
    flags = static_cast<uint8_t>(first & 0xC0);
    if (length != size) return false;
    // An encrypted PDU holds at least its signature; it stays for the decryption to check.
    return !(flags & kFastPathEncrypted) || pdu.has(kFastPathSignatureSize);
}

}  // namespace RdpFraming
}  // namespace RDP
