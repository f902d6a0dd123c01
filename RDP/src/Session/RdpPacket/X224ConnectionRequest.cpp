/*
 * Builds the message that opens a connection attempt: a fixed X.224 header, the optional routing
 * cookie and an 8-byte negotiation request naming the protocols offered. A constructor collects
 * the cookie and the protocol mask, then getObjectData writes everything in one pass and asks for
 * a TPKT header through headerFlags.
 */
#include "Session/RdpPacket/X224ConnectionRequest.h"

#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Settings/CRdpSettings.h"

namespace RDP {
namespace RdpPacket {

X224ConnectionRequest::X224ConnectionRequest(CRdpConnecter* connecter) {
    // Without a connecter the packet keeps its defaults, so the protocol mask stays 0.
    if (!connecter) return;
    if (CRdpSessionSettings* session = connecter->getRdpSessionSettings()) m_cookie = session->getLBRoutingCookie();
    CRdpSecuredSettings& secured = connecter->getRdpSettings().getRdpSecuredSettings();
    m_requestedProtocols = secured.effectiveProtocols;
    secured.sentRequestedProtocols = m_requestedProtocols;
}

X224ConnectionRequest::X224ConnectionRequest(const RdpString& cookie, uint32_t requestedProtocols)
    : m_cookie(cookie), m_requestedProtocols(requestedProtocols) {}

bool X224ConnectionRequest::getObjectData(SerializationInfo& info) {
    RdpReader cookie;
    m_cookie.ToANSI(cookie);
    const size_t n = cookie.remaining();
    if (n > kMaxCookieLength) {
        RdpTrace::print(1, "Routing cookie of %u bytes does not fit the Connection Request\n",
                        static_cast<unsigned>(n));
        return false;
    }
    if (!info.Reserve(4)) return false;
    RdpBuffer& w = info.cursor;
    // The indicator does not count itself: 6 more header bytes plus the 8-byte negotiation request
    // make 14. The longest cookie, 240 bytes, gives 254, which still fits the byte.
    w.out_uint8(static_cast<uint8_t>(14 + n));  // length indicator
    w.out_uint8(0xE0);                          // Connection Request, credit 0
    w.out_uint16_be(0);                         // DST-REF
    w.out_uint16_be(0);                         // SRC-REF
    w.out_uint8(0);                             // class option
    if (n) w.out_copy(cookie.p, n);
    w.out_uint8(0x01);  // RDP_NEG_REQ
    w.out_uint8(0x00);
    // This length covers the whole negotiation request, its type and flags included, and is
    // little-endian, unlike the X.224 fields above.
    w.out_uint16_le(8);
    w.out_uint32_le(m_requestedProtocols);
    info.headerFlags = SerializationInfo::HeaderTpkt;
    return w.ok();
}

}  // namespace RdpPacket
}  // namespace RDP
