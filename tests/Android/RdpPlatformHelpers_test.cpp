/*
 * Checks the platform helpers and the credentials callback in a process without a Java VM, where
 * calls that need Java must fall back to empty strings or 0. Random bytes and the timezone record
 * are still expected to work there. The timezone test changes TZ for the whole process, so it
 * saves the old value first and puts it back at the end.
 */
#include "PAL/RdpPlatformHelpers.h"

#include "Android/CRdpEventHandler.h"
#include "Android/JNIHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Session/Settings/RdpTimezone.h"

using RDP::RdpPlatformHelpers;
using RDP::RdpString;

TEST(RdpPlatformHelpers, GetRandomFillsFromASecureSource) {
    unsigned char none[4] = {1, 2, 3, 4};
    EXPECT_TRUE(RdpPlatformHelpers::GetRandom(none, 0));
    EXPECT_EQ(0, std::memcmp(none, "\x01\x02\x03\x04", 4));

    unsigned char a[32] = {}, b[32] = {}, zero[32] = {};
    ASSERT_TRUE(RdpPlatformHelpers::GetRandom(a, sizeof a));
    ASSERT_TRUE(RdpPlatformHelpers::GetRandom(b, sizeof b));
    EXPECT_NE(0, std::memcmp(a, zero, sizeof a));
    // Two independent 32-byte fills match with a chance of 1 in 2^256, so a match means the source
    // repeats itself.
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
    EXPECT_FALSE(RdpPlatformHelpers::GetRandom(nullptr, 8));
}

TEST(RdpPlatformHelpers, WithoutAJavaPeerNamesAreEmpty) {
    EXPECT_EQ(GetEnv(), nullptr);  // no VM in this process
    EXPECT_STREQ(RdpPlatformHelpers::GetModel().ToUtf8(), "");
    EXPECT_STREQ(RdpPlatformHelpers::GetVendor().ToUtf8(), "");
    EXPECT_STREQ(RdpPlatformHelpers::GetPlatform().ToUtf8(), "");
    // Starts non-empty to show that a failed lookup clears the output.
    RdpString zone("stale");
    EXPECT_EQ(RdpPlatformHelpers::QLRDPGetTimezoneName(zone), 0);
    EXPECT_STREQ(zone.ToUtf8(), "");
    EXPECT_EQ(RdpPlatformHelpers::PlayTone(100, 440), 0);
}

TEST(RdpEventHandler, WithoutAJavaHandlerNoCredentialsAreGiven) {
    RdpString user("user@dom"), password("secret");
    EXPECT_EQ(g_rdpEventHandler.OnUI_RequestCredentialsUpdate(user, password), 0);
    // Unlike the timezone name, the caller's strings must survive a refusal unchanged.
    EXPECT_STREQ(user.ToUtf8(), "user@dom");
    EXPECT_STREQ(password.ToUtf8(), "secret");

    RDP::IRdpEventHandler* fallback = RDP::IRdpEventHandler::GetDefault();
    EXPECT_EQ(fallback, RDP::IRdpEventHandler::GetDefault());
    EXPECT_EQ(fallback->OnUI_RequestCredentialsUpdate(user, password), 0);
    EXPECT_STREQ(user.ToUtf8(), "user@dom");
}

TEST(RdpPlatformHelpers, GetTimezoneClearsTheRecordAndFillsTheZoneBlock) {
    const char* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer getenv returned; later the pointer is
    // only tested for null.
    const std::string savedTz = saved ? saved : "";
    setenv("TZ", "UTC-9", 1);  // nine hours east of UTC, no daylight saving
    tzset();

    RDP::RdpTimezoneInfo info;
    std::memset(static_cast<void*>(&info), 0xAB, sizeof info);  // stale bytes the call must clear
    RDP::RdpPlatformHelpers::GetTimezone(info);

    // Bias is the minutes to add to local time to get UTC: -9 * 60 = -540.
    EXPECT_EQ(info.timezone.Bias, -540);
    EXPECT_EQ(info.timezone.DaylightDate.wMonth, 0);
    EXPECT_EQ(info.dynamicKeyNameLength, 0);
    EXPECT_EQ(info.dynamicDaylightTimeDisabled, 0u);
    for (unsigned char c : info.dynamicKeyName) ASSERT_EQ(c, 0);

    // A variable that was unset is removed again, since an empty TZ is not the same as none.
    if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
}
