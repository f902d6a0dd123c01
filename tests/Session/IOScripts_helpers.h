#pragma once
// Server scripts for the share phase: the server up to licensing, the published Demand Active and
// Font Map on the I/O channel, and fast-path updates.
#include <cstdint>
#include <string>
#include <utility>

#include "Session/CRdpConnecter.h"
#include "Session/SessionFakes.h"
#include "tests/Session/ScriptedServer_helpers.h"

namespace qeltest {

extern const char* const kConnectionVectors;

// A connection to a scripted server as user "alice" with a stored password.
struct ScriptedSession : TestConnection {
    explicit ScriptedSession(std::vector<Bytes> scripts, uint32_t requestedProtocols = 0)
        : TestConnection(requestedProtocols), transport(std::move(scripts)) {
        connecter.setSocket(&transport);
    }
    ScriptedTransport transport;
};

Bytes Le32(uint32_t v);
// text as UTF-16LE with its terminator.
Bytes Utf16(const std::string& text);
// A Send Data Indication on the I/O channel without a security header, as TLS servers send them.
Bytes IoData(const Bytes& payload);
// The server up to licensing, ended by the valid-client error.
Bytes ServerUpToLicensing();
Bytes DemandActive();
// The published Demand Active with one more capability set (header included) before its sessionId.
Bytes DemandActiveWith(const Bytes& set);
Bytes FontMap();
Bytes DeactivateAll();
// Demand Active and Font Map, each in its own Send Data Indication.
Bytes Activation();
// One fast-path update: header byte, compression flags when compression >= 0, size and data.
Bytes FastPathUpdate(uint8_t code, uint8_t fragmentation, const Bytes& data, int compression = -1);
// A fast-path PDU (no encryption) around its updates.
Bytes FastPathPdu(const Bytes& updates);
// A Server Redirection share PDU around a packet.
Bytes Redirection(const Bytes& packet);
// A redirection packet with the given fields, in the order the flags read them.
Bytes RedirectionPacket(uint32_t sessionId, uint32_t flags, const std::vector<Bytes>& fields,
                        uint16_t marker = 0x0400);
// A fast-path PDU of one Orders update: numberOrders, then the orders' bytes.
Bytes FastPathOrders(unsigned count, const Bytes& orders);

}  // namespace qeltest
