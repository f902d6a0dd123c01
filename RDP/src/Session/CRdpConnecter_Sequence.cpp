// CRdpConnecter: the connection sequence, from the X.224 Connection Request to the Client Info and
// licensing, and the routing of every MCS Send Data Indication afterwards.
//
// Threads: the receive thread only; sends go through the socket mutex.
#include <string>
#include <vector>

#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/Security/CCredSSP.h"
#include "Session/Security/CLicensing.h"
#include "Session/CRdpConnecter.h"
#include "Session/CNetCharMonitor.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpImplSettings.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/CVChannel.h"
#include "Session/IRdpSocket.h"
#include "Session/RdpFraming.h"
#include "Session/RdpPacket/ClientInfo.h"
#include "Session/RdpPacket/ClientSecurityExchange.h"
#include "Session/RdpPacket/LicensingPdu.h"
#include "Session/RdpPacket/MCSConnectInitial.h"
#include "Session/RdpPacket/MCSConnectResponse.h"
#include "Session/RdpPacket/MCSDomainPDUs.h"
#include "Session/RdpPacket/X224ConnectionConfirm.h"
#include "Session/RdpPacket/X224ConnectionRequest.h"
#include "Session/Security/ServerCertificate.h"

namespace RDP {

namespace {

const uint32_t kSslNotAllowed = 0xC0000002;
const uint32_t kSslCertNotOnServer = 0xC0000003;
// Compared with a word put together low byte first from the first two bytes after the MCS header:
// bytes 80 00 read as 0x0080 and match.
const uint16_t kSecLicensePkt = 0x0080;
// MCS encodes a user id as its distance from 1001, so an initiator of 6 on the wire is user
// channel 1007. The raw value goes into requests; the sum is used wherever a channel id is
// compared or joined.
const unsigned kUserChannelBase = 1001;

// The DomainMCSPDU choices the client receives (first byte >> 2).
struct McsChoice {
    // The two low bits of the first byte are not part of the choice: 0x2E >> 2 is 11 and 0x68 >> 2
    // is 26. ConnectResponse is no domain PDU; its BER tag starts with 0x7F, which shifts to 31,
    // so one switch can route it too.
    enum xcode_enum : unsigned {
        DisconnectProviderUltimatum = 8,
        RejectUltimatum = 9,
        AttachUserConfirm = 11,
        ChannelJoinConfirm = 15,
        SendDataIndication = 26,
        ConnectResponse = 31,
    };
};

// An unlisted method gives None rather than an error. ProcessConnectResponse stores the result
// only when it is not zero.
unsigned SecurityProtocolOf(uint32_t method) {
    switch (method) {
        case CSecurityManager::Method::Bits40: return CRdpConnecter::SecurityProtocol::Rdp40;
        case CSecurityManager::Method::Bits56: return CRdpConnecter::SecurityProtocol::Rdp56;
        case CSecurityManager::Method::Bits128: return CRdpConnecter::SecurityProtocol::Rdp128;
        case CSecurityManager::Method::Fips: return CRdpConnecter::SecurityProtocol::Fips;
        default: return CRdpConnecter::SecurityProtocol::None;
    }
}

// Reads exactly n bytes, across as many reads as the transport needs.
bool ReceiveExactly(IRdpSocket& socket, unsigned char* out, unsigned n) {
    // The bytes received so far, which is also the offset of the next read. With n = 4 and reads
    // of 1 and 3 bytes it goes 0, 1, 4 and the loop ends.
    unsigned got = 0;
    while (got < n) {
        RdpBuffer room(out + got, n - got);
        const int r = socket.Receive(&room, n - got);
        // A count above the room left is refused like a failed read: adding it would take got past
        // n, and n - got would wrap round to a huge unsigned size.
        if (r <= 0 || static_cast<unsigned>(r) > n - got) return false;
        got += static_cast<unsigned>(r);
    }
    return true;
}

}  // namespace

int CRdpConnecter::SendConnectionRequest() {
    // A reference, so the default built below is written back into the session settings. A routing
    // cookie that is already there is left as it is.
    RdpString& cookie = m_sessionSettings->getLBRoutingCookie();
    if (cookie.Length() == 0) {
        std::string text = "Cookie: mstshash=";
        text += m_settings.getUser().ToANSI();
        text += "\r\n";
        cookie = RdpString(text.c_str());
    }
    RdpPacket::X224ConnectionRequest request(this);
    if (!request.Send(this, 0)) {
        RdpTrace::print(1, "Failed to connect to server via RDP!\n");
        return 0;
    }
    // Status and phase move only once the request is out; a failed send leaves both as they were.
    setStatus(Status::ConnectionRequested);
    EnterPhase(Phase::Negotiation);
    return 1;
}

// Takes the server's answer through protocol checks, TLS or consent, CredSSP and the key check,
// then sends the MCS Connect-Initial. It returns 1 only when that went out. A 0 has two meanings:
// the attempt ended with an error, or Status::Reconnect was set and another attempt is wanted.
int CRdpConnecter::ProcessConnectionConfirm(CRdpConnecter* connecter, RdpReader& cursor) {
    CRdpSecuredSettings& secured = connecter->getRdpSettings().getRdpSecuredSettings();
    IRdpSocket* socket = connecter->getSocket();
    RdpPacket::X224ConnectionConfirm confirm(&cursor, secured.sentRequestedProtocols);
    connecter->setStatus(Status::ConnectionConfirmed);
    if (!confirm.isSuccess()) {
        const uint32_t code = confirm.getErrorCode();
        // Only these two refusals can lead to an attempt without TLS. Any other failure code, a
        // malformed answer or an unrequested selection falls through to the irrecoverable end.
        if (code == kSslNotAllowed || code == kSslCertNotOnServer) {
            RdpTrace::print(3, code == kSslNotAllowed ? "TLS not supported by server. Falling back to legacy mode.\n"
                                                      : "Server has no TLS certificate. Falling back to legacy mode.\n");
            // Looked at before the consent, so the platform is not asked about a fallback that its
            // own settings rule out.
            if (secured.requireNla) {
                RdpTrace::print(1, "NLA is required; the server refused TLS\n");
                connecter->setErrorInfoEx(ErrorInfo::NlaRequired, "Connection Confirm: TLS refused");
                return 0;
            }
            // Anyone on the path can forge this answer: the fallback needs the platform's yes first.
            if (!connecter->ConsentToStandardSecurity()) return 0;
            // Clearing the protocols together with Status::Reconnect asks for the fallback; this
            // transport is not used further, hence the 0 below.
            secured.effectiveProtocols = 0;
            if (code == kSslCertNotOnServer) connecter->setErrorInfo(code, "Connection Confirm: failureCode");
            connecter->setStatus(Status::Reconnect);
            return 0;
        }
        // Only the wording depends on the cause. The code reported is the one the confirm gave in
        // all three cases.
        const char* reason = confirm.isUnrequestedSelection() ? "Connection Confirm: selectedProtocol not requested"
                             : confirm.isMalformed()          ? "Connection Confirm: cut short"
                                                              : "Connection Confirm: failureCode";
        connecter->setErrorInfoEx(code, reason);
        RdpTrace::print(3, "Irrecoverable connection negotiation error. Error code = 0x%08X.\n", code);
        return 0;
    }
    const uint32_t selected = confirm.getProtocol();
    // Noted before it has been checked. effectiveProtocols follows only after every check below
    // has passed, so the two can differ when an attempt ends early.
    secured.selectedProtocol = selected;
    // Either CredSSP variant counts as NLA; RunCredSSP gets the selection itself to tell them
    // apart.
    const bool nla = (selected & (CRdpSecuredSettings::ProtocolHybrid | CRdpSecuredSettings::ProtocolHybridEx)) != 0;
    // Stops plain TLS and standard security alike, before a handshake is started or consent is
    // asked for.
    if (secured.requireNla && !nla) {
        RdpTrace::print(1, "NLA is required; the server selected protocol 0x%08X\n", selected);
        connecter->setErrorInfoEx(ErrorInfo::NlaRequired, "Connection Confirm: selectedProtocol");
        return 0;
    }
    // Zero is standard RDP security. It brings no TLS key, so CheckServerKey belongs to the other
    // branch and the platform's consent stands in its place.
    if (selected == 0) {
        if (!connecter->ConsentToStandardSecurity()) return 0;
    } else {
        // A handshake that fails is no reason to send anything weaker: whoever cut it would get it.
        connecter->m_inTlsHandshake = true;
        // Within this block the name secured is the handshake's result and hides the settings
        // reference declared at the top. After the block it means the settings again.
        const int secured = socket->InitTLS();
        // Cleared before the result is looked at, so no failure path leaves the flag standing.
        connecter->m_inTlsHandshake = false;
        if (!secured) {
            RdpTrace::print(1, "Failed to negotiate TLS connection; the attempt ends.\n");
            // The application's own end of its socket cut the handshake short: the step's code, its reason.
            if (connecter->NoteApplicationEnd(ErrorInfo::TlsFailed)) return 0;
            connecter->setErrorInfoEx(ErrorInfo::TlsFailed, "TLS handshake");
            return 0;
        }
        if (nla) {
            // RunCredSSP records the security protocol and any error itself, so its failure needs
            // nothing more here.
            if (!RunCredSSP(connecter, selected)) return 0;
        } else {
            connecter->setSecurityProtocol(SecurityProtocol::Tls);
        }
        // Both TLS paths meet here: no MCS Connect-Initial goes out over TLS until the server's
        // key has been accepted.
        if (!CheckServerKey(connecter)) return 0;
    }

    // Drops what an earlier attempt may have left, such as the code noted when the server had no
    // certificate, so it is not reported for a connection that got through.
    connecter->setErrorInfo(0);
    if (IRdpGraphics* graphics = connecter->getUserGraphics()) graphics->OnX224ConnectionConfirm();
    secured.effectiveProtocols = selected;
    connecter->getRdpImplSettings()->setClientExtendedDataSupported(confirm.isExtendedClientDataSupported());
    if (confirm.graphicsPipelineSupported)
        connecter->getRdpSessionSettings()->setServerCapability(ServerCapGraphicsPipeline);
    // The Connect-Response is accepted only in this phase, so the phase moves before the request
    // that brings it.
    connecter->EnterPhase(Phase::McsConnect);
    RdpPacket::MCSConnectInitial initial(connecter);
    if (!initial.Send(connecter, 0)) {
        connecter->setStatus(Status::Reconnect);
        return 0;
    }
    return 1;
}

// Answers 1 when the platform agrees to a session without TLS, and remembers the yes. A refusal is
// not remembered but is reported as the attempt's error here, so callers just return.
int CRdpConnecter::ConsentToStandardSecurity() {
    // A fallback passes here twice: once when the server refuses TLS, and again when the next
    // attempt's confirm selects protocol 0. The remembered yes keeps the platform from being asked
    // a second time.
    if (m_standardSecurityAccepted) return 1;
    // No TLS is up on this transport: the platform decides on a server without a certificate.
    if (!m_socket->VerifyTLSCertificate()) {
        RdpTrace::print(1, "Standard RDP security was refused: nothing proves the server's identity.\n");
        setErrorInfoEx(ErrorInfo::CertificateRefused, "standard security: platform consent");
        return 0;
    }
    m_standardSecurityAccepted = true;
    return 1;
}

// Runs the CredSSP exchange on the TLS connection and turns its outcome into the connection's
// state. A 1 means that the logon, and the authorization word where one is due, went through.
// Refused credentials replaced by new ones are the one failure that sets Status::Reconnect.
int CRdpConnecter::RunCredSSP(CRdpConnecter* connecter, uint32_t selected) {
    CredSSPResult result;
    const int r = CCredSSP::Init(connecter, result);
    // The application's own end of its socket cut CredSSP short, however the transfer's failure reads.
    if (r != CredSSPCode::Success && connecter->NoteApplicationEnd()) return 0;
    // Once CredSSP has begun nothing weaker follows: every failure ends the attempt, and only a logon
    // failure asks for new credentials and starts again under the same rules.
    switch (r) {
        case CredSSPCode::Success: {
            connecter->setSecurityProtocol(SecurityProtocol::Nla);
            // Only the HybridEx variant is followed by the authorization word. Waiting for it
            // after plain Hybrid would block or swallow the start of the next PDU.
            if (!(selected & CRdpSecuredSettings::ProtocolHybridEx)) return 1;
            // The Early User Authorization Result: a little-endian word, 0 for authorised.
            unsigned char word[4];
            // Exactly four bytes are taken from the socket, since whatever follows belongs to the
            // next PDU.
            if (!ReceiveExactly(*connecter->getSocket(), word, sizeof(word))) {
                RdpTrace::print(1, "Failed to read PROTOCOL_HYBRID_EX PDU\n");
                connecter->setErrorInfoEx(ErrorInfo::ReadFailed, "Early User Authorization Result");
                return 0;
            }
            RdpReader result(word, sizeof(word));
            // Bytes 05 00 00 00 read as 5, which is not 0 and so a refusal. The word's value does
            // not change the code reported below.
            const uint32_t authorizationResult = result.in_uint32_le();
            if (authorizationResult != 0) {
                connecter->setErrorInfo(ErrorInfo::EarlyAuthorisationRefused, "Early User Authorization Result");
                return 0;
            }
            return 1;
        }
        case CredSSPCode::NlaRefused:
            RdpTrace::print(3, "Failed to negotiate NLA over the TLS connection; the attempt ends.\n");
            connecter->setErrorInfoEx(ErrorInfo::NlaRefused, "CredSSP: NLA refused");
            return 0;
        case CredSSPCode::CredentialsRefused:
            RdpTrace::print(3, "Provided credentials were invalid. Requesting new credentials\n");
            // With new credentials no error is set, because the attempt is to be repeated; without
            // them the error and the server's status are both kept. The return is 0 either way, as
            // this transport is finished.
            if (RequestNewUserCredentials(connecter)) {
                connecter->setStatus(Status::Reconnect);
            } else {
                // Nobody gave new credentials: the logon failed, which is no clean end.
                connecter->setErrorInfoEx(ErrorInfo::NlaLogonFailed, "CredSSP: credentials refused");
                connecter->setCredSSPErrorCode(result.errorCode);
            }
            return 0;
        case CredSSPCode::ReadFailed:
            RdpTrace::print(3, "Socket read failed\n");
            connecter->setErrorInfoEx(ErrorInfo::ReadFailed, "CredSSP: read");
            return 0;
        case CredSSPCode::WriteFailed:
            RdpTrace::print(3, "Socket write failed\n");
            connecter->setErrorInfoEx(ErrorInfo::WriteFailed, "CredSSP: write");
            return 0;
        case CredSSPCode::ServerError: {
            RdpTrace::print(3, "Failed to negotiate NLA over the TLS connection, aborting\n");
            RdpTrace::print(6, "Fatal CredSSP error. NTSTATUS = 0x%08X.\n", result.errorCode);
            // The server's NTSTATUS is mapped to this client's own error codes. The raw status is
            // stored as well only when the mapping says the logon failed.
            const unsigned code = MapCredSSPErrorCodeToRDPErrorCode(result.errorCode);
            connecter->setErrorInfoEx(code, "CredSSP: the server's NTSTATUS");
            if (code == ErrorInfo::NlaLogonFailed) connecter->setCredSSPErrorCode(result.errorCode);
            return 0;
        }
        case CredSSPCode::CertificateRejected:
            connecter->setErrorInfoEx(ErrorInfo::CertificateRefused, "CredSSP: TLS certificate");
            return 0;
        // Both codes mean that the peer's proof did not hold, so they share one error and the
        // logon is not tried again.
        case CredSSPCode::BadSignature:
        case CredSSPCode::ServerUnproven:
            RdpTrace::print(1, "CredSSP: the server did not prove it holds the TLS key; the attempt ends.\n");
            connecter->setErrorInfoEx(ErrorInfo::ServerUnproven, "CredSSP: public-key binding or signature");
            return 0;
        default:
            RdpTrace::print(6, "Fatal GSS Error %d encountered.\n", r);
            RdpTrace::print(1, "Failed to negotiate NLA over the TLS connection; the attempt ends.\n");
            connecter->setErrorInfoEx(ErrorInfo::CredSspFailed, "CredSSP: exchange");
            return 0;
    }
}

// Accepts the server's TLS key if it equals the stored one, and otherwise lets the platform decide
// on the certificate. It relies on a finished handshake.
int CRdpConnecter::CheckServerKey(CRdpConnecter* connecter) {
    IRdpSocket* socket = connecter->getSocket();
    CSecurityManager* security = connecter->getSecurityManager();
    RdpReader key;
    // On failure there is no key to release, so this path may return at once.
    if (!socket->AcquireTLSPublicKey(key)) {
        connecter->setErrorInfo(ErrorInfo::NoTlsPublicKey, "TLS: server public key");
        RdpTrace::print(1, "Failed to get the TLS Certificate\n");
        return 0;
    }
    // The verdict is held in a variable instead of returned where it falls, so that acceptance and
    // refusal both reach the release below.
    int accepted = 1;
    if (!security->IsStoredTLSPublicKeyEqualTo(key)) {
        if (socket->VerifyTLSCertificate()) {
            // Stored only after the platform's yes. A later check that meets the same key then
            // passes without asking again, while a changed key asks anew.
            security->StoreTLSPublicKey(key);
        } else {
            // The user refused the server: no session came of it, so no clean end.
            connecter->setErrorInfoEx(ErrorInfo::CertificateRefused, "TLS: server certificate");
            RdpTrace::print(1, "The certificate presented by the server did not pass validation. "
                               "The connection was aborted.\n");
            accepted = 0;
        }
    }
    socket->ReleaseTLSPublicKey(key);
    return accepted;
}

// Checks the X.224 header, then routes the MCS PDU by its choice and lets it through only in the
// phase that expects it. A case that breaks out of the switch lands on the malformed-PDU error at
// the end; the others return their own result.
int CRdpConnecter::ProcessDataTPDU(CRdpConnecter* connecter, RdpBuffer& cursor, unsigned length) {
    // The stated length is cut to what is there: 40 stated with 30 bytes left gives 30.
    if (length > cursor.remaining()) length = static_cast<unsigned>(cursor.remaining());
    RdpBuffer pdu(cursor.out_ptr(), length);
    // The operands run left to right, so the two reads take the type byte and then the EOT byte.
    // The last test makes sure there is a choice byte to peek at.
    if (pdu.in_uint8() != RdpFraming::kX224Data || pdu.in_uint8() != RdpFraming::kX224DataEot || !pdu.has(1)) {
        connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "X.224 Data TPDU: header");
        return 0;
    }
    const uint8_t b = pdu.peek_uint8();
    RdpTrace::print(9, "MCS PDU Type: %X\n", b >> 2);
    // The choice byte was only peeked at, so it is still counted here and the PDU classes read it
    // themselves.
    const unsigned remaining = static_cast<unsigned>(pdu.remaining());
    switch (b >> 2) {
        case McsChoice::ConnectResponse:
            // 0x7C to 0x7F all shift to 31, so the exact byte is tested, and with it the second
            // byte of the tag.
            if (b != 0x7F || pdu.peek_uint8(1) != 0x66) break;
            if (!connecter->InPhase(Phase::McsConnect, "MCS Connect-Response out of phase")) return 0;
            return connecter->ProcessConnectResponse(pdu, remaining);
        case McsChoice::AttachUserConfirm: {
            if (!connecter->InPhase(Phase::McsAttach, "MCS Attach User Confirm out of phase")) return 0;
            RdpPacket::MCSAttachUserConfirm confirm(&pdu, remaining);
            if (confirm.malformed) break;
            if (confirm.result != 0) {
                RdpTrace::print(1, "Attach User refused, result %d\n", confirm.result);
                connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "MCS Attach User Confirm: result");
                return 0;
            }
            CRdpSessionSettings* session = connecter->getRdpSessionSettings();
            session->setUserChannelId(confirm.initiator);
            // Entered before the joins go out, because their confirms are accepted only in this
            // phase.
            connecter->EnterPhase(Phase::ChannelJoin);
            const unsigned short initiator = confirm.initiator;
            RdpPacket::MCSChannelJoinRequest user(initiator, static_cast<unsigned short>(initiator + kUserChannelBase));
            user.Send(connecter, 0);
            // A message channel id of 0 means there is none to join.
            if (session->messageChannelId) {
                RdpPacket::MCSChannelJoinRequest message(initiator, session->messageChannelId);
                message.Send(connecter, 0);
            }
            // The joins are sent in a row without waiting for each answer; the confirms are then
            // handled one by one in the ChannelJoinConfirm case.
            RegisterStaticChannels(connecter);
            return 1;
        }
        case McsChoice::ChannelJoinConfirm: {
            if (!connecter->InPhase(Phase::ChannelJoin, "MCS Channel Join Confirm out of phase")) return 0;
            RdpPacket::MCSChannelJoinConfirm confirm(&pdu, remaining);
            if (confirm.malformed) break;
            if (confirm.result != 0) {
                RdpTrace::print(1, "Channel Join refused for channel %u, result %d\n", confirm.requestedChannelId,
                                confirm.result);
                connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "MCS Channel Join Confirm: result");
                return 0;
            }
            CRdpSessionSettings* session = connecter->getRdpSessionSettings();
            const unsigned short userChannel =
                static_cast<unsigned short>(session->getUserChannelId() + kUserChannelBase);
            // These two channels are not among the channel manager's slots, so their confirms are
            // accepted without being passed to it and do not set off the Client Info.
            if (confirm.requestedChannelId == userChannel ||
                (session->messageChannelId && confirm.requestedChannelId == session->messageChannelId))
                return 1;
            // The confirm's own channel id may be left out and then reads 0: a request for 1004
            // answered with 0 counts as 1004 joined.
            const unsigned short joined = confirm.channelId ? confirm.channelId : confirm.requestedChannelId;
            // A zero result means waiting for further confirms. The confirm that gets a nonzero
            // one carries the sequence on to the Client Info.
            if (!connecter->getChannelManager()->ConfirmChannelId(confirm.requestedChannelId, joined)) return 1;
            return connecter->SendClientInfo();
        }
        // This ultimatum and the next are taken in any phase, since a server may end the
        // connection at any point.
        case McsChoice::RejectUltimatum: {
            RdpPacket::MCSRejectMCSPDUUltimatum reject(&pdu, remaining);
            RdpTrace::print(9, "MCSRejectMCSPDUUltimatum reason: %s\n", reject.getReasonString().ToUtf8());
            connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "MCS Reject Ultimatum");
            return 0;
        }
        case McsChoice::DisconnectProviderUltimatum: {
            const int reason = RdpPacket::DisconnectProviderUltimatumReason(&pdu);
            RdpTrace::print(3, "Disconnect Provider Ultimatum, reason %d\n", reason);
            // The server's error info, when it sent one, says why; a user-requested ultimatum is a
            // clean end only when this client was the user who asked.
            connecter->EndByServer();
            return 0;
        }
        case McsChoice::SendDataIndication:
            // SendClientInfo enters this phase, so channel data that arrives during the joins ends
            // the connection.
            if (!connecter->InPhase(Phase::Session, "MCS Send Data Indication before the Client Info")) return 0;
            return connecter->ProcessSendDataIndication(pdu);
        default:
            break;
    }
    RdpTrace::print(1, "Unexpected or malformed MCS PDU (first byte %02x)\n", b);
    connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "MCS PDU: choice or body");
    return 0;
}

