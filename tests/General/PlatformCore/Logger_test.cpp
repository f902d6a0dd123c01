/*
 * Drives the logger and checks what arrives at its three outlets: console, file and notification
 * callback. Calls without a record argument work on one shared record, those ending in Ex on the
 * record passed in, which tests get from NewRecord. A message carries its level and its flags in
 * one number; the level is compared with the limit of each outlet, and the flags steer the
 * console. Forcing output to the console is a process-wide switch that affects separate records
 * too. The file outlet takes a semaphore around its work when the record has one.
 */
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/TempDir_helpers.h"
#include "General/PlatformCore/TestSemaphore_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The day of the month may be padded with a space, hence [ 0-9] for its first character.
const std::string kTime =
    "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 0-9][0-9] "
    "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

// regex_match has to cover the whole text, so extra output before or after the expected line fails
// the test. A dot does not match a newline, which is why the patterns spell out the final one.
bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// A record of the test's own, with its defaults.
std::unique_ptr<_LOGINFORMATION> NewRecord() {
    std::unique_ptr<_LOGINFORMATION> r(new _LOGINFORMATION);
    InitLogInformation(r.get());
    return r;
}

// Resets the shared record and the forced-console switch before and after each test, since both
// outlive a test and would change what the next one prints.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        InitLogInformation();
        SetForceAllLogsToConsole(0);
    }
};

TEST_F(LoggerTest, SilentWithDefaults) {
    EXPECT_EQ(GetLogLevel(), 5u);
    EXPECT_EQ(GetConsoleLogLevel(), 3u);
    EXPECT_EQ(GetLogFileObject(), nullptr);
    EXPECT_STREQ(GetLogFilePath(), L"");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Trace(L"trace %d\n", 1), 0);
    // Level 2 is within the default console level of 3, so only the absent LOG_FLAG_CONSOLE keeps
    // this line back.
    Log(2, 1, 2, L"warning without the console flag\n");
    Log(5, 1, 2, L"info\n");
    errno = ENOENT;
    LogLastError(1, 1, 2, L"failed");
    EXPECT_EQ(TraceAlways(L"always\n") > 0, true);  // formatted, but nothing is set to receive it
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LoggerTest, LineFormatOnTheConsole) {
    struct {
        unsigned flags;
        unsigned char module;
        uint32_t code;
        const wchar_t* message;
        std::string pattern;
    } rows[] = {
        {1 | LOG_FLAG_CONSOLE, 5, 42, L"caf\u00e9 %s\n", "\\[E 05/0000002A\\] " + kTime + " - caf\xc3\xa9 arg\n"},
        {0 | LOG_FLAG_CONSOLE, 0xAB, 0xDEADBEEF, L"x", "\\[C AB/DEADBEEF\\] " + kTime + " - x"},
        {3 | LOG_FLAG_CONSOLE, LOG_MODULE_NONE, 7, L"bare\n", kTime + " - bare\n"},
    };
    for (const auto& r : rows) {
        testing::internal::CaptureStdout();
        // Every row gets the argument, though only the first message uses it; surplus arguments
        // are ignored by printf-style formatting.
        const int n = Log(r.flags, r.module, r.code, r.message, L"arg");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Matches(out, r.pattern)) << out;
        EXPECT_GT(n, 0);
    }
}

