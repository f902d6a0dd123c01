// CRdpConnecter: the connection driver. Connect runs one connection on the calling thread: the
// receive loop over one 64 KB buffer, the framing of TPKT and fast-path PDUs, the reconnect in place
// and the teardown.
//
// Threads: the receive thread (the caller of Connect) only; other threads end a connection by
// closing the transport.
#include <cstring>
#include <memory>
#include <new>

#include "Graphics/CRdpGraphics.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpTime.h"
#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/Security/CLicensing.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/IRdpEventHandler.h"
#include "Session/IRdpSocket.h"
#include "Session/RdpFraming.h"
#include "Utils/CEventLoopManager.h"
#include "Utils/StreamPosition.h"

namespace RDP {

namespace {

const unsigned kReceiveBufferSize = 65536;
// Room below which a partial PDU is moved to the buffer start after a handled PDU.
const unsigned kMinRoom = 5;
// Once a write found the peer gone, how long the loop goes on reading what it had sent. A connection
// the peer closed or reset yields its bytes at once; this only bounds a transport that says otherwise.
const uint64_t kPeerGoneDrainMs = 2000;

}  // namespace

int CRdpConnecter::Connect() {
    if (!PrepareForConnection()) {
        // The loops a refused preparation created must not pile up across calls.
        m_eventLoopManager->ClearAll();
        m_ioChannel->DeallocBuffers();
        return 0;
    }
    m_eventLoopManager->StartAll();
    StopDisconnectAnswerWatch(true);
    std::unique_ptr<unsigned char[]> storage;
    if (SendConnectionRequest()) {
        RdpTrace::print(3, "Started RDP connection to %s\n,", m_settings.getServer().ToUtf8());
        storage.reset(new (std::nothrow) unsigned char[kReceiveBufferSize]);
        if (storage) {
            RdpBuffer buffer(storage.get(), kReceiveBufferSize);
            ProcessConnection(&buffer);
            // Whatever way the loop ended, a write that found the peer gone is a failure unless the
            // server's end or the client's own was recorded.
            if (m_peerGoneOnWrite && !isDisconnectRequested())
                setErrorInfoEx(ErrorInfo::WriteFailed, "transport write: the peer closed the connection");
            NoteForcedCloseBeforeActive();
        } else {
            setErrorInfoEx(ErrorInfo::NoBuffer, "receive buffer");
        }
    } else {
        // A request refused before it reached the transport (a cookie too long for it) left no code.
        setErrorInfoEx(ErrorInfo::WriteFailed, "Connection Request");
        NoteForcedCloseBeforeActive();
    }
    StopDisconnectAnswerWatch(false);
    // Every way out tears down what this call started, so loops never pile up across calls.
    setInitialized(0);
    RdpTrace::print(6, "Exiting with status %d", static_cast<int>(getStatus()));
    if (m_socket && m_socket->IsConnected()) RdpTrace::print(3, "Main Rdp Loop: closing the socket\n");
    // Also when the platform closed it: the loops drain behind this, and what they fail to send
    // changes nothing about the end.
    CloseTransport();
    storage.reset();
    // The loops finish (held: decoding only) or drop what they hold before the end is reported: a
    // failure of what the server sent before its end still replaces that end.
    m_eventLoopManager->ClearAll();
    // Nothing decided for this connect is written on a socket the next one attaches. After the
    // loops: what they still sent met the closed transport, as any write after the close does.
    StopWrites("the connect ends");
    Utils::SetCurrentStreamPosition(0);
    // Stored once the graphics loop is gone: nothing fills cache 2 while the store reads it.
    m_graphics->getExecutionLayer().StorePersistentCache();
    // No loop holds a pooled buffer or a ring section any more.
    m_channelManager->ResetState();
    m_ioChannel->DeallocBuffers();
    return getErrorInfo() == 0 ? 1 : 0;
}

int CRdpConnecter::PrepareForConnection() {
    // Nothing starts: the reason replaces any earlier connection's.
    if (!m_userGraphics) {
        setErrorInfo(ErrorInfo::NoGraphicsObject, "no drawing surface");
        return 0;
    }
    if (!m_socket || !m_socket->IsConnected()) {
        setErrorInfo(ErrorInfo::NoTransport, "no connected transport");
        return 0;
    }
    if (m_settings.getHostname().Length() == 0) m_settings.setHostname(m_socket->getLocalHostName());
    m_settings.FinaliseSettings();
    // Once a connect, not at a reconnect inside it (which ResetState serves too).
    m_forceClosed = false;
    ReinitState();
    m_redirectsInARow = 0;
    InitClientCapabilities();
    InitChannels();
    if (m_settings.getRdpSecuredSettings().password.Length() != 0) return 1;
    if (RequestNewUserCredentials(this)) return 1;
    setErrorInfo(ErrorInfo::CredentialsDeclined, "no password: the credential prompt gave none");
    return 0;
}

void CRdpConnecter::ReinitState() {
    CRdpSecuredSettings& secured = m_settings.getRdpSecuredSettings();
    secured.effectiveProtocols = secured.requestedProtocols;
    setErrorInfo(0);
    m_credSspErrorCode = 0;
    m_standardSecurityAccepted = false;
    ResetState();
}

void CRdpConnecter::ResetState() {
    m_settings.getRdpSecuredSettings().selectedProtocol = CRdpSecuredSettings::kNoSelection;
    m_securityHeaderFlag = 0;
    m_status = Status::Idle;
    m_phase = Phase::Negotiation;
    setInitialized(0);
    m_everActive = false;
    m_disconnectRequests = 0;
    m_transportClosed = false;
    m_aborted = false;
    m_peerGoneOnWrite = false;
    m_securityManager->ResetState();
    m_desktopWidth = 0;
    m_desktopHeight = 0;
    m_codec = 0;
    m_colorDepth = 0;
    m_failedUpdates = 0;
    m_securityProtocol = 0;
    m_sessionSettings.reset(new CRdpSessionSettings());
    m_graphics->ResetState();
    m_bulkDecompressor->Flush();
    m_channelManager->ResetState();
    m_licensing.reset();
    // Last: a ticket of the new connection implies everything above (no session, no channel ids).
    StartWrites();
}

int CRdpConnecter::RequestNewUserCredentials(CRdpConnecter* connecter) {
    CRdpSettings& settings = connecter->getRdpSettings();
    IRdpEventHandler* handler = settings.getRdpAdvancedSettings().getEventHandler();
    RdpString password = settings.getRdpSecuredSettings().password.getPassword();
    RdpString user;
    RdpStringHelpers::MakeUPNUsername(user, settings.getUser(), settings.getDomain());
    if (handler && handler->OnUI_RequestCredentialsUpdate(user, password)) {
        settings.getRdpSecuredSettings().password.setPassword(password);
        settings.setUserFromUserDomain(user);
        RdpTrace::print(3, "Obtained new credentials.\n");
        return 1;
    }
    RdpTrace::print(3, "Failed to obtain new credentials.\n");
    return 0;
}

unsigned CRdpConnecter::IsRdpPacket(RdpReader* cursor, unsigned available) {
    if (!cursor || !cursor->p) return RdpFraming::kInvalid;
    if (available > cursor->remaining()) available = static_cast<unsigned>(cursor->remaining());
    return RdpFraming::FrameLength(cursor->p, available);
}

int CRdpConnecter::OnNetworkData(RdpBuffer* cursor, unsigned size) {
    if (!cursor || !cursor->has(size) || size == 0) return 0;
    RdpBuffer pdu(cursor->out_ptr(), size);
    if (pdu.p[0] == RdpFraming::kTpktVersion) {
        if (!RdpFraming::ReadTpktHeader(pdu, size)) {
            RdpTrace::print(1, "TPKT header does not match its PDU (%u bytes)\n", size);
            setErrorInfoEx(ErrorInfo::MalformedPdu, "TPKT header: length");
            return 0;
        }
        return ProcessSlowPath(this, pdu);
    }
    if (!InPhase(Phase::Session, "fast-path PDU before the Client Info")) return 0;
    uint8_t flags = 0;
    if (!RdpFraming::ReadFastPathHeader(pdu, size, flags)) {
        RdpTrace::print(1, "Fast-path header does not match its PDU (%u bytes)\n", size);
        setErrorInfoEx(ErrorInfo::MalformedPdu, "fast-path header: length");
        return 0;
    }
    return ProcessFastPath(pdu, flags);
}

int CRdpConnecter::ProcessSlowPath(CRdpConnecter* connecter, RdpBuffer& cursor) {
    if (!cursor.has(4)) {
        connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "X.224 header: too short");
        return 0;
    }
    cursor.in_skip(1);  // X.224 length indicator
    const uint8_t code = cursor.peek_uint8();
    if (code == RdpFraming::kX224ConnectionConfirm) {
        if (!connecter->InPhase(Phase::Negotiation, "Connection Confirm out of phase")) return 0;
        return ProcessConnectionConfirm(connecter, cursor);
    }
    if (code == RdpFraming::kX224Data) {
        // Each MCS PDU checks its own phase; none comes before the Connection Confirm.
        if (connecter->getPhase() == Phase::Negotiation) {
            RdpTrace::print(1, "Data TPDU before the Connection Confirm\n");
            connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "Data TPDU before the Connection Confirm");
            return 0;
        }
        return ProcessDataTPDU(connecter, cursor, static_cast<unsigned>(cursor.remaining()));
    }
    RdpTrace::print(10, "Unexpected X.224 code %02x\n", code);
    connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, "X.224 header: code");
    return 0;
}

