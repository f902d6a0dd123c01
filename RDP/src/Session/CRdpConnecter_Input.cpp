// The connection object's input and display requests: converted and sent at once on the caller's
// thread, dropped while the session is not initialised or when the server did not allow them. Each is
// written only on the connection whose session was active when it was asked for (ActiveWriteTicket):
// one that meets a redirection or a reconnect is dropped, never sent to the next server.
#include <chrono>

#include "Graphics/CRdpGraphics.h"
#include "PAL/CRdpAutoLock.h"
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpThread.h"
#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/CDisconnectAnswerWatch.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/ClientInputEvent.h"
#include "Session/RdpPacket/SessionControlPDUs.h"
#include "Session/Capabilities/ServerCapabilityFlag.h"
#include "VChannel/TouchInput/CTouchInputManager.h"

namespace RDP {

using RdpPacket::ClientInputEvent;
using RdpPacket::RdpInputEvent;

namespace {

int hasServerCapability(const CRdpSessionSettings* session, unsigned flag) {
    return (session && (session->getServerCapabilityFlags() & flag)) ? 1 : 0;
}

// How long the caller's disconnect waits for its Shutdown Request to go out.
constexpr unsigned kShutdownRequestLimitMs = 500;

// Closes the transport when the Shutdown Request has not gone out in time: a server that reads
// nothing (a full send buffer, another sender's write stalled under the socket mutex) never holds
// the caller's disconnect longer than that. The close ends every write blocked on the transport, and
// after the request it is the end the client asked for. Started and joined by DisconnectSession.
class ShutdownRequestWatch : public PAL::CRdpThread {
public:
    explicit ShutdownRequestWatch(CRdpConnecter& connecter)
        : CRdpThread("shutdown_watch"), m_connecter(connecter), m_signal(m_lock) {}
    // The send returned, whatever its result.
    void Returned() {
        PAL::CRdpAutoLock hold(m_lock);
        m_returned = true;
        m_signal.Signal();
    }
    // After Join: the watch closed the transport.
    bool closed() const { return m_closed; }

protected:
    int Run() override {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kShutdownRequestLimitMs);
        {
            PAL::CRdpAutoLock hold(m_lock);
            for (;;) {
                if (m_returned) return 0;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) break;
                m_signal.Wait(static_cast<unsigned>(left.count()));
            }
        }
        RdpTrace::print(1, "Shutdown Request not sent within %u ms: the transport is closed, the end the client "
                           "asked for\n",
                        kShutdownRequestLimitMs);
        m_closed = true;
        m_connecter.CloseTransport();
        return 0;
    }

private:
    CRdpConnecter& m_connecter;
    PAL::CRdpMutex m_lock;
    PAL::CRdpConditionVar m_signal;
    bool m_returned = false;  // guarded by m_lock
    std::atomic<bool> m_closed{false};
};

}  // namespace

void CRdpConnecter::SendEvent(RdpKeyEvent& e) {
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket) return;
    if (!m_settings.getRdpAdvancedSettings().isDesktopSessionOnly()) {
        m_keyboardState.UpdateState(e);
        if (!m_keyboardState.ShouldAllowKeyPress(e)) return;
    }
    RdpInputEvent ev[2];
    ClientInputEvent::ConvertToInputEvent(e, ev[0]);
    unsigned count = 1;
    if (!e.unicode && (e.code & RdpKeyEvent::kExtended1)) {
        // The prefixed key's second code travels in the high half; the caller's record stays as it was.
        RdpKeyEvent second = e;
        second.code = e.code >> 16;
        ClientInputEvent::ConvertToInputEvent(second, ev[1]);
        count = 2;
    }
    ClientInputEvent(this, ev, count).Send(this, 0, ticket);
}

void CRdpConnecter::SendEvent(RdpMouseEvent& e) {
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket) return;
    RdpMouseEvent swapped = e;
    if (m_settings.getRdpAdvancedSettings().getSwapMouseButtons()) {
        if (e.button == 1) swapped.button = 2;
        if (e.button == 2) swapped.button = 1;
    }
    RdpInputEvent ev;
    ClientInputEvent::ConvertToInputEvent(swapped, ev);
    ClientInputEvent(this, &ev, 1).Send(this, 0, ticket);
}

int CRdpConnecter::SendEvent(RdpWheelEvent& e) {
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket) return 0;
    if (e.horizontal && !canSendHorizontalWheelEvent()) return 0;
    RdpInputEvent ev;
    ClientInputEvent::ConvertToInputEvent(e, ev);
    ClientInputEvent(this, &ev, 1).Send(this, 0, ticket);
    return 0;
}

int CRdpConnecter::SendEvent(RdpModSyncEvent& e) {
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket) return 0;
    m_keyboardState.ResetState();
    RdpInputEvent ev;
    ClientInputEvent::ConvertToInputEvent(e, ev);
    ClientInputEvent(this, &ev, 1).Send(this, 0, ticket);
    return 0;
}