// Stores what the server chose, prepares licensing, and starts the domain with Erect Domain and
// Attach User. The parser works on a copy of the cursor, so the caller's position does not move.
int CRdpConnecter::ProcessConnectResponse(RdpReader& cursor, unsigned length) {
    RdpReader at66 = cursor;
    at66.in_skip(1);  // 0x7F
    RdpPacket::MCSConnectResponse response;
    // The length is one less because the copy has already skipped 0x7F; the parser starts at 0x66.
    if (!response.Parse(&at66, length - 1, m_settings.getRdpSecuredSettings().sentRequestedProtocols) ||
        response.result != 0) {
        RdpTrace::print(1, "MCS Connect-Response refused or malformed\n");
        setErrorInfoEx(ErrorInfo::MalformedPdu, "MCS Connect-Response");
        return 0;
    }
    // Refused before anything from the response is stored in the session.
    if (response.encryptionLevel == 4) {
        setErrorInfo(ErrorInfo::FipsRequired, "server security data: encryptionLevel");
        return 0;
    }
    // A method that maps to zero changes nothing, so the protocol noted during TLS or CredSSP
    // stays.
    if (const unsigned protocol = SecurityProtocolOf(response.encryptionMethod)) setSecurityProtocol(protocol);
    m_sessionSettings->ioChannelId = response.ioChannelId;
    m_sessionSettings->messageChannelId = response.messageChannelId;
    // Slot 0 is the I/O channel. Its id and the static ones must be set before Attach User is
    // confirmed, because the join requests are built from them.
    if (CVChannel* io = m_channelManager->getChannel(0)) io->setChannelId(response.ioChannelId);
    m_channelManager->setStaticChannelIds(response.channelIds, response.channelCount);
    if (response.encryptionLevel != 0 &&
        !m_securityManager->SetServerSecurityData(response.encryptionLevel, response.encryptionMethod,
                                                  response.serverRandom, response.serverCertificate))
        return 0;
    if (response.earlyCapabilityFlags & 0x2) m_sessionSettings->setServerCapability(ServerCapDynamicDaylightSaving);

    // Licensing starts behind the Client Info; a request without a certificate of its own uses this one.
    m_licensing.reset(new CLicensing());
    m_licensing->setClientNames(m_settings.getUser().ToANSI(), m_settings.getHostname().ToANSI());
    RSAParams key;
    // A certificate that is absent or does not parse is no error at this point; licensing just
    // starts without a server key.
    if (response.serverCertificateLength && ServerCertificate::Parse(response.serverCertificate, key))
        m_licensing->setServerKey(key);

    // Erect Domain has no answer in MCS, so Attach User follows at once, and its confirm is the
    // next PDU this phase accepts.
    EnterPhase(Phase::McsAttach);
    RdpPacket::MCSErectDomainRequest erect(this);
    erect.Send(this, 0);
    RdpPacket::MCSAttachUserRequest attach(this);
    attach.Send(this, 0);
    return 1;
}