void CRdpConnecter::ProcessConnection(RdpBuffer* buffer) {
    unsigned char* const start = buffer->out_ptr();
    unsigned char* const end = buffer->out_end();
    unsigned char* p = start;  // first byte not yet handled
    unsigned char* f = start;  // first free byte
    uint64_t drainUntil = 0;   // once a write found the peer gone
    for (;;) {
        if (m_peerGoneOnWrite) {
            const uint64_t now = GetTimeInMilliseconds();
            if (drainUntil == 0) drainUntil = now + kPeerGoneDrainMs;
            if (now >= drainUntil) {
                RdpTrace::print(1, "The peer is gone and its stream did not end in time\n");
                return;
            }
        }
        // Read.
        if (p == f) p = f = start;
        if (f == end) {
            if (p == start) {
                RdpTrace::print(1, "Buffer full! Out of memory!\n");
                setErrorInfoEx(ErrorInfo::ProcessingFailed, "PDU larger than the receive buffer");
                return;
            }
            std::memmove(start, p, static_cast<size_t>(f - p));
            f = start + (f - p);
            p = start;
        }
        // The engine ended the session from another thread (an update that failed, a forced close):
        // nothing the server sent after changes that end, which is judged as the close's read would be.
        if (m_transportClosed) {
            NoteTransportEnd(0, p != f);
            return;
        }
        RdpBuffer room(f, end);
        const int n = m_socket->Receive(&room, static_cast<unsigned>(end - f));
        if (n == IRdpSocket::kReceiveTimedOut) {
            // A peer that is gone sends nothing more: the write failure stands.
            if (m_peerGoneOnWrite) return;
            // An active session whose desktop does not change sends nothing: waiting is no failure
            // (a dead peer is found by TCP keep-alive). Before that, each step must be answered in time.
            if (getStatus() == Status::Active) continue;
            RdpTrace::print(1, "No answer from the server within the read time-out (status %d)\n",
                            static_cast<int>(getStatus()));
            setErrorInfoEx(ErrorInfo::ConnectTimedOut, "no answer within the read time-out");
            return;
        }
        if (n <= 0) {
            NoteTransportEnd(n, p != f);
            return;
        }
        if (static_cast<unsigned>(n) > static_cast<unsigned>(end - f)) {
            setErrorInfoEx(ErrorInfo::ReadFailed, "transport read: more bytes than asked for");
            return;
        }
        f += n;

        // Handle every complete PDU now in the buffer.
        bool first = true;
        while (p != f) {
            if (m_transportClosed) {
                NoteTransportEnd(0, false);
                return;
            }
            RdpBuffer at(p, f);
            const unsigned r = IsRdpPacket(&at, static_cast<unsigned>(f - p));
            if (r == RdpFraming::kInvalid) {
                RdpTrace::print(6, "Received an invalid RDP Packet\n");
                if (first && getStatus() == Status::ConnectionRequested) {
                    setErrorInfo(ErrorInfo::NoConnectionConfirm, "first PDU: neither TPKT nor fast-path");
                } else {
                    setErrorInfo(ErrorInfo::MalformedPdu, "PDU header: neither TPKT nor fast-path");
                }
                return;
            }
            if (r == RdpFraming::kNeedMore) {
                if (!first && static_cast<unsigned>(end - f) < kMinRoom) {
                    std::memmove(start, p, static_cast<size_t>(f - p));
                    f = start + (f - p);
                    p = start;
                }
                break;
            }
            first = false;
            AdvanceStreamPosition();
            if (!OnNetworkData(&at, r)) {
                const Status::xcode_enum status = getStatus();
                if (status != Status::Redirected && status != Status::Reconnect) return;
                if (!ReconnectInPlace()) return;
                // Bytes of the old transport mean nothing to the new one.
                p = f = start;
                break;
            }
            p += r;
        }
    }
}

