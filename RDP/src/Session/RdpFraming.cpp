#include "Session/RdpFraming.h"

namespace RDP {
namespace RdpFraming {

namespace {

// Action 0 and no reserved bits.
bool IsFastPathHeader(unsigned char b) { return (b & 0x3F) == 0; }

unsigned FastPathHeaderSize(unsigned char lengthByte) { return (lengthByte & 0x80) ? 3u : 2u; }

}  // namespace

unsigned FrameLength(const unsigned char* p, unsigned available) {
    if (!p) return kInvalid;
    if (available == 0) return kNeedMore;
    unsigned length;
    if (p[0] == kTpktVersion) {
        if (available < kTpktHeaderSize) return kNeedMore;
        length = (static_cast<unsigned>(p[2]) << 8) | p[3];
        if (length < kMinTpktLength) return kInvalid;
    } else {
        if (!IsFastPathHeader(p[0])) return kInvalid;
        if (available < 2) return kNeedMore;
        const unsigned header = FastPathHeaderSize(p[1]);
        if (available < header) return kNeedMore;
        length = header == 3 ? (((p[1] & 0x7Fu) << 8) | p[2]) : p[1];
        // A fast-path PDU holds at least its header.
        if (length < header) return kInvalid;
    }
    return available < length ? kNeedMore : length;
}

bool ReadTpktHeader(RdpBuffer& pdu, unsigned size) {
    if (!pdu.has(kTpktHeaderSize) || pdu.remaining() != size) return false;
    const uint8_t version = pdu.in_uint8();
    const uint8_t reserved = pdu.in_uint8();
    const uint16_t length = pdu.in_uint16_be();
    return version == kTpktVersion && reserved == 0 && length == size && length >= kMinTpktLength;
}

bool ReadFastPathHeader(RdpBuffer& pdu, unsigned size, uint8_t& flags) {
    if (!pdu.has(2) || pdu.remaining() != size) return false;
    const uint8_t first = pdu.in_uint8();
    if ((first & 0x03) != 0) return false;
    const uint8_t b1 = pdu.in_uint8();
    unsigned length = b1;
    if (b1 & 0x80) {
        if (!pdu.has(1)) return false;
        length = ((b1 & 0x7Fu) << 8) | pdu.in_uint8();
    }
    flags = static_cast<uint8_t>(first & 0xC0);
    if (length != size) return false;
    // An encrypted PDU holds at least its signature; it stays for the decryption to check.
    return !(flags & kFastPathEncrypted) || pdu.has(kFastPathSignatureSize);
}

}  // namespace RdpFraming
}  // namespace RDP