// Asks to join every occupied slot, the I/O channel included, and skips empty ones. The user id
// from the Attach User Confirm and the ids from the Connect-Response must already be stored.
void CRdpConnecter::RegisterStaticChannels(CRdpConnecter* connecter) {
    CChannelManager* channels = connecter->getChannelManager();
    const unsigned short initiator = connecter->getRdpSessionSettings()->getUserChannelId();
    for (unsigned slot = 0; slot < channels->getCount(); ++slot) {
        if (CVChannel* channel = channels->getChannel(slot)) {
            RdpPacket::MCSChannelJoinRequest join(initiator, channel->getChannelId());
            join.Send(connecter, 0);
        }
    }
}

// Ends the join phase. With encryption on, the Security Exchange has to go first: it carries the
// client random from which the server derives the keys to read the Client Info.
int CRdpConnecter::SendClientInfo() {
    if (m_securityManager->getEncryptionLevel() != 0) {
        RdpPacket::ClientSecurityExchange exchange(this);
        // Tested apart from the send so that a failure to build the exchange is reported as an
        // encryption error and not as a write error.
        if (!exchange.isValid()) {
            setErrorInfoEx(ErrorInfo::EncryptFailed, "Security Exchange PDU");
            return 0;
        }
        if (!exchange.Send(this, 0)) {
            setErrorInfoEx(ErrorInfo::WriteFailed, "Security Exchange PDU");
            return 0;
        }
    }
    RdpPacket::ClientInfo info(this);
    if (!info.Send(this, 0)) {
        setErrorInfoEx(ErrorInfo::WriteFailed, "Client Info PDU");
        return 0;
    }
    // Opens the way for Send Data Indications, which are refused until the Client Info has been
    // sent.
    EnterPhase(Phase::Session);
    return 1;
}

