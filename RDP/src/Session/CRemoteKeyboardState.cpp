/*
 * Keeps one flag per modifier key from the events given to UpdateState, and ShouldAllowKeyPress
 * judges Esc and Delete by those flags alone.
 */
#include "Session/CRemoteKeyboardState.h"

#include <cstring>

namespace RDP {

namespace {

// Indexed by the Key enum, so both orders must match: 0x1D is entry 6 and sets m_down[LeftCtrl].
const uint32_t kModifierCodes[] = {0x105B, 0x105C, 0x38, 0x1038, 0x2A, 0x36, 0x1D, 0x101D};
const uint32_t kEsc = 0x01;
const uint32_t kDelete = 0x53;
const uint32_t kExtendedDelete = 0x1053;

}  // namespace

void CRemoteKeyboardState::UpdateState(const RdpKeyEvent& e) {
    if (e.unicode) return;
    for (unsigned k = 0; k < KeyCount; ++k) {
        if (e.code == kModifierCodes[k]) m_down[k] = e.down ? 1 : 0;
    }
}

bool CRemoteKeyboardState::ShouldAllowKeyPress(const RdpKeyEvent& e) const {
    if (e.unicode) return true;
    if (e.code == kEsc) return !(anyCtrl() || anyAlt());
    // With only Ctrl down, Delete passes; once an Alt is down too, both Delete codes are refused.
    if (e.code == kDelete || e.code == kExtendedDelete) return !(anyCtrl() && anyAlt());
    return true;
}

void CRemoteKeyboardState::ResetState() { std::memset(m_down, 0, sizeof(m_down)); }

}  // namespace RDP
