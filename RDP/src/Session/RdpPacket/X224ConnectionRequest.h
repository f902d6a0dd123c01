#pragma once
// X224ConnectionRequest: the client's X.224 Connection Request TPDU with the routing cookie and an
// RDP Negotiation Request (RDP_NEG_REQ), sent at the start of every connection attempt.
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"
#include "Utils/RdpString.h"

namespace RDP {
namespace RdpPacket {

class X224ConnectionRequest : public CRdpPacket {
public:
    // The length indicator is one byte, so the cookie may hold at most this many bytes.
    static const unsigned kMaxCookieLength = 240;

    // Takes the session's routing cookie and the effective protocols of the secured settings, and
    // notes those protocols as sent (sentRequestedProtocols) for the check of the server's echo.
    explicit X224ConnectionRequest(CRdpConnecter* connecter);
    X224ConnectionRequest(const RdpString& cookie, uint32_t requestedProtocols);

    // Refuses (false) a cookie that cannot fit the length indicator.
    bool getObjectData(SerializationInfo& info) override;

    uint32_t getRequestedProtocols() const { return m_requestedProtocols; }

private:
    RdpString m_cookie;
    uint32_t m_requestedProtocols = 0;
};

}  // namespace RdpPacket
}  // namespace RDP
