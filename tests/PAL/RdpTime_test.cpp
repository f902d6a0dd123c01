/*
 * Checks the two clock functions against a real sleep, against their own earlier readings and
 * against the standard library's system clock.
 */
#include "PAL/RdpTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(RdpTime, ReadingsDifferByTheElapsedTime) {
    const uint64_t ms0 = GetTimeInMilliseconds();
    const int64_t us0 = GetTimeInMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t ms1 = GetTimeInMilliseconds();
    const int64_t us1 = GetTimeInMicroseconds();
    EXPECT_GE(ms1 - ms0, 20u);
    // The upper bounds are loose to allow for a busy machine, yet still catch a reading in the
    // wrong unit.
    EXPECT_LT(ms1 - ms0, 5000u);
    EXPECT_GE(us1 - us0, 20000);
    EXPECT_LT(us1 - us0, 5000000);
}

TEST(RdpTime, MillisecondsNeverGoBackwards) {
    uint64_t last = GetTimeInMilliseconds();
    for (int i = 0; i < 10000; ++i) {
        const uint64_t now = GetTimeInMilliseconds();
        // Equal readings are accepted because many calls fall within the same millisecond.
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(RdpTime, MicrosecondsAreWallClockTime) {
    // Compared with the standard library's idea of now, to the second.
    const int64_t ours = GetTimeInMicroseconds() / 1000000;
    const int64_t theirs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The second may turn between the two readings, such as 99.999 then 100.000, so a difference
    // of one is allowed either way.
    EXPECT_LE(theirs - ours, 1);
    EXPECT_LE(ours - theirs, 1);
}
