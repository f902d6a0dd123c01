/*
 * Runs a deadline thread that closes the connection's transport unless it is stopped first or
 * finds the disconnect request no longer open. Arm sets the deadline and starts the thread; Run
 * waits it out, and Stop wakes and joins it. The deadline and both flags are shared under m_lock,
 * which is let go before a join and before the close.
 */
#include "Session/CDisconnectAnswerWatch.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"

namespace RDP {

CDisconnectAnswerWatch::CDisconnectAnswerWatch(CRdpConnecter& connecter)
    : CRdpThread("disconnect_watch"), m_connecter(connecter) {}

bool CDisconnectAnswerWatch::Arm(std::chrono::milliseconds limit) {
    {
        PAL::CRdpAutoLock hold(m_lock);
        m_deadline = std::chrono::steady_clock::now() + limit;
        // The running thread is not signalled: it wakes at the old deadline, finds time left and
        // waits again.
        if (m_running) return true;
    }
    // A watch that gave up already (a denied request) is joined before it starts again.
    if (isStarted()) Join();
    {
        PAL::CRdpAutoLock hold(m_lock);
        m_stop = false;
        m_running = true;
    }
    if (Start()) return true;
    PAL::CRdpAutoLock hold(m_lock);
    m_running = false;
    return false;
}

void CDisconnectAnswerWatch::Stop() {
    {
        PAL::CRdpAutoLock hold(m_lock);
        m_stop = true;
        m_signal.SignalAll();
    }
    // Joined outside the lock, which Run needs to see m_stop.
    if (isStarted()) Join();
}

int CDisconnectAnswerWatch::Run() {
    using Clock = std::chrono::steady_clock;
    {
        PAL::CRdpAutoLock hold(m_lock);
        for (;;) {
            if (m_stop) {
                m_running = false;
                return 0;
            }
            // Rounded up, so 0.4 ms left waits 1 ms instead of ending early as 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (left.count() <= 0) break;
            m_signal.Wait(static_cast<unsigned>(left.count()));
        }
        m_running = false;
    }
    // Answered (denied, and the platform stays) or ended meanwhile: nothing to do.
    if (!m_connecter.isDisconnectRequested() || m_connecter.isTransportClosedByEngine()) return 0;
    RdpTrace::print(1, "The server did not answer the disconnect request in time: the transport is closed, the end "
                       "the client asked for\n");
    m_connecter.CloseTransport();
    return 0;
}

}  // namespace RDP
