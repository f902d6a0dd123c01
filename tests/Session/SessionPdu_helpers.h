#pragma once
// A connection set up as the published trace has it (user 1007 on I/O channel 1003, share id
// 0x000103EA, no encryption) whose transport records every PDU, and the share data part of a PDU.
#include "Session/CRdpConnecter.h"
#include "Session/SessionFakes.h"

namespace qeltest {

struct ActiveConnection {
    FakeSocket socket;
    RDP::CRdpConnecter connecter{socket};
    TestChannel io{&connecter, "", 0};

    // initialised: as after the server's Font Map; serverCaps: the server capability flags.
    explicit ActiveConnection(bool initialised = true, unsigned serverCaps = 0);
    RDP::CRdpAdvancedSettings& advanced() { return connecter.getRdpSettings().getRdpAdvancedSettings(); }
    std::vector<Bytes> sent() const { return socket.sent(); }
};

// The PDU behind TPKT, X.224 and MCS Send Data Request (15 bytes), checking those headers.
Bytes SlowPathPayload(const Bytes& wire);
// The share data header and body with the stream id byte set to the published trace's (1, low).
Bytes WithLowStream(Bytes sharePdu);

}  // namespace qeltest