bool CRdpConnecter::NoteRedirection() {
    // A server that only ever sends the client on (to itself, or round a ring of servers) would keep
    // it reconnecting for good: a broker redirects once, so a few in a row before any session is plenty.
    if (++m_redirectsInARow <= kMaxRedirectsInARow) return true;
    RdpTrace::print(1, "Redirection refused: %u in a row without a session\n", kMaxRedirectsInARow + 1);
    setErrorInfoEx(ErrorInfo::ReconnectFailed, "Server Redirection PDU: too many in a row");
    return false;
}

void CRdpConnecter::NoteTransportEnd(int received, bool partialPdu) {
    // The stream's end comes after everything read before it.
    AdvanceStreamPosition();
    // The application's own end decides, however the stream looked when it came.
    if (NoteApplicationEnd()) return;
    // The server's close (not one this side made) comes after what it sent before: that is judged first.
    if (!m_transportClosed && !m_forceClosed) SettleQueuedWork("the end of the stream", true);
    const Status::xcode_enum status = getStatus();
    // This side closed the transport: the platform's or the user's own end, or an abort whose failure
    // is recorded. Told by the engine's own marks: what the read returned, or left of a PDU, is the
    // close's doing. Before the session went active the connection failed all the same.
    if (m_transportClosed || m_forceClosed) {
        if (!m_everActive && status == Status::ConnectionRequested)
            setErrorInfoEx(ErrorInfo::NoConnectionConfirm, "closed before the Connection Confirm");
        else if (!m_everActive && status < Status::Active)
            setErrorInfoEx(ErrorInfo::ReadFailed, "closed before the session went active");
        else
            NoteClosedByEngine();
        return;
    }
    if (received < 0) {
        RdpTrace::print(6, "Socket connection has terminated by server\n");
        if (status == Status::ConnectionRequested)
            setErrorInfo(ErrorInfo::NoConnectionConfirm, "transport read before the Connection Confirm");
        else if (!partialPdu && (status == Status::Deactivated || isDisconnectRequested())) NoteServerEnd();
        else if (m_peerGoneOnWrite) return;  // the write failed first
        else setErrorInfoEx(ErrorInfo::ReadFailed, "transport read");
        return;
    }
    RdpTrace::print(6, "Socket connection has been gracefully closed\n");
    // However orderly the close looks, a PDU cut short is a broken stream.
    if (partialPdu) {
        RdpTrace::print(1, "The stream ended inside a PDU\n");
        setErrorInfoEx(status == Status::ConnectionRequested ? ErrorInfo::NoConnectionConfirm : ErrorInfo::ReadFailed,
                       "the stream ended inside a PDU");
        return;
    }
    // Closed before the session ever went active: the connection failed all the same.
    if (!m_everActive && status == Status::ConnectionRequested)
        setErrorInfoEx(ErrorInfo::NoConnectionConfirm, "closed before the Connection Confirm");
    else if (!m_everActive && status < Status::Active)
        setErrorInfoEx(ErrorInfo::ReadFailed, "closed before the session went active");
    // The peer went away without its ending PDU while a write was under way: the write failed first.
    else if (m_peerGoneOnWrite && status != Status::Deactivated && !isDisconnectRequested()) return;
    else NoteServerEnd();
}

