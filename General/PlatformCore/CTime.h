#pragma once
// Seconds since 1970 (UTC), signed 64-bit.
//
// Threads: a value; one owner.
#include <cstdint>

class CTime {
public:
    CTime() = default;
    CTime(long long time) : m_time(time) {}
    CTime& operator=(long long time) {
        m_time = time;
        return *this;
    }
    long long GetTime() const { return m_time; }

private:
    int64_t m_time = 0;
};
