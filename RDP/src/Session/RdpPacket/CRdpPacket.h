#pragma once
// CRdpPacket: base of every PDU the client sends (and of the parsed server PDUs, whose body writer is empty).
//
// A PDU object is built on the sender's stack with the values of one PDU; Send serialises it into the
// connection's output buffer under the socket mutex and writes it whole with one transport write.
//
// Threads: any thread may Send; the socket mutex serialises the output buffer, the outgoing cipher and the wire.
#include <cstdint>

#include "Session/RdpPacket/SerializationInfo.h"

namespace RDP {

class CRdpConnecter;

namespace RdpPacket {

class CRdpPacket {
public:
    CRdpPacket() = default;
    virtual ~CRdpPacket() = default;

    // Reserves header room, fills the header fields of info and writes the body through info.cursor;
    // false when the body cannot be written.
    virtual bool getObjectData(SerializationInfo& info) = 0;

    // 1 when the whole PDU was written; 0 when it could not be built or written. A failed or short
    // transport write records error info 0x10005. Channel 0 is the I/O channel. connection is the
    // ticket of the connection the sender decided for (CRdpConnecter::WriteTicket); the receive
    // thread's own PDUs go to whichever runs. Nothing is written for a connection that takes no more
    // writes, nor recorded.
    int Send(CRdpConnecter* connecter, unsigned short channelId, uint32_t connection = 0xFFFFFFFFu);
};

}  // namespace RdpPacket
}  // namespace RDP
