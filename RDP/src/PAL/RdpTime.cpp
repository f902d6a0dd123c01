/*
 * Turns two clock readings into single integers, widening the seconds to 64 bits before scaling so
 * a 32-bit time_t cannot overflow.
 */
#include "PAL/RdpTime.h"

#include <sys/time.h>
#include <time.h>

uint64_t GetTimeInMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

int64_t GetTimeInMicroseconds() {
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + static_cast<int64_t>(now.tv_usec);
}
