#pragma once
// CTouchContactTable: the state of every touch contact and the frames it makes of the platform's
// events. A contact that changes state is reported at once; while any contact hovers or touches,
// each tick reports all contacts again. A contact that lifts or starts hovering away from where it
// was last reported is first reported touching at the new place.
//
// Threads: one at a time; the touch manager holds its mutex around every call.
#include <cstdint>
#include <vector>

#include "Session/RdpInputEvents.h"
#include "VChannel/TouchInput/RdpInputTouchFrame.h"

namespace RDP {

class CTouchContactTable {
public:
    CTouchContactTable(unsigned char maxContacts, TouchClock clock);

    // Applies one event; its frames go to sink (null: dropped) before this returns. Contacts whose
    // id is not below the maximum are ignored.
    void OnTouchEvent(const RdpTouchEvent& e, ITouchFrameSink* sink);
    // The periodic tick: a frame of every contact with flags while one hovers or touches.
    void OnTick(ITouchFrameSink* sink);

    bool isRefreshing() const { return m_refresh; }
    unsigned char getMaxContacts() const { return m_maxContacts; }
    // Contact id's stored record; id below the maximum.
    const RdpInputTouchContact& getContact(unsigned id) const { return m_contacts[id]; }

private:
    int AddTouchFrame(ITouchFrameSink* sink);
    int Flush(ITouchFrameSink* sink);

    struct Position {
        int32_t x = 0;
        int32_t y = 0;
    };

    const unsigned char m_maxContacts;
    TouchClock m_clock;
    std::vector<RdpInputTouchContact> m_contacts;
    std::vector<Position> m_lastSent;
    std::vector<RdpInputTouchContact> m_frameContacts;
    RdpInputTouchFrame m_frame;
    unsigned m_pending = 0;
    bool m_refresh = false;
};

}  // namespace RDP
