#pragma once
// CInputManager: a buffer of touch events that the connection owns. It keeps the count and the
// contact pointer of up to 50 events; nothing in the session feeds or drains it (touch input goes
// to the touch manager of the input dynamic channel instead).
//
// Threads: one caller at a time (the platform's input thread).
#include <cstdint>

#include "Session/RdpInputEvents.h"

namespace RDP {

class CRdpConnecter;

class CInputManager {
public:
    static constexpr unsigned kSlots = 50;

    explicit CInputManager(CRdpConnecter* connecter) : m_connecter(connecter) {}
    CInputManager(const CInputManager&) = delete;
    CInputManager& operator=(const CInputManager&) = delete;

    // 1 when the event took the next slot, 0 when all are filled.
    int AddEvent(RdpTouchEvent& e);
    // Sends nothing and keeps the buffered events: 0.
    int Flush() { return 0; }
    unsigned getCount() const { return m_count; }
    CRdpConnecter* pRdp() const { return m_connecter; }

private:
    struct Slot {
        uint16_t contactCount = 0;
        const RdpTouchContact* contacts = nullptr;
    };

    CRdpConnecter* m_connecter;
    Slot m_slots[kSlots];
    unsigned m_count = 0;
};

}  // namespace RDP
