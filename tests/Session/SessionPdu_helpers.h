#pragma once
// A connection set up as the published trace has it (user 1007 on I/O channel 1003, share id
// 0x000103EA, no encryption) whose transport records every PDU, and the share data part of a PDU.
#include "Session/CRdpConnecter.h"
#include "Session/SessionFakes.h"

namespace qeltest {

struct ActiveConnection {
    FakeSocket socket;
    RDP::CRdpConnecter connecter{socket};

    // initialised: as after the server's Font Map; serverCaps: the server capability flags.
    explicit ActiveConnection(bool initialised = true, unsigned serverCaps = 0);
    RDP::CRdpAdvancedSettings& advanced() { return connecter.getRdpSettings().getRdpAdvancedSettings(); }
    std::vector<Bytes> sent() const { return socket.sent(); }
};

// The PDU behind TPKT, X.224 and MCS Send Data Request (15 bytes), checking those headers.
Bytes SlowPathPayload(const Bytes& wire);
// A share control PDU from the server (source 1002) around body.
Bytes ShareControlPdu(uint16_t pduType, const Bytes& body);
// A share data PDU (share id 0x000103EA) around body, uncompressed unless told otherwise.
Bytes ShareDataPdu(uint8_t pduType2, const Bytes& body, uint8_t compressedType = 0, uint16_t compressedLength = 0);
// The share data header and body with the stream id byte set to the published trace's (1, low).
Bytes WithLowStream(Bytes sharePdu);

}  // namespace qeltest
