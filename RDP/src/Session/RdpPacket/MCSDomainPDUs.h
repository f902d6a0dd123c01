#pragma once
// The small MCS domain PDUs (T.125, aligned PER) of the connection and its teardown: Erect Domain,
// Attach User, Channel Join, the Reject MCS PDU Ultimatum and the Disconnect Provider Ultimatum.
//
// Incoming ones parse the bytes from their DomainMCSPDU choice byte on without moving the caller's
// cursor; one that is cut short reports itself malformed and carries a failing result, and the
// attempt ends as for a malformed PDU (ErrorInfo::MalformedPdu).
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"
#include "Utils/RdpString.h"

namespace RDP {
namespace RdpPacket {

// MCS result rt-unspecified-failure: what a PDU that could not be read reports.
const int kMcsResultUnspecifiedFailure = 14;

class MCSErectDomainRequest : public CRdpPacket {
public:
    explicit MCSErectDomainRequest(CRdpConnecter* = nullptr) {}
    bool getObjectData(SerializationInfo& info) override;
};

class MCSAttachUserRequest : public CRdpPacket {
public:
    explicit MCSAttachUserRequest(CRdpConnecter* = nullptr) {}
    bool getObjectData(SerializationInfo& info) override;
};

class MCSDisconnectProviderUltimatum : public CRdpPacket {
public:
    explicit MCSDisconnectProviderUltimatum(CRdpConnecter* = nullptr) {}
    // Reason rn-user-requested (3): the choice byte carries its two high bits.
    bool getObjectData(SerializationInfo& info) override;
};

class MCSChannelJoinRequest : public CRdpPacket {
public:
    // initiator in PER form (the user channel minus 1001); channelId absolute.
    MCSChannelJoinRequest(unsigned short initiator, unsigned short channelId)
        : m_initiator(initiator), m_channelId(channelId) {}
    bool getObjectData(SerializationInfo& info) override;

private:
    uint16_t m_initiator;
    uint16_t m_channelId;
};

class MCSAttachUserConfirm : public CRdpPacket {
public:
    MCSAttachUserConfirm(const RdpReader* data, unsigned length);
    bool getObjectData(SerializationInfo&) override { return false; }

    int result = kMcsResultUnspecifiedFailure;
    uint16_t initiator = 0;  // the user channel minus 1001; 0 when absent
    bool malformed = false;
};

class MCSChannelJoinConfirm : public CRdpPacket {
public:
    MCSChannelJoinConfirm(const RdpReader* data, unsigned length);
    bool getObjectData(SerializationInfo&) override { return false; }

    int result = kMcsResultUnspecifiedFailure;
    uint16_t initiator = 0;
    uint16_t requestedChannelId = 0;
    uint16_t channelId = 0;  // 0 when absent
    bool malformed = false;
};

class MCSRejectMCSPDUUltimatum : public CRdpPacket {
public:
    MCSRejectMCSPDUUltimatum(const RdpReader* data, unsigned length);
    bool getObjectData(SerializationInfo&) override { return false; }
    RdpString getReasonString() const;

    int diagnostic = -1;
    bool malformed = false;
};

// The reason of a server's Disconnect Provider Ultimatum, from its first two bytes; -1 when cut short.
// rn-user-requested: the server ends a session its user or an administrator closed.
constexpr int kReasonUserRequested = 3;
int DisconnectProviderUltimatumReason(const RdpReader* data);

}  // namespace RdpPacket
}  // namespace RDP