TEST_F(LoggerTest, LevelsLettersAndForcedConsole) {
    auto rec = NewRecord();
    // A console level of 15 lets all ten levels through, and forcing the console stands in for
    // LOG_FLAG_CONSOLE, which these calls leave out.
    SetConsoleLogLevelEx(rec.get(), 15);
    ForceAllLogsToConsole();
    EXPECT_EQ(IsForcingAllLogsToConsole(), 1);
    // Indexed by level; everything from 7 upwards shares the X. The entry for level 6 is not
    // compared, because that level prints without a prefix.
    const char* letters = "CEWIDTTXXX";
    for (unsigned level = 0; level < 10; ++level) {
        testing::internal::CaptureStdout();
        LogEx(rec.get(), level, 1, 0, L"m\n");
        const std::string out = testing::internal::GetCapturedStdout();
        if (level == 6) {
            EXPECT_EQ(out, "m\n");  // level 6 reaches the console without its prefix
        } else {
            EXPECT_TRUE(Matches(out, std::string("\\[") + letters[level] + " 01/00000000\\] " + kTime + " - m\n"))
                << level << ": " << out;
        }
    }
    SetConsoleLogLevelEx(rec.get(), 2);
    testing::internal::CaptureStdout();
    // Level 3 is above the console level of 2 but within the record's log level, so the line is
    // still formatted and a positive length returned, with nothing printed.
    EXPECT_EQ(LogEx(rec.get(), 3 | LOG_FLAG_CONSOLE, 1, 0, L"above the console level\n") > 0, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // With the log level at 0 and the console level at 2, no outlet wants level 3, and the call
    // returns 0.
    SetLogLevelEx(rec.get(), 0);
    EXPECT_EQ(LogEx(rec.get(), 3, 1, 0, L"above every level\n"), 0);
}

TEST_F(LoggerTest, TraceNeedsLevelSixAndTheConsole) {
    SetConsoleLogLevel(6);
    ForceAllLogsToConsole();
    testing::internal::CaptureStdout();
    // In a wide format %S takes a narrow string; its UTF-8 bytes come out unchanged.
    EXPECT_GT(Trace(L"traced %S\n", "\xc3\xa9"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "traced \xc3\xa9\n");
}

TEST_F(LoggerTest, Filters) {
    auto rec = NewRecord();
    SetConsoleLogLevelEx(rec.get(), 5);
    // Logs one line and tells whether it got past the filters; level and flag are chosen so that
    // nothing else holds it back.
    auto printed = [&](const wchar_t* message) {
        testing::internal::CaptureStdout();
        LogEx(rec.get(), 2 | LOG_FLAG_CONSOLE, 1, 0, L"%s\n", message);
        return !testing::internal::GetCapturedStdout().empty();
    };
    // One matching filter is enough, and it may match anywhere in the line.
    EXPECT_EQ(SetLogFiltersEx(rec.get(), L"alpha;beta"), 1);
    EXPECT_TRUE(printed(L"has beta in it"));
    EXPECT_TRUE(printed(L"alpha first"));
    EXPECT_FALSE(printed(L"neither"));
    // Empty text removes the filters, so lines pass again; the 0 tells this apart from filters
    // being set.
    EXPECT_EQ(SetLogFiltersEx(rec.get(), L""), 0);
    EXPECT_TRUE(printed(L"neither"));

    // Eleven pieces for ten places: the last place takes the rest of the text unsplit, "j;k".
    EXPECT_EQ(SetLogFiltersEx(rec.get(), L"a;b;c;d;e;f;g;h;i;j;k"), 1);
    EXPECT_EQ(rec->filterCount, 10);
    EXPECT_STREQ(rec->filters[9], L"j;k");
    EXPECT_STREQ(rec->filters[0], L"a");

    EXPECT_EQ(SetLogFiltersEx(rec.get(), L"a;;b"), 1);  // the character after ';' is never a separator
    EXPECT_EQ(rec->filterCount, 2);
    EXPECT_STREQ(rec->filters[1], L";b");

    // A final ';' leaves one empty filter, which every line contains; the walk stops at the end
    // of the new text rather than reading what a longer earlier text left behind.
    SetLogFiltersEx(rec.get(), L"long;filter;text;left;here");
    EXPECT_EQ(SetLogFiltersEx(rec.get(), L"zz;"), 1);
    EXPECT_EQ(rec->filterCount, 2);
    EXPECT_STREQ(rec->filters[1], L"");
    EXPECT_EQ(rec->filters[2], nullptr);
    EXPECT_TRUE(printed(L"anything"));

    std::wstring huge(400, L'x');
    // Filter text is cut to 255 characters, not refused.
    EXPECT_EQ(SetLogFiltersEx(rec.get(), huge.c_str()), 1);
    EXPECT_EQ(wcslen(rec->filters[0]), 255u);
}

// Collects what the callback receives. The texts are copied into strings, so they can be examined
// after the logging call has returned.
struct Notified {
    std::vector<std::wstring> texts;
    std::vector<unsigned> flags;
};

// The record hands the user pointer back unchanged; here it leads to the test's Notified object.
void OnNotify(unsigned flags, const wchar_t* text, void* user) {
    auto* n = static_cast<Notified*>(user);
    n->texts.push_back(text);
    n->flags.push_back(flags);
}

TEST_F(LoggerTest, NotificationCallback) {
    auto rec = NewRecord();
    Notified got;
    EXPECT_EQ(SetLoggingNotificationEx(rec.get(), OnNotify, 4, &got), 0);  // no semaphore to post
    SetConsoleLogLevelEx(rec.get(), 15);
    testing::internal::CaptureStdout();
    // The callback gets the prefix without the time, and the blank, tab and newline at the end are
    // trimmed. LOG_FLAG_NOTIFY_ONLY overrides LOG_FLAG_CONSOLE.
    LogEx(rec.get(), 2 | LOG_FLAG_NOTIFY_ONLY | LOG_FLAG_CONSOLE, 0x12, 0x345, L"warn %d \t\n", 9);
    LogEx(rec.get(), 4, LOG_MODULE_NONE, 0, L"plain\n");
    LogEx(rec.get(), 5, 1, 1, L"too detailed\n");
    LogEx(rec.get(), 1, 1, 1, L"");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // notify-only, and nothing forced
    // Two of four calls arrive: level 5 exceeds the callback's limit of 4, and the empty message
    // is dropped.
    ASSERT_EQ(got.texts.size(), 2u);
    EXPECT_EQ(got.texts[0], L"[W 12/00000345] warn 9");
    EXPECT_EQ(got.flags[0], 2 | LOG_FLAG_NOTIFY_ONLY | LOG_FLAG_CONSOLE);
    EXPECT_EQ(got.texts[1], L"plain");
}

TEST_F(LoggerTest, LastErrorTexts) {
    SetConsoleLogLevel(5);
    ForceAllLogsToConsole();
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", ENOENT);
    testing::internal::CaptureStdout();
    errno = ENOENT;
    // Trailing blanks and the newline are removed before the error text is added, and one newline
    // then ends the line.
    LogLastError(1, 1, 0, L"open %s  \n", L"x");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Matches(out, ".* - open x \\(" + std::string(strerror(ENOENT)) + " \\[0x" + hex + "\\]\\)\n")) << out;

    testing::internal::CaptureStdout();
    // Error 0 means there is nothing to describe, so a full stop takes the place of the bracketed
    // text.
    LogWithLastError(1, 1, 0, 0, L"closed");
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Matches(out, ".* - closed\\.\n")) << out;

    // The text describes the error given, whatever errno holds.
    snprintf(hex, sizeof hex, "%08x", EACCES);
    testing::internal::CaptureStdout();
    errno = ENOENT;
    LogWithLastError(1, 1, 0, EACCES, L"denied");
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Matches(out, ".* - denied \\(" + std::string(strerror(EACCES)) + " \\[0x" + hex + "\\]\\)\n")) << out;
}