bool CRdpConnecter::NoteApplicationEnd(unsigned stepCode) {
    int received = 0;
    const char* reason = nullptr;
    // A reconnect runs after the engine closed the connection it replaces (the redirection's
    // ultimatum): the application's end of it still ends the session.
    if ((m_transportClosed && !m_reconnecting) || m_forceClosed || isDisconnectRequested() || !m_socket ||
        !m_socket->EndedByApplication(&received, &reason))
        return false;
    // The TLS handshake gives its own code, whichever of the session's calls meets the end first.
    if (stepCode == 0 && m_inTlsHandshake) stepCode = ErrorInfo::TlsFailed;
    const unsigned code = stepCode != 0                                ? stepCode
                          : getStatus() <= Status::ConnectionRequested ? unsigned{ErrorInfo::NoConnectionConfirm}
                          : received < 0 || !m_everActive              ? unsigned{ErrorInfo::ReadFailed}
                                                                       : unsigned{ErrorInfo::EndedByServer};
    RecordEnd(CSessionEnd::Whose::ThisSide, code, reason);
    // The session is over: nothing it still holds (PDUs read, updates queued) changes or delays that end.
    CloseTransport();
    return true;
}

const char* CRdpConnecter::ClosedByEngineReason() const {
    return isDisconnectRequested() ? "the end the client asked for: closed before the server answered"
                                   : "the client closed the connection";
}

