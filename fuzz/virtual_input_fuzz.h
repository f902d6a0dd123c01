#pragma once
// The platform input object of the dynamic-channel fuzz targets: the contact count it reports comes
// from the ready PDU's next byte, so inputs choose it.
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/TouchInput/IVirtualInput.h"

class FuzzVirtualInput : public RDP::IVirtualInput {
public:
    unsigned char OnSCReady(RdpReader& cursor) override { return cursor.has(1) ? cursor.p[0] : 10; }
    void OnSuspendTouch() override {}
    void OnResumeTouch() override {}
};

// Touch input allowed on connecter, with platform as its input object.
inline void AllowVirtualInput(RDP::CRdpConnecter& connecter, FuzzVirtualInput& platform) {
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.DisableVirtualInputRedirection(0);
    advanced.setVirtualInputManager(&platform);
}
