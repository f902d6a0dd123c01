#include "Session/CRdpConnecter.h"

#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/WorkAreaRefresh.h"

namespace RDP {

// The platform's new work area in an auto-fit session (the device was resized or rotated). The
// parts the server has not drawn for the old area are asked for again, with or without a seamless
// channel: a desktop shown at the new size must not keep blank strips.
int CRdpConnecter::ResizeWorkArea(unsigned width, unsigned height) {
    CRdpAdvancedSettings& advanced = getRdpSettings().getRdpAdvancedSettings();
    if (!isInitialized() || !advanced.isAutoFit()) return 0;
    if (width == advanced.getWorkAreaWidth() && height == advanced.getWorkAreaHeight()) return 0;
    const CRdpRect before = advanced.getWorkAreaRect();
    advanced.setWorkAreaWidth(width);
    advanced.setWorkAreaHeight(height);
    const CRdpRect after = advanced.getWorkAreaRect();
    SendWorkAreaToSeamless();
    if (!canRefreshDisplayArea()) return 1;
    CRdpRect strips[2];
    const unsigned count = WorkAreaRefreshStrips(before, after, strips);
    for (unsigned i = 0; i < count; ++i) RefreshDisplayArea(strips[i]);
    return 1;
}

}  // namespace RDP
