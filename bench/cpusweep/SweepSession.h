#pragma once
// An active session for the sweep's graphics and connection rows: a connection in its share phase
// whose transport takes every write, a 1920 x 1080 memory surface, and a Demand Active of the
// sweep's own (every order kind, RemoteFX and NSCodec, fast-path output, large pointers) run through
// the I/O channel, so the client negotiates its capabilities as with a real server. Fast-path PDUs
// and share PDUs then go through the I/O channel to the graphics dispatcher, handled at once (no
// loop runs).
#include <cstdint>
#include <functional>
#include <string>

#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Sweep.h"
#include "tests/TestSupport/SinkSocket.h"

namespace sweep {

constexpr unsigned kDesktopW = 1920, kDesktopH = 1080;

using SinkSocket = qeltest::SinkSocket;

class Session {
public:
    // frameAcknowledge: the Demand Active asks for every frame end to be acknowledged.
    explicit Session(bool frameAcknowledge = false);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The updates of one fast-path PDU (after its header and length): true when the engine took
    // and drew every one of them and the connection is still fine.
    bool FastPath(const Bytes& updates);
    // Share control PDUs as the I/O channel receives them.
    bool Share(const Bytes& pdus);
    // Whether the surface's pixels changed since the last call (a cheap hash of a sample).
    uint64_t Sample() const;
    bool fine() const { return connecter.getErrorInfo() == 0; }
    // Whether the engine stopped an update at its drawing budget (and ended the session).
    bool StoppedByBudget() const { return connecter.getErrorInfo() == RDP::ErrorInfo::DrawingBudgetExceeded; }
    // The units of its drawing budget the last update charged.
    double Charged() const;

    SinkSocket socket;
    RDPHelpers::CMemoryRdpGraphics surface{kDesktopW, kDesktopH};  // outlives the connection that draws on it
    RDP::CRdpConnecter connecter{socket};
    bool active = false;
};

// Counts one row `name`: an update of items(n), n items of about `targetUnits` of the drawing budget
// (at most mostItems). What `setup` charged (drawn once, outside the count), or else a probe of one
// item, tells what an item charges; either leaves the state the items need.
void CountItems(Session& session, const std::string& name, const Bytes& setup,
                const std::function<Bytes(unsigned)>& items, double targetUnits, unsigned mostItems);

// Bytes a fast-path PDU of these updates takes on the wire: fpOutputHeader, a two-byte length.
inline double FastPathWire(const Bytes& updates) { return double(updates.size() + 3); }

// One fast-path update: header (code; compressionFlags when compressed >= 0), size and data; an
// uncompressed one above 16,383 bytes goes in fragments.
Bytes FastPathUpdate(uint8_t code, const Bytes& data, int compressionFlags = -1);
// A share data PDU on the I/O channel (share id 0x000103EA) around body.
Bytes ShareData(uint8_t pduType2, const Bytes& body);
// A share control PDU from the server around body.
Bytes ShareControl(uint16_t pduType, const Bytes& body);
// The sweep's Demand Active: the sets a Windows server sends, at 1920 x 1080 x 32; with
// frameAcknowledge also the Frame Acknowledge set.
Bytes DemandActive(bool frameAcknowledge = false);

}  // namespace sweep
