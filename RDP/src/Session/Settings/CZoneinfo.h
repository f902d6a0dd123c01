#pragma once
// CZoneinfo: the device's time zone as a TS_TIME_ZONE_INFORMATION record.
//
// It finds this year's daylight-saving transitions by sampling the local-time conversion day by day
// and narrowing each change down to the second, derives the biases from the UTC offsets it sees, and
// translates the platform's IANA zone identifier into the Windows zone names with a fixed table.
//
// Threads: one object per Client Info, on the connection thread; uses only localtime_r.
#include <ctime>

#include "Session/Settings/RdpTimezone.h"

namespace RDP {

class CZoneinfo {
public:
    struct Names {
        const char* iana;
        const char* standard;
        const char* daylight;
    };

    CZoneinfo();
    virtual ~CZoneinfo() = default;

    // Examines the year of t instead of the current one.
    void setTime(long& t) { m_fixedTime = t; }
    void setTimeLimits();
    void GetTimezone(RdpTimezone& tz);
    // First second of the year being examined (1 January 00:00 taken as UTC) and of the next.
    void getTimeBoundary(long long* yearStart, long long* yearEnd) const;
    // Stores one transition: local is the local time of the first second of the new state.
    static void setRdpTimezone(long long t, const std::tm* local, RdpTimezone& tz);
    // Fills both names from the platform's zone identifier; leaves them when the zone is not known.
    void readTimezoneName(RdpTimezone& tz);

    // The table row of an IANA identifier, or null.
    static const Names* FindNames(const char* iana);
    static unsigned NamesCount();

private:
    long long m_minTime = 0;
    long long m_maxTime = 0;
    long long m_fixedTime = 0;
};

}  // namespace RDP
