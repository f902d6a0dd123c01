#pragma once
// Clock readings for measuring elapsed time.
//
// Threads: any thread; no shared state.
#include <cstdint>

// Milliseconds of the monotonic clock: only differences of two readings mean anything. Unaffected by
// changes of the device's clock and computed in 64 bits, so it neither jumps nor wraps.
uint64_t GetTimeInMilliseconds();

// Wall-clock time in microseconds since the epoch (time stamps of touch frames).
int64_t GetTimeInMicroseconds();
