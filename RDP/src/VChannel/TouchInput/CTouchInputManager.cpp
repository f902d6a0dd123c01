/*
 * Serialises platform events and the timer thread on one mutex, which stays held while the table
 * sends its frames.
 */
#include "VChannel/TouchInput/CTouchInputManager.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpTrace.h"

namespace RDP {

CTouchInputManager::CTouchInputManager(CRdpConnecter* connecter, unsigned char maxContacts, TouchClock clock)
    : PAL::CRdpThread("touchInputManager"),
      m_connecter(connecter),
      m_cond(m_mutex),
      m_table(maxContacts, std::move(clock)) {
    if (!Start()) RdpTrace::print(1, "TouchInputManager: no thread, touch frames go out on events only\n");
}

CTouchInputManager::~CTouchInputManager() { OnChannelClosed(); }

int CTouchInputManager::OnTouchEvent(const RdpTouchEvent& e) {
    PAL::CRdpAutoLock lock(m_mutex);
    m_table.OnTouchEvent(e, m_channel);
    return 1;
}

void CTouchInputManager::setChannel(ITouchFrameSink* channel) {
    // Waits for a send in progress, so once this returns the previous channel is no longer used.
    PAL::CRdpAutoLock lock(m_mutex);
    m_channel = channel;
}

int CTouchInputManager::Run() {
    RdpTrace::print(8, "Launching TouchInputManager thread\n");
    PAL::CRdpAutoLock lock(m_mutex);
    while (!getStopFlag()) {
        // The wait gives up the mutex while it sleeps. The flag is tested again afterwards so that
        // a stop sends no last tick.
        m_cond.Wait(kTickMs);
        if (getStopFlag()) break;
        m_table.OnTick(m_channel);
    }
    return 0;
}

void CTouchInputManager::OnChannelClosed() {
    {
        // This lock must end before Join, because Run needs the mutex to leave its wait.
        PAL::CRdpAutoLock lock(m_mutex);
        setStopFlag(1);
        m_cond.Signal();
    }
    if (isStarted()) {
        RdpTrace::print(8, "Waiting for TouchInputManager thread\n");
        Join();
    }
}

}  // namespace RDP
