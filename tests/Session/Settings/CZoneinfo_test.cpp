// Time-zone mapping under real zones: set TZ, let the C library convert, compare the record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "Session/Settings/CZoneinfo.h"

using RDP::CZoneinfo;
using RDP::RdpSystemTime;
using RDP::RdpTimezone;

namespace {

const long kJune2024 = 1717200000;  // 2024-06-01 00:00:00 UTC

// The fixture saves TZ before a test and puts it back afterwards. TZ belongs to the whole process,
// so a zone left behind would change the local times that later tests in the same binary see.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ and an empty one mean different things to the C library, so a flag records
        // which it was. The text is copied because a later setenv may invalidate getenv's pointer.
        m_hadTz = tz != nullptr;
        if (tz) m_savedTz = tz;
    }
    void TearDown() override {
        if (m_hadTz) {
            setenv("TZ", m_savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // Makes the C library read the restored TZ; changing the variable alone does not guarantee
        // that its cached zone follows.
        tzset();
    }
    // The record for a zone in the year 2024; false when the zone's data are not installed.
    bool Zone(const char* name, RdpTimezone& tz) {
        // A name with a comma is a POSIX rule that carries its own transitions and needs no file.
        // For other names the file is checked first, because the C library falls back to UTC for
        // an unknown zone and the test would fail instead of being skipped.
        if (std::string(name).find(',') == std::string::npos) {
            struct stat st;
            if (stat((std::string("/usr/share/zoneinfo/") + name).c_str(), &st) != 0) return false;
        }
        setenv("TZ", name, 1);
        tzset();
        CZoneinfo zone;
        long when = kJune2024;
        zone.setTime(when);
        zone.GetTimezone(tz);
        return true;
    }

private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

// Keeps the low byte of each two-byte character and stops at a zero pair or the field's end, so it
// suits the ASCII names compared here.
std::string Name(const unsigned char (&field)[RdpTimezone::kNameBytes]) {
    std::string out;
    for (unsigned i = 0; i + 1 < RdpTimezone::kNameBytes && (field[i] || field[i + 1]); i += 2) {
        out += static_cast<char>(field[i]);
    }
    return out;
}

// The week runs from 1 to 5, with 5 for the last one in the month, and weekday 0 is Sunday. The
// hour is the clock's reading just after the change: 3 when 02:00 jumps to 03:00.
struct Date {
    int month, weekday, week, hour, minute;
};

void ExpectDate(const RdpSystemTime& t, const Date& d, const char* what) {
    EXPECT_EQ(t.wYear, 0) << what;
    EXPECT_EQ(t.wMonth, d.month) << what;
    EXPECT_EQ(t.wDayOfWeek, d.weekday) << what;
    EXPECT_EQ(t.wDay, d.week) << what;
    EXPECT_EQ(t.wHour, d.hour) << what;
    EXPECT_EQ(t.wMinute, d.minute) << what;
    EXPECT_EQ(t.wSecond, 0) << what;
    EXPECT_EQ(t.wMilliseconds, 0) << what;
}

}  // namespace

TEST_F(ZoneTest, ZoneWithoutDaylightSaving) {
    RdpTimezone tz;
    if (!Zone("Asia/Tokyo", tz)) GTEST_SKIP() << "tzdata not installed";
    // The bias is what must be added to local time to get UTC, in minutes: nine hours ahead gives
    // -540.
    EXPECT_EQ(tz.Bias, -540);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, 0);
    ExpectDate(tz.StandardDate, {0, 0, 0, 0, 0}, "standard");
    ExpectDate(tz.DaylightDate, {0, 0, 0, 0, 0}, "daylight");
    EXPECT_EQ(Name(tz.StandardName), "Tokyo Standard Time");
    EXPECT_EQ(Name(tz.DaylightName), "Tokyo Daylight Time");
}

TEST_F(ZoneTest, NorthernHemisphere) {
    RdpTimezone tz;
    if (!Zone("Europe/Berlin", tz)) GTEST_SKIP() << "tzdata not installed";
    // Summer time from the last Sunday of March, 02:00 -> 03:00, to the last Sunday of October.
    ExpectDate(tz.DaylightDate, {3, 0, 5, 3, 0}, "daylight");
    ExpectDate(tz.StandardDate, {10, 0, 5, 2, 0}, "standard");
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_EQ(Name(tz.StandardName), "W. Europe Standard Time");
    EXPECT_EQ(Name(tz.DaylightName), "W. Europe Daylight Time");
}