TEST_F(LoggerTest, HexDump) {
    // Seventeen bytes make one full row of 16 and a second with a single byte, padded by 15 times
    // three blanks so that the text column stays in line. The byte 0x07 is not printable and shows
    // as a dot.
    unsigned char data[17];
    for (int i = 0; i < 17; ++i) data[i] = static_cast<unsigned char>(i == 16 ? 'A' : 0x30 + i);
    data[1] = 0x07;
    testing::internal::CaptureStdout();
    TraceDataAlways(data, 17);
    // Length 0 prints nothing, not even an offset.
    TraceDataAlways(data, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "00000000  30 07 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F     0.23456789:;<=>?\n"
              "00000010  41 " + std::string(15 * 3, ' ') + "    A\n");
}

TEST_F(LoggerTest, FileOutputUnderTheLock) {
    TempDir dir;
    TestSemaphore sem;
    ASSERT_NE(sem.get(), nullptr);
    auto rec = NewRecord();
    rec->semaphore = sem.get();  // the test's own lock: kept, since the record has one
    const std::wstring path = dir.wfile(L"log.txt");
    EXPECT_EQ(SetLogFileEx(rec.get(), path.c_str()), 1);
    EXPECT_EQ(rec->semaphore, sem.get());
    // No console flag is needed here; the file takes any level up to the record's log level, which
    // is why 5 is written and 6 is not.
    LogEx(rec.get(), 2, 3, 4, L"first \u20ac\n");
    LogEx(rec.get(), 6, 3, 4, L"too detailed for the file\n");
    LogEx(rec.get(), 5, LOG_MODULE_NONE, 0, L"second\n");
    EXPECT_EQ(sem.value(), 1);  // every wait was matched by one post
    EXPECT_TRUE(Matches(ReadFileBytes(dir.file("log.txt")),
                        "\\[W 03/00000004\\] " + kTime + " - first \xe2\x82\xac\n" + kTime + " - second\n"));
    EXPECT_EQ(ClearLogFileEx(rec.get()), 1);
    EXPECT_EQ(ReadFileBytes(dir.file("log.txt")), "");
    EXPECT_EQ(sem.value(), 1);
    // The record now has a semaphore, so the result is that of the unlock; without one the same
    // call returned 0.
    EXPECT_EQ(SetLoggingNotificationEx(rec.get(), nullptr, 0, nullptr), 1);  // the unlock result

    // A null path switches the file off, after which there is nothing to clear and ClearLogFileEx
    // returns 0.
    SetLogFileEx(rec.get(), nullptr);
    EXPECT_STREQ(rec->logFilePath, L"");
    EXPECT_EQ(ClearLogFileEx(rec.get()), 0);
}