// Not gated on the session being initialised: the touch manager exists only while the input
// channel is open, and it drops frames the server suspended.
void CRdpConnecter::SendEvent(RdpTouchEvent& e) {
    PAL::CRdpAutoLock lock(m_touchMutex);
    if (m_touchInputManager) m_touchInputManager->OnTouchEvent(e);
}

void CRdpConnecter::setTouchInputManager(CTouchInputManager* manager) {
    PAL::CRdpAutoLock lock(m_touchMutex);
    m_touchInputManager = manager;
}

void CRdpConnecter::releaseTouchInputManager(const CTouchInputManager* manager) {
    PAL::CRdpAutoLock lock(m_touchMutex);
    if (m_touchInputManager == manager) m_touchInputManager = nullptr;
}

bool CRdpConnecter::hasTouchInputManager() {
    PAL::CRdpAutoLock lock(m_touchMutex);
    return m_touchInputManager != nullptr;
}

int CRdpConnecter::canRefreshDisplayArea() const {
    return hasServerCapability(getRdpSessionSettings(), ServerCapRefreshRect);
}

int CRdpConnecter::canSuppressDisplayOutput() const {
    return hasServerCapability(getRdpSessionSettings(), ServerCapSuppressOutput);
}

int CRdpConnecter::canSendHorizontalWheelEvent() const {
    return hasServerCapability(getRdpSessionSettings(), ServerCapHorizontalWheel);
}

void CRdpConnecter::RefreshDisplayArea(const CRdpRect& area) {
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket || !canRefreshDisplayArea()) return;
    RdpPacket::RefreshRect(this, area).Send(this, 0, ticket);
}

void CRdpConnecter::RefreshDisplayArea(CRdpRect* areas, unsigned char count) {
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket || !canRefreshDisplayArea() || !areas || count == 0) return;
    RdpPacket::RefreshRect(this, areas, count).Send(this, 0, ticket);
}

void CRdpConnecter::SuppressDisplayOutput(int suppress) {
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket || !canSuppressDisplayOutput()) return;
    RdpPacket::SuppressDisplayOutputPacket(this, suppress).Send(this, 0, ticket);
}

int CRdpConnecter::DisconnectSession() {
    // From the Server Redirection PDU until the next session is active there is no session to ask to
    // end (the next connection would forget the request): the user's end does not wait for the next
    // server to answer, or not, it ends the attempt as this side's close.
    if (m_redirectsInARow > 0) {
        RdpTrace::print(2, "Disconnect during a redirection: the attempt ends here\n");
        ForceClose();
        return 1;
    }
    const uint32_t ticket = ActiveWriteTicket();
    if (!ticket) {
        RdpTrace::print(2, "Ignoring disconnect session command since the session hasn't started yet\n");
        return 0;
    }
    // The application ended its socket first: that end decides, and nothing is asked of the server.
    if (NoteApplicationEnd()) {
        RdpTrace::print(2, "Disconnect: the application ended the session's socket first; its end stands\n");
        return 0;
    }
    // Noted first: the server's answer may arrive before the send returns.
    NoteDisconnectRequest();
    // A Server Redirection PDU handled since the look above: the next connection's reset would forget
    // the request. The receive thread looks for the request after counting the redirection
    // (ReconnectInPlace), so one of the two sees the other.
    if (m_redirectsInARow > 0) {
        RdpTrace::print(2, "Disconnect met a redirection: the attempt ends here\n");
        ForceClose();
        return 1;
    }
    // The user is leaving: nothing more is drawn, so the server's answer is read soon however much it
    // had sent before. What still arrives keeps only the state later updates draw from, for a
    // platform that stays in the session when the server denies the request.
    m_graphics->HoldDrawing();
    ShutdownRequestWatch watch(*this);
    const bool watched = watch.Start() != 0;
    if (!watched) RdpTrace::print(1, "Shutdown Request: no thread to watch its send, which waits for the transport\n");
    int sent = RdpPacket::ShutdownRequest(this).Send(this, 0, ticket);
    if (watched) {
        watch.Returned();
        watch.Join();
        if (watch.closed()) sent = 0;
    }
    // No wait for room in the channels' budget holds the receive thread from the server's answer. After
    // the request went out: a message the stop leaves without room closes the transport.
    m_channelManager->StopWaitingForRoom();
    // A server that reads the request and never answers does not keep the session open.
    if (!m_transportClosed) WatchForDisconnectAnswer();
    return sent;
}

void CRdpConnecter::WatchForDisconnectAnswer() {
    PAL::CRdpAutoLock hold(m_answerWatchLock);
    if (!m_connectRunning) return;
    if (!m_answerWatch) m_answerWatch.reset(new CDisconnectAnswerWatch(*this));
    if (!m_answerWatch->Arm(std::chrono::milliseconds(kDisconnectAnswerMs)))
        RdpTrace::print(1, "Disconnect: no thread to watch for the server's answer, which is waited for\n");
}

void CRdpConnecter::StopDisconnectAnswerWatch(bool connectRunning) {
    PAL::CRdpAutoLock hold(m_answerWatchLock);
    m_connectRunning = connectRunning;
    if (m_answerWatch) m_answerWatch->Stop();
}

}  // namespace RDP