void CRdpConnecter::NoteClosedByEngine() { NoteCleanEnd(ClosedByEngineReason(), CSessionEnd::Whose::ThisSide); }

void CRdpConnecter::EndByServer() {
    if (SettleQueuedWork("the server's end", true)) NoteServerEnd();
    CloseTransport();
}

bool CRdpConnecter::SettleQueuedWork(const char* what, bool end) {
    if (m_transportClosed) return false;
    // The end draws nothing more; what was queued before it still decides as it decodes. After the
    // client's disconnect the drawing is held already.
    if (end) {
        m_graphics->HoldDrawing();
        // Nor for room in the channels' budget: a loop waiting for it would hold the wait.
        m_channelManager->StopWaitingForRoom();
    }
    // Once the client asked to end, what decides is what the server drew before its answer: the
    // graphics loop, held, only decodes it. The channels' loops may be in the platform's hands (a
    // clipboard request to the app), which the end the user asked for does not wait for.
    const auto open = [this] { return !m_transportClosed; };
    bool settled = true;
    const unsigned limit = m_settleMs.load();
    if (!isDisconnectRequested())
        settled = m_eventLoopManager->WaitUntilQueuedDone(limit, open);
    else if (const Utils::CEventLoop* graphics = m_graphics->getEventLoop())
        settled = m_eventLoopManager->WaitUntilQueuedDone(limit, open, graphics);
    if (m_transportClosed) {
        RdpTrace::print(3, "%s: the engine ended the session first; its end stands\n", what);
        return false;
    }
    if (!settled)
        RdpTrace::print(3, "%s: the loops are still at work on what came before it after %u ms; a failure there "
                        "still decides\n", what, limit);
    return true;
}

void CRdpConnecter::NoteServerEnd() {
    if (isDisconnectRequested()) {
        // Whatever the server sends once asked to end, the end is the one the client asked for; a
        // failure recorded before (an update that did not decode) still decides.
        NoteCleanEnd("the end the client asked for", CSessionEnd::Whose::Client);
        return;
    }
    // The server's reason when it gave one, else that it was the server that ended.
    RecordEnd(CSessionEnd::Whose::ServerEnd, ErrorInfo::EndedByServer,
              "the server ended the session without a reason");
}

const char* CRdpConnecter::Phase::Name(xcode_enum phase) {
    switch (phase) {
        case Negotiation: return "Negotiation";
        case McsConnect: return "McsConnect";
        case McsAttach: return "McsAttach";
        case ChannelJoin: return "ChannelJoin";
        case Session: return "Session";
    }
    return "?";
}

