// CRdpIOChannel: the Server Redirection packet. It stores the new target and credentials and marks the
// connection for a reconnect in place, which the receive loop makes when the server then ends this
// connection.
#include <cstring>

#include "PAL/RdpTrace.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/RdpPacket/X224ConnectionRequest.h"
#include "Session/ServerRedirection.h"

namespace RDP {

namespace {

using Packet = tagRDP_SERVER_REDIRECTION_PACKET;


// The routing cookie a LoadBalanceInfo becomes: its bytes up to the first zero.
RdpString RoutingCookieOf(const Packet::Field& field) {
    RdpString cookie;
    cookie.setFromUtf8(&field.view, field.length);
    return cookie;
}

// A UTF-16 field without the terminator servers put at its end.
bool TextOf(const Packet::Field& field, RdpString& out) {
    if (!field.isPresent()) return false;
    unsigned length = field.length & ~1u;
    while (length >= 2 && field.view.p[length - 2] == 0 && field.view.p[length - 1] == 0) length -= 2;
    return out.setFromUnicode(&field.view, length);
}

// The server checks the TsvUrl the client routed by; it must be the one this connection sent.
bool TsvUrlMatches(CRdpConnecter* connecter, const Packet& packet) {
    RdpReader cookie;
    connecter->getRdpSessionSettings()->getLBRoutingCookie().ToANSI(cookie);
    size_t sent = cookie.remaining();
    // The token went out with its line end.
    if (sent >= 2 && cookie.p[sent - 2] == '\r' && cookie.p[sent - 1] == '\n') sent -= 2;
    RdpString url;
    if (!TextOf(packet.TsvUrl, url)) return false;
    RdpReader urlBytes;
    url.ToANSI(urlBytes);
    const size_t received = urlBytes.remaining();
    return sent != 0 && sent == received && std::memcmp(cookie.p, urlBytes.p, sent) == 0;
}

}  // namespace

int CRdpIOChannel::ProcessRedirectionData(CRdpConnecter* connecter, RdpReader* data, unsigned size) {
    if (!connecter || !data) return 0;
    // A failure of what came before it ends the session here: no redirection erases it.
    if (!connecter->SettleQueuedWork("Server Redirection PDU")) return 0;
    Packet packet;
    if (!ReadServerRedirectionPacket(*data, size, packet)) {
        connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "Server Redirection PDU");
        return 0;
    }
    if (packet.RedirFlags & Packet::NoRedirect) {
        RdpTrace::print(3, "No redirection required\n");
        return 1;
    }
    // The user asked to leave: no session is opened on the next server, and the end stays the one
    // the client asked for.
    if (connecter->isDisconnectRequested()) {
        RdpTrace::print(3, "Redirection after the client's disconnect request: not followed\n");
        return 1;
    }
    if ((packet.RedirFlags & Packet::TsvUrlPresent) && (packet.RedirFlags & Packet::ServerTsvCapable) &&
        !TsvUrlMatches(connecter, packet)) {
        RdpTrace::print(1, "Redirection refused: the server's TsvUrl is not the one this client sent\n");
        connecter->setErrorInfoEx(ErrorInfo::ReconnectFailed, "Server Redirection PDU: TsvUrl");
        return 0;
    }
    if (packet.RedirFlags & Packet::LoadBalanceInfoPresent) {
        RdpReader cookie;
        const RdpString text = RoutingCookieOf(packet.LoadBalanceInfo);
        text.ToANSI(cookie);
        if (cookie.remaining() > RdpPacket::X224ConnectionRequest::kMaxCookieLength) {
            RdpTrace::print(1, "Redirection refused: load-balancing info of %u bytes does not fit a Connection Request\n",
                            static_cast<unsigned>(cookie.remaining()));
            connecter->setErrorInfoEx(ErrorInfo::ReconnectFailed, "Server Redirection PDU: LoadBalanceInfo");
            return 0;
        }
    }
    if (!connecter->NoteRedirection()) return 0;
    RdpTrace::print(3, "Server redirection to session %u\n", packet.SessionID);
    connecter->setStatus(CRdpConnecter::Status::Redirected);
    // The session is over here: nothing the app or the loops send for it goes out, on this
    // connection or the next, and input answers as before activation until the next is active.
    connecter->StopWrites("Server Redirection PDU");
    UpdateConnectionSettings(connecter, packet);
    return 1;
}

void CRdpIOChannel::UpdateConnectionSettings(CRdpConnecter* connecter, Packet& packet) {
    CRdpSettings& settings = connecter->getRdpSettings();
    CRdpSessionSettings* session = connecter->getRdpSessionSettings();
    if (packet.RedirFlags & Packet::SmartCardLogon) settings.getRdpAdvancedSettings().setSmartCardLogon(1);
    session->setClientSessionId(packet.SessionID);
    session->setRedirectedSessionId(packet.SessionID);
    RdpString text;
    if (TextOf(packet.TargetNetAddress, text)) {
        // Another host earns trust afresh: its key is judged by the platform, not matched against
        // the one accepted for this host.
        if (std::strcmp(text.ToUtf8(), settings.getServer().ToUtf8()) != 0)
            connecter->getSecurityManager()->ForgetStoredTLSPublicKey();
        settings.setServer(text);
    }
    if (packet.LoadBalanceInfo.isPresent()) session->setLBRoutingCookie(RoutingCookieOf(packet.LoadBalanceInfo));
    if (TextOf(packet.UserName, text)) settings.setUser(text);
    if (TextOf(packet.Domain, text)) settings.setDomain(text);
    if (packet.Password.isPresent())
        settings.getRdpSecuredSettings().password.setCookie(packet.Password.view, packet.Password.length);
}

}  // namespace RDP