// Strips the MCS header, decides whether a security header follows, and hands the body to
// licensing, a channel, redirection or auto-detection. The order matters: the flags are peeked at
// before DecryptData gets the cursor.
int CRdpConnecter::ProcessSendDataIndication(RdpBuffer& cursor) {
    cursor.in_skip(1);  // choice
    const uint16_t initiator = cursor.in_uint16_be();
    const uint16_t channelId = cursor.in_uint16_be();
    cursor.in_skip(1);  // data priority and segmentation
    const uint8_t lengthByte = cursor.in_uint8();
    // Lengths of 128 and more take two bytes: 81 2C stands for 300. The value itself is not used,
    // as the body is taken to be all that remains.
    if (lengthByte & 0x80) cursor.in_skip(1);
    // One check covers the whole header before any byte of the body is looked at.
    if (!cursor.ok()) {
        setErrorInfoEx(ErrorInfo::MalformedPdu, "MCS Send Data Indication: header");
        return 0;
    }
    RdpTrace::print(10, "Send Data Indication from %u on channel %u\n", initiator + kUserChannelBase, channelId);

    // Licensing PDUs always carry a basic security header with SEC_LICENSE_PKT; they never reach a
    // share PDU reader.
    const uint16_t flags = static_cast<uint16_t>(cursor.peek_uint8() | (cursor.peek_uint8(1) << 8));
    // The last case finds licensing at level 0, where other PDUs have no security header. The mask
    // ignores bits 3 to 5: 0x80 and 0x90 both give 0x80 and match, while 0x81 and 0xC0 do not.
    const bool readHeader = m_securityManager->getEncryptionLevel() != 0 ||
                            channelId == m_sessionSettings->messageChannelId ||
                            (!m_securityHeaderFlag && (cursor.peek_uint8() & 0xC7) == 0x80);
    // A running bandwidth measurement counts every slow-path byte the server sends meanwhile.
    if (m_netCharMonitor->getPendingResponseType()) m_netCharMonitor->AddReceivedBytes(static_cast<unsigned>(cursor.remaining()));
    // Without a security header there is nothing to classify, so the body stays plain channel
    // data.
    int kind = CSecurityManager::Kind::Data;
    if (readHeader) {
        kind = m_securityManager->DecryptData(&cursor);
    } else {
        // The first PDU without a security header shows that licensing is over, so the guess by
        // first byte is switched off. Message-channel traffic takes the other branch and does not
        // set this.
        m_securityHeaderFlag = 1;
    }
    // readHeader has to be part of the test: without a header, flags is merely the first two bytes
    // of the data and could hold that bit by chance.
    if (readHeader && kind == CSecurityManager::Kind::Data && (flags & kSecLicensePkt)) return ProcessLicensing(cursor);
    switch (kind) {
        case CSecurityManager::Kind::Data:
            return m_channelManager->ProcessChannelData(channelId, &cursor, static_cast<unsigned>(cursor.remaining()));
        case CSecurityManager::Kind::Failed:
            setErrorInfoEx(ErrorInfo::MalformedPdu, "security header");
            return 0;
        case CSecurityManager::Kind::Redirection:
            RdpTrace::print(8, "Redirection packet\n");
            return CRdpIOChannel::ProcessRedirectionData(this, &cursor, static_cast<unsigned>(cursor.remaining()));
        case CSecurityManager::Kind::AutoDetect:
            return m_netCharMonitor->ProcessNetAutodetectRequest(cursor);
        case CSecurityManager::Kind::Heartbeat:
            // Nothing to answer: the stream carrying it shows the connection is alive.
            return 1;
        default:
            // Multitransport requests are not handled by this client.
            RdpTrace::print(8, "Security header kind %d not handled\n", kind);
            setErrorInfoEx(ErrorInfo::UnsupportedOrder, "security header: flags");
            return 0;
    }
}

