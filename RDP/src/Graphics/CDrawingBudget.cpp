#include "Graphics/CDrawingBudget.h"

namespace RDP {

void CDrawingBudget::Begin(uint64_t desktopPixels, size_t updateBytes) {
    m_work = 0;
    m_limit = kDesktopMultiple * desktopPixels + kPerByte * static_cast<uint64_t>(updateBytes);
    m_inUpdate = true;
    m_exceeded = false;
}

bool CDrawingBudget::Charge(uint64_t work) { return !isHeld() && ChargeCaching(work); }

bool CDrawingBudget::ChargeExecuted(uint64_t work) {
    // Looked at first: a hold that comes after it is met by the drawing's own charges.
    const bool held = isHeld();
    return ChargeCaching(work) && !held;
}

bool CDrawingBudget::ChargeCaching(uint64_t work) {
    if (isStopped()) return false;
    if (!m_inUpdate) return true;
    if (m_exceeded) return false;
    // The work done never passes the limit, so the room left cannot wrap.
    if (work > m_limit - m_work) {
        m_exceeded = true;
        return false;
    }
    m_work += work;
    return true;
}

void CDrawingBudget::End() {
    if (!m_inUpdate) return;
    m_inUpdate = false;
    uint64_t share = m_limit ? m_work * kShareUnit / m_limit : 0;
    // A refused charge counts as the whole limit and more.
    if (m_exceeded) share = kShareUnit + 1;
    if (share > m_peakShare.load(std::memory_order_relaxed))
        m_peakShare.store(static_cast<uint32_t>(share), std::memory_order_relaxed);
}

void CDrawingBudget::Restart() {
    m_stopped.store(false, std::memory_order_relaxed);
    m_held.store(false, std::memory_order_relaxed);
    m_peakShare.store(0, std::memory_order_relaxed);
    m_exceeded = false;
    m_inUpdate = false;
    m_work = 0;
    m_limit = 0;
}

}  // namespace RDP
