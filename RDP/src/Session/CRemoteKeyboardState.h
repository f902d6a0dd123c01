#pragma once
// CRemoteKeyboardState: which modifier keys the server believes are down, so that an application
// session can keep the key combinations that would reach the remote desktop (Ctrl+Esc, Alt+Esc,
// Ctrl+Alt+Del) from being sent.
//
// Threads: the platform's input thread; reset by the connecting thread before the session is
// active (no lock: the two never overlap on a live session).
#include <cstdint>

#include "Session/RdpInputEvents.h"

namespace RDP {

class CRemoteKeyboardState {
public:
    CRemoteKeyboardState() { ResetState(); }

    // Follows presses and releases of the eight modifier keys; Unicode events are ignored.
    void UpdateState(const RdpKeyEvent& e);
    // False for Esc while Ctrl or Alt is down, and Delete while both Ctrl and Alt are down.
    bool ShouldAllowKeyPress(const RdpKeyEvent& e) const;
    void ResetState();

private:
    enum Key { LeftWin, RightWin, LeftAlt, RightAlt, LeftShift, RightShift, LeftCtrl, RightCtrl, KeyCount };
    bool anyAlt() const { return m_down[LeftAlt] || m_down[RightAlt]; }
    bool anyCtrl() const { return m_down[LeftCtrl] || m_down[RightCtrl]; }

    uint8_t m_down[KeyCount];
};

}  // namespace RDP