TEST_F(LoggerTest, SemaphoreNameIsAcceptedAndFailureKeepsLogging) {
    TempDir dir;
    auto rec = NewRecord();
    EXPECT_EQ(SetLogFileEx(rec.get(), dir.wfile(L"a.log").c_str()), 1);
    ASSERT_NE(rec->semaphore, nullptr);
    sem_close(rec->semaphore);  // not used further: other processes may share that name

    // No descriptor to spare: the semaphore cannot be opened, the path stays, lines still go out.
    auto lonely = NewRecord();
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit none = old;
    // A soft limit of 0 makes each new descriptor fail while those already open keep working.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const int opened = SetLogFileEx(lonely.get(), dir.wfile(L"b.log").c_str());
    // Restored before the result is examined, because the log file below needs a descriptor again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(lonely->semaphore, nullptr);
    EXPECT_EQ(std::wstring(lonely->logFilePath), dir.wfile(L"b.log"));
    // Without a semaphore the line is written unlocked instead of being lost.
    LogEx(lonely.get(), 1, 1, 1, L"still written\n");
    EXPECT_TRUE(Matches(ReadFileBytes(dir.file("b.log")), ".* - still written\n"));
}

TEST_F(LoggerTest, SettingsThatAreOnlyStored) {
    auto rec = NewRecord();
    EXPECT_EQ(rec->backupValue, -1);
    SetLogBackupEx(rec.get(), L"/b", 3);
    EXPECT_STREQ(rec->backupPath, L"/b");
    EXPECT_EQ(rec->backupValue, 3);
    SetLogMaxSizeEx(rec.get(), 99);
    EXPECT_EQ(rec->maxSize, 99u);
    int* trigger = nullptr;
    // Hands out the address of the record's own field, so the pointer is valid no longer than the
    // record.
    SetLogTriggerEx(rec.get(), &trigger);
    EXPECT_EQ(trigger, &rec->trigger);
    std::wstring longPath(5000, L'p');
    SetLogBackupEx(rec.get(), longPath.c_str(), 0);
    EXPECT_EQ(wcslen(rec->backupPath), 4095u);  // cut, and terminated
    // These two calls are only run; the test checks no effect of theirs.
    SetLogInfo(L"a", L"b");
    LogData();
    EXPECT_EQ(GetLogFileSharedMem(), 0u);
}

}  // namespace
