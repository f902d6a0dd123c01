/*
 * Turns the bytes of one PDU into a record and writes variable-size numbers. Each reader takes the
 * header byte first, since its command decides whether the PDU is accepted and its width codes say
 * how many bytes the numbers after it occupy. The fields then follow in wire order, and a reader
 * returns false on another command or a PDU that ends too soon.
 */
#include "VChannel/DynamicVChannel/DynvcPdus.h"

#include <cstring>

#include "PAL/RdpTrace.h"

namespace RDP {
namespace VChannel {

namespace {

const uint8_t kCmdMask = 0xF0;

// The command keeps its place in the high bits, so it compares directly with DynvcCmd: header 0x25
// gives 0x20, with sp 1 and cbChId 1.
uint8_t ReadHeader(RdpReader& in, uint8_t& sp, uint8_t& cbChId) {
    const uint8_t header = in.in_uint8();
    sp = (header >> 2) & 0x03;
    cbChId = header & 0x03;
    return header & kCmdMask;
}

}  // namespace

// The limits are exclusive: 0xFE takes one byte, 0xFF already takes two, and 0xFFFF takes four.
unsigned VarNumberCode(uint32_t value) { return value < 0xFF ? 0 : (value < 0xFFFF ? 1 : 2); }

unsigned VarNumberSize(unsigned code) { return code == 1 ? 2 : (code == 2 ? 4 : 1); }

uint32_t ReadVarNumber(RdpReader& in, unsigned code) {
    switch (code) {
        case 0:
            return in.in_uint8();
        case 1:
            return in.in_uint16_le();
        case 2:
            return in.in_uint32_le();
        default:
            RdpTrace::print(2, "Invalid byte count for variable number length (0x%x). Treating as RdpUInt8\n", code);
            return in.in_uint8();
    }
}

bool WriteVarNumber(RdpBuffer& out, unsigned code, uint32_t value) {
    switch (code) {
        case 0:
            return out.out_uint8(static_cast<uint8_t>(value));
        case 1:
            return out.out_uint16_le(static_cast<uint16_t>(value));
        default:
            return out.out_uint32_le(value);
    }
}

bool ReadCapsRequest(RdpReader& in, DynvcCapsRequest& out) {
    uint8_t sp, cbChId;
    if (ReadHeader(in, sp, cbChId) != DynvcCmd::Capabilities) return false;
    in.in_skip(1);  // Pad
    out.version = in.in_uint16_le();
    return in.ok();
}

bool ReadCreateRequest(RdpReader& in, DynvcCreateRequest& out) {
    uint8_t pri, cbChId;
    if (ReadHeader(in, pri, cbChId) != DynvcCmd::Create) return false;
    out.channelId = ReadVarNumber(in, cbChId);
    if (!in.ok()) return false;
    const size_t room = in.remaining();
    // The search is bounded by the bytes left in the PDU; a NUL in first place gives an empty
    // name, which is accepted.
    const void* nul = room ? std::memchr(in.p, 0, room) : nullptr;
    if (!nul) {
        RdpTrace::print(1, "DYNVC_CREATE_REQ: ChannelName runs past the PDU\n");
        return false;
    }
    const size_t length = static_cast<const unsigned char*>(nul) - in.p;
    out.channelName.assign(reinterpret_cast<const char*>(in.p), length);
    in.in_skip(length + 1);
    return in.ok();
}

bool ReadData(RdpReader& in, DynvcData& out) {
    uint8_t sp, cbChId;
    const uint8_t cmd = ReadHeader(in, sp, cbChId);
    if (cmd != DynvcCmd::DataFirst && cmd != DynvcCmd::Data) return false;
    out.first = cmd == DynvcCmd::DataFirst;
    out.channelId = ReadVarNumber(in, cbChId);
    // Sp is the width of Length only in DYNVC_DATA_FIRST; for DYNVC_DATA it is ignored and length
    // is 0.
    out.length = out.first ? ReadVarNumber(in, sp) : 0;
    if (!in.ok()) return false;
    in.in_sub(out.fragment, in.remaining());
    return in.ok();
}

bool ReadClose(RdpReader& in, DynvcClose& out) {
    uint8_t sp, cbChId;
    if (ReadHeader(in, sp, cbChId) != DynvcCmd::Close) return false;
    out.channelId = ReadVarNumber(in, cbChId);
    return in.ok();
}

}  // namespace VChannel
}  // namespace RDP
