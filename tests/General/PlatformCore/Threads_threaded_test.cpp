/*
 * Runs the thread, lock, semaphore and logger functions from several threads and checks the totals
 * and handles they leave behind. Thread bodies that take an argument work on data local to the
 * test, so the test joins them before that data goes out of scope. Counts of begun threads are
 * compared with a value read at the start of the test, not with zero.
 */
#include "General/PlatformCore/CSection.h"
#include "General/PlatformCore/Interlocked.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/SharedMutex.h"
#include "General/PlatformCore/TempDir_helpers.h"
#include "General/PlatformCore/TestSemaphore_helpers.h"
#include "General/PlatformCore/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

struct Shared {
    _CSECTION cs;
    long plain = 0;   // guarded by cs
    int counter = 0;  // interlocked only
};

unsigned Hammer(void* arg) {
    auto* s = static_cast<Shared*>(arg);
    for (int i = 0; i < kRounds; ++i) {
        EnterCSection(&s->cs);
        ++s->plain;
        LeaveCSection(&s->cs);
        // Up, down, up adds one per round, so the counter ends at the same total as plain while
        // seeing three times the traffic.
        InterlockedIncrement(&s->counter);
        InterlockedDecrement(&s->counter);
        InterlockedIncrement(&s->counter);
    }
    return 7;
}

