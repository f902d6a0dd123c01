#pragma once
// The monitor layout a surface reports for the connection's monitor data.
#include <cstdint>

namespace RDP {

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

}  // namespace RDP
