#pragma once
// RdpFraming: where one received PDU ends, for the two framings a server uses: TPKT (first byte 3,
// big-endian length in bytes 2 and 3) and fast-path output (action 0 in the low two bits, a length of
// one byte, or two when the first has bit 0x80). Lengths shorter than their own header can never
// frame a PDU and are invalid before anything behind them is read.
//
// Threads: any; the functions keep no state.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace RdpFraming {

constexpr unsigned kNeedMore = 0;
constexpr unsigned kInvalid = 0x80000000;
constexpr unsigned kTpktVersion = 3;
constexpr unsigned kTpktHeaderSize = 4;
// The TPKT header and the shortest X.224 TPDU that follows it (Data: LI, code, EOT).
constexpr unsigned kMinTpktLength = 7;
constexpr uint8_t kFastPathEncrypted = 0x80;
constexpr unsigned kFastPathSignatureSize = 8;
// X.224 TPDU codes behind the length indicator, and the Data TPDU's end-of-transmission byte.
constexpr uint8_t kX224ConnectionConfirm = 0xD0;
constexpr uint8_t kX224Data = 0xF0;
constexpr uint8_t kX224DataEot = 0x80;

// 0 (kNeedMore) when the bytes present cannot tell yet or the PDU is not complete, kInvalid when the
// bytes are no PDU, else the length of the complete PDU at p.
unsigned FrameLength(const unsigned char* p, unsigned available);

// pdu spans exactly one framed PDU of size bytes. Check its header against size and leave the cursor
// behind the header; false for a malformed header.
bool ReadTpktHeader(RdpReader& pdu, unsigned size);
// flags receives the header byte's top bits (encrypted 0x80, secure checksum 0x40); an encrypted
// PDU's cursor stands on its 8-byte signature.
bool ReadFastPathHeader(RdpReader& pdu, unsigned size, uint8_t& flags);

}  // namespace RdpFraming
}  // namespace RDP
