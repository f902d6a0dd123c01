/*
 * Writes and reads the small MCS domain messages that set up and end a connection. Requests share
 * beginDomainPdu, which selects the headers and message type and reserves room before the cursor
 * is used; any body follows. Incoming messages go through readHead, which works on a copy of the
 * caller's cursor, and their first two bytes are unpacked bit by bit because PER fields need not
 * start on byte boundaries.
 */
#include "Session/RdpPacket/MCSDomainPDUs.h"

#include "PAL/RdpTrace.h"

namespace RDP {
namespace RdpPacket {

namespace {

const unsigned kDomainHeaderRoom = 16;
const unsigned kDomainHeaders = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderX224;

bool beginDomainPdu(SerializationInfo& info, unsigned mcsType) {
    info.headerFlags = kDomainHeaders;
    info.mcsType = mcsType;
    return info.Reserve(kDomainHeaderRoom);
}

// The MCS result of a confirm: four bits behind the choice and the initiator-present bit.
int confirmResult(uint8_t b0, uint8_t b1) { return ((b0 & 1) << 3) | (b1 >> 5); }

}  // namespace

bool MCSErectDomainRequest::getObjectData(SerializationInfo& info) {
    if (!beginDomainPdu(info, SerializationInfo::McsErectDomainRequest)) return false;
    static const uint8_t kBody[] = {0x01, 0x00, 0x01, 0x00};  // subHeight 0, subInterval 0
    return info.cursor.out_copy(kBody, sizeof(kBody));
}

bool MCSAttachUserRequest::getObjectData(SerializationInfo& info) {
    return beginDomainPdu(info, SerializationInfo::McsAttachUserRequest);
}

bool MCSDisconnectProviderUltimatum::getObjectData(SerializationInfo& info) {
    if (!beginDomainPdu(info, SerializationInfo::McsDisconnectProviderUltimatum)) return false;
    // Reason 3 (binary 011) follows the six-bit choice: 01 ends the choice byte, 1 starts the body.
    info.mcsChoiceByte = static_cast<uint8_t>((SerializationInfo::McsDisconnectProviderUltimatum << 2) | 0x01);
    return info.cursor.out_uint8(0x80);
}

bool MCSChannelJoinRequest::getObjectData(SerializationInfo& info) {
    if (!beginDomainPdu(info, SerializationInfo::McsChannelJoinRequest)) return false;
    return info.cursor.out_uint16_be(m_initiator) && info.cursor.out_uint16_be(m_channelId);
}

// The choice byte and the byte behind it, from a copy of the caller's cursor; false when cut short.
static bool readHead(const RdpReader* data, RdpReader& in, uint8_t& b0, uint8_t& b1) {
    if (!data) return false;
    in = *data;
    b0 = in.in_uint8();
    b1 = in.in_uint8();
    return in.ok();
}

MCSAttachUserConfirm::MCSAttachUserConfirm(const RdpReader* data, unsigned) {
    RdpReader in;
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    bool ok = readHead(data, in, b0, b1);
    uint16_t id = 0;
    // Bit 0x02 says whether the initiator is present; without it id stays 0. The value is stored
    // as it arrived, with no base added.
    if (ok && (b0 & 0x02)) {
        id = in.in_uint16_be();
        ok = in.ok();
    }
    if (!ok) {
        malformed = true;
        return;
    }
    // Assigned only after the reads succeeded, so a malformed confirm leaves both fields
    // untouched. For result 14, b0 ends in a 1 bit and b1 is 0xC0: 8 + 6.
    initiator = id;
    result = confirmResult(b0, b1);
}

MCSChannelJoinConfirm::MCSChannelJoinConfirm(const RdpReader* data, unsigned) {
    RdpReader in;
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    const bool head = readHead(data, in, b0, b1);
    // The reads come before the check; a short message shows up in in.ok(), and the fields are
    // filled only after that.
    const uint16_t from = in.in_uint16_be();
    const uint16_t requested = in.in_uint16_be();
    const uint16_t joined = (b0 & 0x02) ? in.in_uint16_be() : 0;
    if (!head || !in.ok()) {
        malformed = true;
        return;
    }
    result = confirmResult(b0, b1);
    initiator = from;
    requestedChannelId = requested;
    channelId = joined;
    if (!(b0 & 0x02)) RdpTrace::print(6, "MCS failure result: %d\n", result);
}

MCSRejectMCSPDUUltimatum::MCSRejectMCSPDUUltimatum(const RdpReader* data, unsigned) {
    RdpReader in;
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    if (!readHead(data, in, b0, b1)) {
        malformed = true;
        return;
    }
    // Four bits behind the six-bit choice, with no presence bit: b0 ending in binary 10 and b1 of
    // 0xC0 give 8 + 3 = 11, too many channels.
    diagnostic = ((b0 & 3) << 2) | (b1 >> 6);
}

RdpString MCSRejectMCSPDUUltimatum::getReasonString() const {
    static const char* const kTexts[] = {
        "Inconsistent merge",   "Forbidden PDU downward", "Forbidden PDU upward",     "Invalid BER encoding",
        "Invalid PER encoding", "Misrouted user",         "Unrequested confirm",      "Wrong transport priority",
        "ChannelID conflict",   "TockenID conflict",      "Not UserID channel",       "Too many channels",
        "Too many tokens",      "Too many users",
    };
    // Four bits reach 15 but the table ends at 13, so 14 and 15 read as Undefined.
    if (diagnostic >= 0 && diagnostic < static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) {
        return RdpString(kTexts[diagnostic]);
    }
    return RdpString("Undefined");
}

int DisconnectProviderUltimatumReason(const RdpReader* data) {
    RdpReader in;
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    if (!readHead(data, in, b0, b1)) return -1;
    // Three bits, so 0 to 7, which keeps -1 free for an unreadable message. The ultimatum written
    // above, with binary 01 and then 0x80, gives 2 + 1 = 3.
    return ((b0 & 3) << 1) | (b1 >> 7);
}

}  // namespace RdpPacket
}  // namespace RDP