TEST(Threads, CriticalSectionAndInterlockedUnderContention) {
    Shared s;
    InitCSection(&s.cs);
    const int before = GetBegunThreadCount();
    void* handles[kThreads];
    for (void*& h : handles) {
        h = BeginThread(Hammer, &s, L"hammer");
        ASSERT_NE(h, nullptr);
    }
    // Threads may already have finished here and still be counted: the count falls when a handle
    // is joined or detached, not when the body returns.
    EXPECT_EQ(GetBegunThreadCount(), before + kThreads);
    for (void*& h : handles) {
        EXPECT_EQ(JoinThread(&h, 0), 1);
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(GetBegunThreadCount(), before);
    // 8 threads x 2000 rounds make 16000; a lost update would leave less.
    EXPECT_EQ(s.plain, kThreads * kRounds);
    EXPECT_EQ(s.counter, kThreads * kRounds);
    DeleteCSection(&s.cs);
}

struct Named {
    // Linux thread names take at most 16 bytes with their terminator; the zeroed 17th byte keeps
    // the text terminated in any case.
    char name[17] = {};
    std::atomic<bool> release{false};
};

unsigned ReadName(void* arg) {
    auto* n = static_cast<Named*>(arg);
    prctl(PR_GET_NAME, n->name, 0, 0, 0);
    while (!n->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(Threads, NamesAreCutToFifteenBytesOnACharacterBoundary) {
    // The limit counts UTF-8 bytes, not characters. Nine two-byte letters need 18 bytes, and 15
    // would split the eighth, so seven remain (14 bytes). "ab" with four three-byte euro signs is
    // 14 bytes; a fifth would make 17.
    struct {
        const wchar_t* name;
        const char* want;
    } rows[] = {
        {L"abcdefghijklmnopqrst", "abcdefghijklmno"},
        {L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
        {L"ab\u20ac\u20ac\u20ac\u20ac\u20ac", "ab\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
        {L"gfx_loop", "gfx_loop"},
    };
    for (const auto& r : rows) {
        Named n;
        // Set before the thread starts, so the body stores its name and ends without waiting. The
        // join then makes the name ready to read.
        n.release = true;
        void* h = BeginThread(ReadName, &n, r.name);
        ASSERT_NE(h, nullptr);
        JoinThread(&h, 0);
        EXPECT_STREQ(n.name, r.want);
    }
}

struct Probe {
    std::atomic<void*> own{nullptr};
    std::atomic<bool> release{false};
};

unsigned TakeOwnHandle(void* arg) {
    auto* p = static_cast<Probe*>(arg);
    // The handle obtained here is a reference of its own, which the test later gives back with
    // DetachThread.
    p->own = GetCurrentThreadHandle();
    while (!p->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(Threads, HandleLifetimeAndCounting) {
    const int before = GetBegunThreadCount();
    Probe p;
    void* h = BeginThread(TakeOwnHandle, &p, nullptr);
    ASSERT_NE(h, nullptr);
    while (!p.own) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(p.own, h);
    // A second reference detached first still counts the thread once.
    void* other = p.own.load();
    // The thread is still held by its release flag. Detaching this reference takes it out of the
    // count, and joining the other one later must not subtract it again.
    EXPECT_EQ(DetachThread(&other), 1);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(GetBegunThreadCount(), before);
    p.release = true;
    EXPECT_EQ(JoinThread(&h, 0), 1);
    EXPECT_EQ(GetBegunThreadCount(), before);
    // The first join set the handle to null, so repeating it returns 0 and does nothing.
    EXPECT_EQ(JoinThread(&h, 0), 0);  // now null
    EXPECT_EQ(DetachThread(&h), 0);
    EXPECT_EQ(Closeq9Thread(nullptr), 0);
}

unsigned Quick(void*) { return 3; }

TEST(Threads, DetachBeforeAndAfterTheThreadEnds) {
    const int before = GetBegunThreadCount();
    for (int i = 0; i < 50; ++i) {
        void* h = BeginThread(Quick, nullptr, L"quick");
        ASSERT_NE(h, nullptr);
        // Odd rounds give the thread time to end before the detach, even rounds detach at once, so
        // both orders are likely to occur.
        if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(DetachThread(&h), 1);  // whichever side lets go last frees the record
    }
    EXPECT_EQ(GetBegunThreadCount(), before);
    void* h = BeginThread(nullptr, nullptr, L"none");
    EXPECT_EQ(h, nullptr);
}

TEST(Threads, MainThreadHandle) {
    // Runs in a std::thread so that the calling thread was not made by BeginThread and has no
    // handle yet.
    std::thread([] {
        EXPECT_EQ(GetCurrentThreadHandle(), nullptr);  // not started by us, not initialised
        const int before = GetBegunThreadCount();
        ASSERT_EQ(InitMainThread(), 1);
        EXPECT_EQ(InitMainThread(), 1);  // already has one
        // This takes a second reference, which keeps the record alive through CleanMainThread
        // until the DetachThread below.
        void* ref = GetCurrentThreadHandle();
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(CleanMainThread(), 1);
        EXPECT_EQ(GetCurrentThreadHandle(), nullptr);
        EXPECT_EQ(CleanMainThread(), 0);
        // The record outlives the clean-up while a reference holds it (ASan checks this use).
        void* keep = ref;
        EXPECT_EQ(DetachThread(&keep), 1);
        EXPECT_EQ(GetBegunThreadCount(), before);  // not one of ours: nothing uncounted
    }).join();
}

TEST(Threads, ThreadData) {
    int key = -1;
    ASSERT_EQ(InitThreadData(&key), 1);
    EXPECT_EQ(InitThreadData(nullptr), 0);
    int mine = 1, theirs = 2;
    EXPECT_EQ(SetThreadData(key, &mine), 1);
    // The key is shared but its value belongs to the thread: the new thread starts with null, and
    // what it stores must not replace &mine.
    std::thread([&] {
        EXPECT_EQ(GetThreadData(key), nullptr);
        SetThreadData(key, &theirs);
        EXPECT_EQ(GetThreadData(key), &theirs);
    }).join();
    EXPECT_EQ(GetThreadData(key), &mine);
    EXPECT_EQ(DelThreadData(key), 1);
    EXPECT_NE(QelGetCurrentThreadID(), 0);
}

TEST(SharedMutexThreaded, WaitsForTheHolder) {
    TestSemaphore sem;
    ASSERT_NE(sem.get(), nullptr);
    std::atomic<bool> held{false};
    std::thread holder([&] {
        ASSERT_EQ(LockSharedMutex(sem.get(), SHARED_MUTEX_INFINITE), 0);
        held = true;
        // The holder keeps the lock for 300 ms, so the 50 ms attempt below must time out while the
        // unlimited one gets it afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        UnLockSharedMutex(sem.get());
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(LockSharedMutex(sem.get(), 50), SHARED_MUTEX_TIMEOUT);
    EXPECT_EQ(LockSharedMutex(sem.get(), SHARED_MUTEX_INFINITE), 0);
    EXPECT_EQ(UnLockSharedMutex(sem.get()), 1);
    holder.join();
    // Two locks and two unlocks bring the semaphore back to its initial 1; the timed-out attempt
    // must have changed nothing.
    EXPECT_EQ(sem.value(), 1);
}

struct LogJob {
    _LOGINFORMATION* record;
    int id;
};

unsigned LogLines(void* arg) {
    auto* job = static_cast<LogJob*>(arg);
    for (int i = 0; i < 100; ++i) LogEx(job->record, 2, 1, static_cast<uint32_t>(job->id), L"thread %d line %d \u00e9\n", job->id, i);
    return 0;
}

TEST(LoggerThreaded, ConcurrentLinesStayWhole) {
    TempDir dir;
    TestSemaphore sem;
    ASSERT_NE(sem.get(), nullptr);
    std::unique_ptr<_LOGINFORMATION> rec(new _LOGINFORMATION);
    InitLogInformation(rec.get());
    // The semaphore still belongs to sem, which is declared before the record and therefore
    // outlives it.
    rec->semaphore = sem.get();
    ASSERT_EQ(SetLogFileEx(rec.get(), dir.wfile(L"t.log").c_str()), 1);
    LogJob jobs[4];
    void* handles[4];
    for (int t = 0; t < 4; ++t) {
        jobs[t] = {rec.get(), t};
        handles[t] = BeginThread(LogLines, &jobs[t], L"logger");
        ASSERT_NE(handles[t], nullptr);
    }
    for (void*& h : handles) JoinThread(&h, 0);
    // Back at 1, so the lock was released as often as it was taken.
    EXPECT_EQ(sem.value(), 1);
    std::istringstream lines(ReadFileBytes(dir.file("t.log")));
    // The digits after the slash are the job's id, and the accented letter is expected as two
    // UTF-8 bytes. Text from two threads mixed in one line would not match.
    const std::regex shape("\\[W 01/0000000[0-3]\\] .{24} - thread [0-3] line [0-9]+ \xc3\xa9");
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // Four threads with 100 lines give 400, so a lost or split line shows up here.
    EXPECT_EQ(count, 400);
}

}  // namespace
