#include "Graphics/CRdpGraphics.h"

#include "Session/CRdpConnecter.h"

namespace RDP {

// Placeholder body: updates are accepted and dropped until the dispatcher is complete.
CRdpGraphics::CRdpGraphics(CRdpConnecter* connecter) : m_connecter(connecter) {}

CRdpGraphics::~CRdpGraphics() = default;

bool CRdpGraphics::OnEvent(Utils::CRdpEventMsg&) { return true; }

void CRdpGraphics::UpdateSettings() {}

int CRdpGraphics::ResizePrimarySurface(unsigned, unsigned) { return 1; }

int CRdpGraphics::SendPersistentKeyList() {
    m_pendingKeys = 0;
    return 1;
}

void CRdpGraphics::ResetState() { m_pendingKeys = 0; }

}  // namespace RDP
