#pragma once
// RdpTimezone: the client's time zone as the Client Info carries it (TS_TIME_ZONE_INFORMATION,
// 172 bytes), and RdpTimezoneInfo, the 432-byte record with the dynamic time-zone key behind it.
#include <cstdint>
#include <cstring>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct RdpSystemTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;  // week of the month, 5 for the last
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;

    bool Write(RdpBuffer& out) const {
        return out.out_uint16_le(wYear) && out.out_uint16_le(wMonth) && out.out_uint16_le(wDayOfWeek) &&
               out.out_uint16_le(wDay) && out.out_uint16_le(wHour) && out.out_uint16_le(wMinute) &&
               out.out_uint16_le(wSecond) && out.out_uint16_le(wMilliseconds);
    }
};

struct RdpTimezone {
    static const unsigned kWireSize = 172;
    static const unsigned kNameBytes = 64;

    int32_t Bias = 0;  // minutes west of UTC in standard time
    unsigned char StandardName[kNameBytes] = {};  // UTF-16LE, zero-terminated
    RdpSystemTime StandardDate;
    int32_t StandardBias = 0;
    unsigned char DaylightName[kNameBytes] = {};
    RdpSystemTime DaylightDate;
    int32_t DaylightBias = 0;

    bool Write(RdpBuffer& out) const {
        return out.out_uint32_le(static_cast<uint32_t>(Bias)) && out.out_copy(StandardName, kNameBytes) &&
               StandardDate.Write(out) && out.out_uint32_le(static_cast<uint32_t>(StandardBias)) &&
               out.out_copy(DaylightName, kNameBytes) && DaylightDate.Write(out) &&
               out.out_uint32_le(static_cast<uint32_t>(DaylightBias));
    }
};

struct RdpTimezoneInfo {
    RdpTimezone timezone;
    uint16_t dynamicKeyNameLength = 0;  // bytes
    unsigned char dynamicKeyName[254] = {};
    uint32_t dynamicDaylightTimeDisabled = 0;
};

}  // namespace RDP
