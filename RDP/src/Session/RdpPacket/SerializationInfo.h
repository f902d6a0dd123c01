#pragma once
// SerializationInfo: the context of one outgoing PDU and its header builder.
//
// A PDU reserves room for its headers (Reserve), writes its body through `cursor`, and names the
// headers it needs in `headerFlags` and the fields below. makeHeaders then fills the reserved room
// backwards from the body: share headers, security header (with MAC and encryption under standard
// security), X.224 data and MCS headers, TPKT; or the fast-path input header. All header layout of
// outgoing PDUs lives here. Nothing is written outside [begin, limit); a PDU that does not fit fails.
//
// Threads: lives on the sender's stack inside CRdpPacket::Send, under the connection's socket mutex.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpConnecter;
class CRdpPacketDataBuffer;
class CSecurityManager;

struct SerializationInfo {
    enum HeaderFlags : unsigned {
        HeaderTpkt = 0x01,
        HeaderX224 = 0x02,
        HeaderMcs = 0x04,
        HeaderSecurity = 0x08,
        HeaderShareControl = 0x10,
        HeaderShareData = 0x20,  // includes its own share control header
        HeaderFastPath = 0x40,
    };
    enum McsType : unsigned {
        McsErectDomainRequest = 1,
        McsDisconnectProviderUltimatum = 8,
        McsAttachUserRequest = 10,
        McsChannelJoinRequest = 14,
        McsSendDataRequest = 25,
        McsConnectInitial = 101,
    };
    // Security flags that always carry a basic security header, even without encryption.
    static const unsigned kSecurityHeaderMask = 0x74C6;
    static const unsigned kSecEncrypt = 0x0008;
    static const unsigned kSecSecureChecksum = 0x0800;

    CRdpPacketDataBuffer* buffer = nullptr;
    unsigned length = 0;            // PDU length from start; 0 until the headers are built
    unsigned char* begin = nullptr;  // first byte of the output buffer: headers never go below it
    unsigned char* start = nullptr;  // first byte of the PDU
    unsigned char* limit = nullptr;  // end of the output buffer
    RdpBuffer cursor;                // body write cursor
    unsigned headerFlags = 0;
    unsigned mcsType = 0;
    uint16_t initiator = 0;  // user channel id as the Attach User Confirm gave it (PER form)
    uint16_t channelId = 0;
    uint32_t shareId = 0;
    uint32_t securityFlags = 0;
    CSecurityManager* securityManager = nullptr;
    uint16_t pduType = 0;
    uint16_t pduSource = 0;
    uint8_t pduType2 = 0;
    uint8_t numberOfEvents = 0;
    // The DomainMCSPDU choice byte when it carries data of the PDU (Disconnect Provider Ultimatum); 0 derives it.
    uint8_t mcsChoiceByte = 0;

    SerializationInfo() = default;
    // Takes the security manager, user channel id and share id of the connection.
    SerializationInfo(CRdpConnecter* connecter, unsigned short channel);

    // Points the context at [first, first + size).
    void attach(unsigned char* first, unsigned size);
    // Moves the cursor forward by n bytes of header room and starts the PDU behind it.
    bool Reserve(unsigned n);
    // Builds the headers named by headerFlags in front of the body; false when they do not fit,
    // the body overflowed, or signing or encryption was refused.
    bool makeHeaders();

private:
    unsigned char* prepend(unsigned n);
    bool secure(unsigned char*& at);
    bool makeFastPathHeader();
};

}  // namespace RDP
