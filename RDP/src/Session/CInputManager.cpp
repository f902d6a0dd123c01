/*
 * Stores touch events in arrival order; the contacts themselves are not copied, only pointed to.
 */
#include "Session/CInputManager.h"

namespace RDP {

int CInputManager::AddEvent(RdpTouchEvent& e) {
    if (m_count >= kSlots) return 0;
    m_slots[m_count].contactCount = e.contactCount;
    m_slots[m_count].contacts = e.contacts;
    ++m_count;
    return 1;
}

}  // namespace RDP
