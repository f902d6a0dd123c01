// The frames of the execution layer: when a frame's end is presented.
#include "Graphics/CUserGraphics.h"
#include "Graphics/IRdpGraphics.h"

namespace RDP {

void CUserGraphics::EndFrame() {
    m_inFrame = 0;
    if (m_inUpdate && m_presentedInUpdate) return;
    m_presentedInUpdate = m_inUpdate;
    if (IRdpGraphics* surface = Surface()) surface->Flush();
}

}  // namespace RDP
