// The socket natives' parts that need no Java: the connect time-out and the handle registry.
#include <gtest/gtest.h>

#include <climits>

#include "Android/QelSockVars.h"

TEST(SocketNatives, ConnectTimeOutInWholeSecondsWithTwentyBelowOne) {
    const struct {
        // Whole seconds drop the remainder, so 1999 ms gives 1; anything under 1000 ms, negatives
        // down to INT_MIN included, gives 20.
        int ms, seconds;
    } cases[] = {{999, 20}, {0, 20}, {-5000, 20}, {INT_MIN, 20}, {1000, 1}, {1999, 1}, {2000, 2}, {60000, 60}};
    for (const auto& k : cases) EXPECT_EQ(ConnectTimeoutSeconds(k.ms), k.seconds) << k.ms << " ms";
}

TEST(SocketNatives, UnknownHandlesAreRefused) {
    // A live object with a real address, so its handle is refused for being unregistered, not for
    // being null.
    QelSockVars unregistered;
    const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(&unregistered));
    EXPECT_EQ(FindSockVars(0), nullptr);
    EXPECT_EQ(FindSockVars(handle), nullptr) << "an object the natives never handed out";
    EXPECT_EQ(FindSSLSockVars(handle), nullptr);
    EXPECT_FALSE(IsLiveSocketRecord(nullptr));
}