// Passes one PDU to the licensing state that ProcessConnectResponse created and acts on its
// verdict: send the reply, note the end, or report the error that state holds.
int CRdpConnecter::ProcessLicensing(RdpReader& pdu) {
    if (!m_licensing) {
        RdpTrace::print(1, "Licensing PDU before the MCS Connect-Response\n");
        setErrorInfoEx(ErrorInfo::MalformedPdu, "licensing PDU out of phase");
        return 0;
    }
    std::vector<unsigned char> reply;
    switch (m_licensing->Process(pdu, reply)) {
        case CLicensing::Result::Reply: {
            RdpPacket::LicensingPdu message(reply);
            // The exchange goes on only if the reply went out; the result of the send is this
            // method's result.
            return message.Send(this, 0);
        }
        case CLicensing::Result::Finished:
            // Nothing on this channel carries a basic security header at level 0 any more: a share PDU
            // whose length happens to read like SEC_LICENSE_PKT must not be taken for licensing.
            m_securityHeaderFlag = 1;
            return 1;
        default:
            setErrorInfoEx(m_licensing->getErrorInfo(), m_licensing->getErrorReason());
            return 0;
    }
}

// Brings a fast-path PDU to plain form, or refuses it, before the I/O channel reads any of it.
int CRdpConnecter::ProcessFastPath(RdpBuffer& pdu, uint8_t flags) {
    if (flags & RdpFraming::kFastPathEncrypted) {
        // Decrypts within the same buffer, so the I/O channel below reads on from pdu whichever
        // branch was taken.
        if (!m_securityManager->DecryptFastPath(&pdu, static_cast<unsigned>(pdu.remaining()), (flags & 0x40) != 0))
            return 0;
    } else if (m_securityManager->ServerMustEncrypt()) {
        // When the negotiated level demands encryption, a PDU without the flag ends the connection
        // instead of being read as plain data.
        RdpTrace::print(1, "Unencrypted fast-path PDU at encryption level %u\n", m_securityManager->getEncryptionLevel());
        setErrorInfoEx(ErrorInfo::UnencryptedPdu, "fast-path header: not encrypted");
        return 0;
    }
    return m_ioChannel->ProcessFastPathDataPdu(pdu);
}

}  // namespace RDP