bool CRdpConnecter::InPhase(Phase::xcode_enum expected, const char* reason) {
    if (m_phase == expected) return true;
    RdpTrace::print(1, "%s: phase %s, expected %s\n", reason, Phase::Name(m_phase), Phase::Name(expected));
    setErrorInfoEx(ErrorInfo::MalformedPdu, reason);
    return false;
}

void CRdpConnecter::EnterPhase(Phase::xcode_enum phase) {
    RdpTrace::print(2, "Connection phase %s\n", Phase::Name(phase));
    m_phase = phase;
}

bool CRdpConnecter::ApplicationEndRecorded() const {
    int received = 0;
    const char* application = nullptr;
    const CSessionEnd::Record end = m_end.Get();
    return end.whose == CSessionEnd::Whose::ThisSide && m_socket &&
           m_socket->EndedByApplication(&received, &application) && end.reason == application;
}

bool CRdpConnecter::ReconnectInPlace() {
    // Until the next connection's state is set up.
    struct Reconnecting {
        std::atomic<bool>& flag;
        ~Reconnecting() { flag = false; }
    } reconnecting{m_reconnecting};
    m_reconnecting = true;
    // The user's disconnect that came while the Server Redirection PDU was handled: a disconnect
    // during a redirection, which the next connection's reset would forget (DisconnectSession).
    if (m_redirectsInARow > 0 && isDisconnectRequested()) {
        RdpTrace::print(2, "Disconnect met a redirection: the attempt ends here\n");
        ForceClose();
    }
    // The platform ended the session (a Cancel while the server sent the client on): the end it
    // asked for, not a failed reconnect.
    if (m_forceClosed) return EndReconnectForcedClosed();
    // Nothing of the old connection (input, channel data, answers queued on the loops) is written
    // from here on, on it or on the next, whose first bytes are its Connection Request. The close
    // ends a write still under way; the lock waits for it to return, so none lands on the next socket.
    StopWrites(getStatus() == Status::Redirected ? "redirected" : "reconnecting");
    // The ultimatum (or close) behind a Server Redirection PDU is how a redirection ends its connection,
    // not the session's end: what decides is how the reconnect goes (a failure of what the server sent
    // before stays).
    if (getStatus() == Status::Redirected && m_end.ForgetServerEnd())
        RdpTrace::print(3, "Redirection: the server's end of the replaced connection is not the session's\n");
    // A failure of what the server sent after its Server Redirection PDU (a malformed PDU, a second
    // redirection refused) ends the session: the next connection's reset would erase it.
    if (getStatus() == Status::Redirected && m_end.Get().whose == CSessionEnd::Whose::Failure) {
        RdpTrace::print(1, "Redirection not followed: error info 0x%08x was recorded first\n", getErrorInfo());
        return false;
    }
    if (m_socket->IsConnected()) m_socket->CloseSocket();
    { PAL::CRdpAutoLock lock(m_socketMutex); }
    const RdpString server = m_settings.getServer();
    if (!m_socket->Reconnect(server, static_cast<unsigned short>(m_settings.getRdpPort()))) {
        RdpTrace::print(1, "Reconnection failed\n");
        if (m_forceClosed) return EndReconnectForcedClosed();
        // The platform's forced close ended the new connection's making and has not reached the engine
        // yet: its end all the same, unless the application had ended the replaced socket first.
        if (m_socket->SessionClosedFirst()) return EndReconnectForcedClosed();
        // The application ended the connection being replaced: its end, not a failed reconnect.
        if (NoteApplicationEnd()) return false;
        const char* step = m_socket->ReconnectFailure();
        setErrorInfoEx(ErrorInfo::ReconnectFailed, step ? step : "transport reconnect");
        return false;
    }
    // Work still queued on the loops may refer to per-attempt state: let it finish first, and keep
    // senders on other threads out while the state is replaced.
    m_eventLoopManager->WaitUntilAllEventsProcessed();
    // A failure of what the old connection sent before its end decides: no session goes on after it
    // (the graphics loop it ended would draw nothing there either).
    if (m_aborted) {
        RdpTrace::print(1, "Reconnect refused: error info 0x%08x was recorded first\n", getErrorInfo());
        return false;
    }
    {
        PAL::CRdpAutoLock lock(m_socketMutex);
        if (getStatus() == Status::Redirected) {
            // The next server may draw from what this one cached.
            m_graphics->getExecutionLayer().StorePersistentCache();
            // What the redirection asked of the next connection outlives the reset.
            const RdpString cookie = m_sessionSettings->getLBRoutingCookie();
            const bool hasSession = m_sessionSettings->hasRedirectedSessionId();
            const unsigned session = m_sessionSettings->getRedirectedSessionId();
            ReinitState();
            m_sessionSettings->setLBRoutingCookie(cookie);
            if (hasSession) m_sessionSettings->setRedirectedSessionId(session);
        } else {
            ResetState();
        }
    }
    // A close while the new connection was attached (the engine's end of the redirection, which the
    // reset above would forget) ends it here.
    if (m_forceClosed) return EndReconnectForcedClosed();
    RdpTrace::print(3, "Reconnected to server\n");
    if (SendConnectionRequest()) return true;
    if (m_forceClosed) return EndReconnectForcedClosed();
    setErrorInfoEx(ErrorInfo::ReconnectFailed, "Connection Request after reconnect");
    return false;
}

