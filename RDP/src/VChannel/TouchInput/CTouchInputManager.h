#pragma once
// CTouchInputManager: turns the platform's touch events into touch frames for the multitouch input
// channel, at once when a contact changes state and every 20 ms on its own thread
// ("touchInputManager") while any contact hovers or touches.
//
// Threads: OnTouchEvent on platform threads (through the connection), the tick on its own thread;
// both hold m_mutex for all their work, sending included. The channel pointer and the contact table
// are guarded by m_mutex. The destructor stops and joins the thread.
#include "PAL/CRdpConditionVar.h"
#include "PAL/CRdpMutex.h"
#include "PAL/CRdpThread.h"
#include "Session/RdpInputEvents.h"
#include "VChannel/TouchInput/CTouchContactTable.h"
#include "VChannel/TouchInput/RdpInputTouchFrame.h"

namespace RDP {

class CRdpConnecter;

class CTouchInputManager final : public PAL::CRdpThread {
public:
    static constexpr unsigned kTickMs = 20;

    // Starts the thread.
    CTouchInputManager(CRdpConnecter* connecter, unsigned char maxContacts, TouchClock clock = TouchClock());
    ~CTouchInputManager() override;

    // 1.
    int OnTouchEvent(const RdpTouchEvent& e);
    // Where frames go; null drops them.
    void setChannel(ITouchFrameSink* channel);
    // Stops and joins the thread; later calls do nothing.
    void OnChannelClosed();

    unsigned char getMaxContacts() const { return m_table.getMaxContacts(); }
    CRdpConnecter* pRdp() const { return m_connecter; }

protected:
    int Run() override;

private:
    CRdpConnecter* m_connecter;
    PAL::CRdpMutex m_mutex;
    PAL::CRdpConditionVar m_cond;
    ITouchFrameSink* m_channel = nullptr;  // guarded by m_mutex
    CTouchContactTable m_table;            // guarded by m_mutex
};

}  // namespace RDP
