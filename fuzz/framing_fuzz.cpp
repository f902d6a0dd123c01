// TPKT and fast-path framing: the input is a received byte stream, framed PDU after PDU as the
// receive loop does, each framed PDU's header then checked against its size.
#include <cstddef>
#include <cstdint>

#include "Session/RdpFraming.h"

using namespace RDP::RdpFraming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x20000) return 0;
    size_t at = 0;
    while (at < size) {
        const unsigned available = static_cast<unsigned>(size - at);
        const unsigned length = FrameLength(data + at, available);
        if (length == kInvalid || length == kNeedMore) break;
        // A framed PDU lies within what arrived and holds at least a header.
        if (length > available || length < 2) __builtin_trap();
        RdpReader pdu(data + at, length);
        if (data[at] == kTpktVersion) {
            if (length < kMinTpktLength) __builtin_trap();
            ReadTpktHeader(pdu, length);
        } else {
            uint8_t flags = 0;
            if (ReadFastPathHeader(pdu, length, flags) && (flags & kFastPathEncrypted) &&
                !pdu.has(kFastPathSignatureSize))
                __builtin_trap();
        }
        if (pdu.p > pdu.end) __builtin_trap();
        at += length;
    }
    return 0;
}
