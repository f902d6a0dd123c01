#pragma once
// The DRDYNVC PDUs of the "drdynvc" static channel: readers that turn one PDU into a record (or
// fail), and the header writer. The header byte holds Cmd in bits 4-7, Sp in bits 2-3 and cbChId
// in bits 0-1; ChannelId (by cbChId) and Length (by Sp) are variable-size numbers.
//
// Threads: none of their own.
#include <cstdint>
#include <string>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace VChannel {

struct DynvcCmd {
    enum xcode_enum : uint8_t {
        Create = 0x10,
        DataFirst = 0x20,
        Data = 0x30,
        Close = 0x40,
        Capabilities = 0x50,
    };
};

// Width code of a variable-size number: 0 one byte, 1 two, 2 four. Code 3 is not defined; it is
// read as one byte, as the code before us did.
unsigned VarNumberCode(uint32_t value);
unsigned VarNumberSize(unsigned code);
uint32_t ReadVarNumber(RdpReader& in, unsigned code);
bool WriteVarNumber(RdpBuffer& out, unsigned code, uint32_t value);

// DYNVC_CAPS_VERSION1/2/3; the priority charges of versions 2 and 3 are not used.
struct DynvcCapsRequest {
    uint16_t version = 0;
};
bool ReadCapsRequest(RdpReader& in, DynvcCapsRequest& out);

// DYNVC_CREATE_REQ; the name must end with its NUL inside the PDU.
struct DynvcCreateRequest {
    uint32_t channelId = 0;
    std::string channelName;
};
bool ReadCreateRequest(RdpReader& in, DynvcCreateRequest& out);

// DYNVC_DATA_FIRST and DYNVC_DATA: the fragment is the rest of the PDU.
struct DynvcData {
    bool first = false;
    uint32_t channelId = 0;
    uint32_t length = 0;  // total message length, DATA_FIRST only
    RdpReader fragment;
};
bool ReadData(RdpReader& in, DynvcData& out);

// DYNVC_CLOSE.
struct DynvcClose {
    uint32_t channelId = 0;
};
bool ReadClose(RdpReader& in, DynvcClose& out);

}  // namespace VChannel
}  // namespace RDP