TEST_F(ZoneTest, SouthernHemisphereStartsTheYearInDaylightTime) {
    RdpTimezone tz;
    if (!Zone("Australia/Sydney", tz)) GTEST_SKIP() << "tzdata not installed";
    // Standard time from the first Sunday of April (03:00 -> 02:00), daylight from the first Sunday of October.
    ExpectDate(tz.StandardDate, {4, 0, 1, 2, 0}, "standard");
    ExpectDate(tz.DaylightDate, {10, 0, 1, 3, 0}, "daylight");
    // The standard offset, UTC+10, although January is at UTC+11; the extra hour appears in
    // DaylightBias.
    EXPECT_EQ(tz.Bias, -600);
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_EQ(Name(tz.StandardName), "AUS Eastern Standard Time");
}

TEST_F(ZoneTest, FourthSundayIsWeekFourUnlessItIsTheLast) {
    // A rule zone: daylight from the fourth Sunday of March (the 24th in 2024, with the 31st still to
    // come), standard from the fourth Sunday of October (the 27th, the month's last).
    RdpTimezone tz;
    // POSIX offsets count westwards, so XST-1 is UTC+1. M3.4.0/2 is the fourth Sunday of March at
    // 02:00, which becomes 03:00; M10.4.0/3 turns 03:00 back to 02:00.
    ASSERT_TRUE(Zone("XST-1XDT,M3.4.0/2,M10.4.0/3", tz));
    ExpectDate(tz.DaylightDate, {3, 0, 4, 3, 0}, "daylight");
    ExpectDate(tz.StandardDate, {10, 0, 5, 2, 0}, "standard");
    EXPECT_EQ(tz.DaylightBias, -60);
    EXPECT_EQ(Name(tz.StandardName), "") << "a zone outside the name table keeps empty names";
}

// A day among the month's last seven is week 5; another is (day - 1) / 7 + 1. February 22 is
// therefore week 5 in 2023 (28 days) and week 4 in 2024 (29 days).
TEST_F(ZoneTest, WeekOfTheMonth) {
    struct Case {
        int year, month, mday, week;
    } cases[] = {
        {2024, 3, 1, 1},  {2024, 3, 7, 1},  {2024, 3, 8, 2},   {2024, 3, 21, 3}, {2024, 3, 22, 4},
        {2024, 3, 24, 4}, {2024, 3, 25, 5}, {2023, 2, 22, 5},  {2024, 2, 22, 4}, {2024, 2, 23, 5},
        {2024, 4, 23, 4}, {2024, 4, 24, 5}, {2024, 10, 24, 4}, {2024, 12, 31, 5}, {2024, 4, 30, 5},
    };
    for (const Case& c : cases) {
        std::tm local{};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.mday;
        // The daylight flag sends the date to DaylightDate, the half of the record read below.
        local.tm_isdst = 1;
        RdpTimezone tz;
        CZoneinfo::setRdpTimezone(0, &local, tz);
        EXPECT_EQ(tz.DaylightDate.wDay, c.week) << c.year << "-" << c.month << "-" << c.mday;
    }
}

TEST(Zoneinfo, YearBoundaries) {
    CZoneinfo zone;
    long when = kJune2024;
    zone.setTime(when);
    long long start = 0;
    long long end = 0;
    zone.getTimeBoundary(&start, &end);
    EXPECT_EQ(start, 1704067200LL);
    // The end is the first second of the next year, and 2024 is a leap year, hence 366 days.
    EXPECT_EQ(end, 1704067200LL + 366LL * 86400);

    long late = 2147483000L;  // January 2038: the year's end lies past the 32-bit limit
    zone.setTime(late);
    zone.getTimeBoundary(&start, &end);
    EXPECT_EQ(start, 2145916800LL);
    // Unclamped, the end would be 2177452800, the start of 2039.
    EXPECT_EQ(end, 2147483647LL);
}

TEST(Zoneinfo, NameTable) {
    EXPECT_EQ(CZoneinfo::NamesCount(), 462u);
    const CZoneinfo::Names* caracas = CZoneinfo::FindNames("America/Caracas");
    ASSERT_NE(caracas, nullptr);
    EXPECT_STREQ(caracas->standard, "Newfoundland Standard Time");
    EXPECT_STREQ(caracas->daylight, "Newfoundland Standard Time");
    const CZoneinfo::Names* svalbard = CZoneinfo::FindNames("Arctic/Longyearbyen");
    ASSERT_NE(svalbard, nullptr);
    EXPECT_STREQ(svalbard->daylight, "Central Europe Daylight Time");
    const CZoneinfo::Names* mexico = CZoneinfo::FindNames("America/Mexico_City");
    ASSERT_NE(mexico, nullptr);
    EXPECT_STREQ(mexico->daylight, "Central Daylight Time (Mexico)");
    EXPECT_EQ(CZoneinfo::FindNames("europe/berlin"), nullptr) << "case-sensitive";
    EXPECT_EQ(CZoneinfo::FindNames(nullptr), nullptr);
}
