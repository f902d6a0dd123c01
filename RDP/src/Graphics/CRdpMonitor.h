#pragma once
// The monitor layout a surface reports for the connection's monitor data.
#include <cstdint>

namespace RDP {

struct CRdpMonitor {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t primary;  // non-zero for the primary monitor
};

struct CRdpMonitorAttributes {
    uint32_t physicalWidth;
    uint32_t physicalHeight;
    uint32_t orientation;
    uint32_t desktopScaleFactor;
    uint32_t deviceScaleFactor;
};

}  // namespace RDP