bool CRdpConnecter::EndReconnectForcedClosed() {
    // The application's end of its socket, made before, stays the end.
    if (ApplicationEndRecorded()) return false;
    // How the old connection ended (the ultimatum behind a redirection) was the reconnect's cause,
    // which a successful reconnect forgets too (ReinitState); the end is the platform's. A failure of
    // what the old connection sent stays: one write, so none found meanwhile is lost.
    RecordEnd(CSessionEnd::Whose::ThisSide, 0, ClosedByEngineReason(), CSessionEnd::Rule::Settle);
    return false;
}

namespace {

// Kept as the reason past the connection: static text, one for each step a close can cut short.
const char* const kClosedBeforeActive[] = {
    "the client closed the connection before the session went active: Connection Request",
    "the client closed the connection before the session went active: Connection Confirm",
    "the client closed the connection before the session went active: TLS handshake",
    "the client closed the connection before the session went active: TLS and CredSSP",
    "the client closed the connection before the session went active: MCS connection",
    "the client closed the connection before the session went active: licensing and capability exchange",
};

const char* ClosedBeforeActive(CRdpConnecter::Phase::xcode_enum phase, CRdpConnecter::Status::xcode_enum status,
                               unsigned code) {
    using Phase = CRdpConnecter::Phase;
    using Status = CRdpConnecter::Status;
    if (status == Status::Idle) return kClosedBeforeActive[0];
    if (status == Status::ConnectionRequested) return kClosedBeforeActive[1];
    switch (phase) {
        case Phase::Negotiation: return kClosedBeforeActive[code == ErrorInfo::TlsFailed ? 2 : 3];
        case Phase::McsConnect:
        case Phase::McsAttach:
        case Phase::ChannelJoin: return kClosedBeforeActive[4];
        case Phase::Session: break;
    }
    return kClosedBeforeActive[5];
}

}  // namespace

void CRdpConnecter::NoteForcedCloseBeforeActive() {
    const CSessionEnd::Record end = m_end.Get();
    // Recorded after the close (RecordEnd makes such a failure this side's), and not the
    // application's own end, which names its native.
    if (!m_forceClosed || end.whose != CSessionEnd::Whose::ThisSide || end.code == 0 || m_everActive) return;
    if (ApplicationEndRecorded()) return;
    // From the Server Redirection PDU until the next session is active, this side's close is the end
    // it asked for, on whichever connection it met the redirection.
    if (m_redirectsInARow > 0) {
        RdpTrace::print(3, "Error info 0x%08x came of this side's close during a redirection\n", end.code);
        EndReconnectForcedClosed();
        return;
    }
    const char* reason = ClosedBeforeActive(m_phase, getStatus(), end.code);
    RdpTrace::print(3, "Error info 0x%08x came of this side's close: %s\n", end.code, reason);
    m_end.Rephrase(end.code, reason);
}

}  // namespace RDP
