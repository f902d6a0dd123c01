/*
 * Parses the server's answer to the connection request in one pass inside the constructor. It
 * reads the fixed part first, then an optional negotiation structure whose type decides between a
 * selected protocol and a failure code. The outcome is left in m_protocol and two flags, which
 * isSuccess and getErrorCode combine.
 */
#include "Session/RdpPacket/X224ConnectionConfirm.h"

#include "PAL/RdpTrace.h"

namespace RDP {
namespace RdpPacket {

namespace {

const uint8_t kNegResponse = 2;
const uint8_t kNegFailure = 3;

// The 0x8 bit is tested before 0x2, so a word with both bits is named PROTOCOL_HYBRID_EX.
const char* protocolName(uint32_t protocol) {
    if (protocol == 0) return "PROTOCOL_RDP";
    if (protocol == 1) return "PROTOCOL_SSL";
    if (protocol & 0x8) return "PROTOCOL_HYBRID_EX";
    if (protocol & 0x2) return "PROTOCOL_HYBRID";
    return "unknown";
}

const char* failureText(uint32_t code) {
    switch (code) {
        case 1: return "Server requires SSL connection";
        case 2: return "SSL connections are not allowed by the server";
        case 3: return "Certificate is not on the server";
        case 4: return "inconsisten Flags";
        case 5: return "Server requires CredSSP connection";
        case 6: return "SSL with user auth required by server";
        default: return nullptr;
    }
}

}  // namespace

X224ConnectionConfirm::X224ConnectionConfirm(const RdpReader* data, uint32_t requestedProtocols) {
    if (!data) {
        m_malformed = true;
        return;
    }
    // Works on a copy, so the caller's position stays put.
    RdpReader in = *data;
    // code (1), DST-REF (2), SRC-REF (2), class option (1)
    in.in_skip(3);
    const uint16_t source = in.in_uint16_be();
    in.in_skip(1);
    // One check covers the reads above; sourceReference is set only once they have all succeeded.
    if (!in.ok()) {
        m_malformed = true;
        return;
    }
    sourceReference = source;
    if (in.empty()) {
        RdpTrace::print(10, "RDP Negotiation Success\n");
        return;  // no negotiation structure: standard RDP security
    }
    // These reads are not checked here: both known types test the reader before their result is
    // used.
    const uint8_t type = in.in_uint8();
    const uint8_t flags = in.in_uint8();
    in.in_skip(2);  // length, not relied upon
    if (type == kNegResponse) {
        const uint32_t protocol = in.in_uint32_le();
        if (!in.ok()) {
            RdpTrace::print(9, "RDP Negotiation Response cut short\n");
            m_malformed = true;
            return;
        }
        m_protocol = protocol;
        m_extendedClientDataSupported = (flags & 0x01) ? 1 : 0;
        graphicsPipelineSupported = (flags & 0x02) ? 1 : 0;
        RdpTrace::print(10, "RDP Negotiation Success\n");
        RdpTrace::print(10, "   RDP_NEG_RESP::flags=0x%08X\n", flags);
        if (flags & 0x01) RdpTrace::print(8, "EXTENDED_CLIENT_DATA_SUPPORTED\n");
        if (flags & 0x02) RdpTrace::print(8, "DYNVC_GFX_PROTOCOL_SUPPORTED\n");
        if (flags & 0x04) RdpTrace::print(8, "RDP_NEGRSP_RESERVED\n");
        RdpTrace::print(10, "   RDP_NEG_RESP::protocol=0x%08X %s\n", m_protocol, protocolName(m_protocol));
        // Any selected bit outside the request counts: with 3 requested, 8 leaves 8 and is
        // refused. Protocol 0 has no bits, so it passes for every request.
        if (m_protocol & ~requestedProtocols) {
            RdpTrace::print(1, "Server selected protocol 0x%08X, which the client did not request (0x%08X)\n",
                            m_protocol, requestedProtocols);
            m_unrequested = true;
        }
        return;
    }
    if (type == kNegFailure) {
        if (!in.ok()) {
            m_malformed = true;
            return;
        }
        // A failure without a code still has to count as one, so the failure bits are stored
        // alone.
        if (in.empty()) {
            m_protocol = kFailureBit;
            RdpTrace::print(9, "Server requires NLA support\n");
            return;
        }
        const uint32_t code = in.in_uint32_le();
        if (!in.ok()) {
            m_malformed = true;
            return;
        }
        // The failure bits make isSuccess false whatever the code: code 5 becomes 0xC0000005. A
        // code with no text is stored but not traced.
        m_protocol = kFailureBit | code;
        if (const char* text = failureText(code)) RdpTrace::print(9, "%s\n", text);
        return;
    }
    // Any other negotiation type is ignored: standard RDP security.
}

}  // namespace RdpPacket
}  // namespace RDP
