#pragma once
// CDisconnectAnswerWatch: once the client asked the server to end the session, the server has a few
// seconds to answer (its Shutdown Denied, its ultimatum, its close); past that this side closes the
// transport, the end the client asked for ("closed before the server answered"), so connect returns
// whatever the server does. A denial that answers every request in time makes the watch do nothing.
//
// Threads: Arm from the disconnecting thread, Stop from the receive thread at Connect's end, both
// under the connection's watch lock; Run on its own thread, which takes no lock of the connection's.
#include <chrono>

#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "PAL/CRdpThread.h"

namespace RDP {

class CRdpConnecter;

class CDisconnectAnswerWatch : public PAL::CRdpThread {
public:
    explicit CDisconnectAnswerWatch(CRdpConnecter& connecter);
    // Each request gives the server the whole time again: started, or its deadline moved on. False
    // when no thread could be started (the server's answer is then waited for as before).
    bool Arm(std::chrono::milliseconds limit);
    // Ends the wait and joins the thread (a close it is making finishes first).
    void Stop();

protected:
    int Run() override;

private:
    CRdpConnecter& m_connecter;
    PAL::CRdpMutex m_lock;
    PAL::CRdpConditionVar m_signal{m_lock};
    std::chrono::steady_clock::time_point m_deadline QEL_GUARDED_BY(m_lock);
    bool m_stop QEL_GUARDED_BY(m_lock) = false;
    bool m_running QEL_GUARDED_BY(m_lock) = false;  // Run has not returned yet
};

}  // namespace RDP
