#pragma once
// IRdpGraphics: the platform's drawing surface, borrowed by the connection object.
//
// So far this declares what the session core calls: the cache-manager accessor, the monitor
// layout for the MCS Connect Initial and the connection notifications. The drawing operations,
// the platform-object factories and the capability block join it with the graphics pipeline.
//
// Threads: the notifications and monitor queries come from the receive thread; EnableUserInput(0)
// also from the thread that asks the connection to disconnect.
#include <cstdint>

namespace RDP {

class ICacheManager;

// One monitor of the client's layout.
struct CRdpMonitor {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t primary = 0;  // non-zero for the primary monitor
};

struct CRdpMonitorAttributes {
    uint32_t physicalWidth = 0;
    uint32_t physicalHeight = 0;
    uint32_t orientation = 0;
    uint32_t desktopScaleFactor = 0;
    uint32_t deviceScaleFactor = 0;
};

class IRdpGraphics {
public:
    static const unsigned kMaxMonitors = 16;

    virtual ~IRdpGraphics() = default;

    // The drawing caches; never null, the same object for the life of the surface.
    virtual ICacheManager* getCacheManager() = 0;
    // The connection became active (1) or stopped being active (0).
    virtual void EnableUserInput(int enable) = 0;
    // The status code of a Server Status Info PDU.
    virtual void SetServerStatusInfo(unsigned status) = 0;
    // Fills up to kMaxMonitors records and returns their number; only 1 to kMaxMonitors sends monitor data.
    virtual unsigned GetMonitorsInfo(CRdpMonitor* monitors) = 0;
    // Asked with the count GetMonitorsInfo gave; non-zero when the records were filled.
    virtual int GetMonitorsAttributes(CRdpMonitorAttributes* attributes, unsigned count) {
        (void)attributes;
        (void)count;
        return 0;
    }
    virtual void OnLogon() {}
    // Once per accepted X.224 Connection Confirm, right before the MCS Connect Initial is sent.
    virtual void OnX224ConnectionConfirm() {}
};

}  // namespace RDP
