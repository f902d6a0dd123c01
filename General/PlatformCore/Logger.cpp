/*
 * Formats log lines and hands them to a file, the console and a notification callback. The logging
 * calls, apart from the hex dump, end in LogWriteV, which drops lines above all three levels,
 * formats outside the lock, then filters and writes under LogLock. The functions without a record
 * argument work on one process-wide record, while the Ex forms take the caller's. Levels are
 * atomics that change without the lock; filters and the callback change under it. SetLogFileEx
 * opens the named semaphore that extends the lock to other processes, and until then only the
 * process mutex applies.
 */
#include "General/PlatformCore/Logger.h"

#include "General/PlatformCore/SharedMutex.h"
#include "General/PlatformCore/Win32Compat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fcntl.h>
#include <pthread.h>

// One leading '/' and no other: the form sem_open accepts on Linux.
const char kLogSemaphoreName[] = "/qellog.sem";

namespace {

// Constant-initialised, so that loggers running in other static initialisers see the defaults.
_LOGINFORMATION g_logInformation = {{0}, {0}, -1, nullptr, 0, 0, {0}, {}, 0, nullptr, 0, nullptr, 0, 5, 3};
int g_forceAllToConsole = 0;
wchar_t g_logInfoFirst[4096] = L"Q9 Application";
wchar_t g_logInfoSecond[4096] = L"Q9 Application";

// Keeps this process's threads apart even when the shared semaphore could not be opened.
pthread_mutex_t g_sinkMutex = PTHREAD_MUTEX_INITIALIZER;

// Indexed by level 0 to 6; levels 5 and 6 share a letter.
const wchar_t kLevelLetters[] = L"CEWIDTT";

template <typename T>
T loadSetting(const T& word) {
    // Relaxed access is enough for a lone setting: a reader gets the old or the new value, but
    // nothing about other fields may be concluded from it.
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
}
template <typename T>
void storeSetting(T& word, T value) {
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
}

wchar_t levelLetter(unsigned level) { return level <= 6 ? kLevelLetters[level] : L'X'; }

// The sink lock: this process's mutex, then the record's semaphore when it has one. The semaphore
// is posted only when the wait took it.
class LogLock {
public:
    // The semaphore pointer is read once and kept, so release posts the same semaphore that was
    // waited on even if the record gains one in between.
    explicit LogLock(_LOGINFORMATION* record) : m_sem(__atomic_load_n(&record->semaphore, __ATOMIC_ACQUIRE)) {
        // The mutex comes first, so at most one thread of this process waits on the shared
        // semaphore at a time.
        pthread_mutex_lock(&g_sinkMutex);
        if (!m_sem) return;
        int rc;
        // A signal can interrupt the wait, which is then repeated. After another failure the lock
        // goes on with the mutex alone and m_taken stays false.
        do {
            rc = LockSharedMutex(m_sem, SHARED_MUTEX_INFINITE);
        } while (rc != 0 && errno == EINTR);
        m_taken = rc == 0;
    }
    ~LogLock() { release(); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

    // The semaphore's unlock result (0 when there is none or it was not taken).
    int release() {
        // The destructor calls this again after an explicit release; without the guard the mutex
        // would be unlocked twice.
        if (!m_locked) return 0;
        m_locked = false;
        const int result = m_taken ? UnLockSharedMutex(m_sem) : 0;
        m_taken = false;
        pthread_mutex_unlock(&g_sinkMutex);
        return result;
    }

private:
    sem_t* m_sem;
    bool m_taken = false;
    bool m_locked = true;
};

// Copies at most 4095 characters plus the terminator, so dst must hold 4096; longer text is cut
// and a null src gives the empty string.
void copyPath(wchar_t* dst, const wchar_t* src) {
    size_t i = 0;
    if (src)
        for (; i < 4095 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
}

// One matching filter is enough, and without filters everything passes. An empty filter is found
// in every line by wcsstr, so a list ending in ';' lets all lines through.
bool passesFilters(const _LOGINFORMATION* record, const wchar_t* line) {
    if (record->filterCount <= 0) return true;
    for (int i = 0; i < record->filterCount && i < LOG_MAX_FILTERS; ++i)
        if (record->filters[i] && wcsstr(line, record->filters[i])) return true;
    return false;
}

// strerror_r is the GNU or the XSI form depending on the C library; take the text either way.
[[maybe_unused]] const char* errorText(char* result, char*) { return result; }
[[maybe_unused]] const char* errorText(int result, char* buf) { return result == 0 ? buf : "Unknown error"; }

}  // namespace

// Meant for a record not yet in use: it takes no lock, and a semaphore pointer already stored is
// overwritten, not closed.
void InitLogInformation(_LOGINFORMATION* record) {
    if (!record) return;
    memset(record, 0, sizeof *record);
    record->backupValue = -1;
    record->fileLevel = 5;
    record->consoleLevel = 3;
}

void InitLogInformation() { InitLogInformation(&g_logInformation); }

_LOGINFORMATION* GetLogInformation() { return &g_logInformation; }

int SetLogFileEx(_LOGINFORMATION* record, const wchar_t* path) {
    if (!record) return 0;
    copyPath(record->logFilePath, path);
    if (__atomic_load_n(&record->semaphore, __ATOMIC_ACQUIRE)) return 1;
    // The initial count of 1 applies only when this call creates the semaphore; an existing one
    // keeps its current count. Mode 0600 limits it to the same user.
    sem_t* sem = sem_open(kLogSemaphoreName, O_CREAT, 0600, 1);
    if (sem == SEM_FAILED) return 0;  // the path stays: lines are then written without the lock
    sem_t* expected = nullptr;
    if (!__atomic_compare_exchange_n(&record->semaphore, &expected, sem, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        sem_close(sem);  // another thread got there first
    return 1;
}

int SetLogFile(const wchar_t* path) { return SetLogFileEx(&g_logInformation, path); }

int ClearLogFileEx(_LOGINFORMATION* record) {
    if (!record) return 0;
    // Opening with "w" truncates the file, so the lock keeps this from falling into the middle of
    // another thread's write.
    LogLock lock(record);
    FILE* f = _tfopen(record->logFilePath, L"w");
    if (!f) return 0;
    fclose(f);
    return 1;
}

int ClearLogFile() { return ClearLogFileEx(&g_logInformation); }

int SetLogFiltersEx(_LOGINFORMATION* record, const wchar_t* text) {
    if (!record) return 0;
    // The filters point into filterText, which is cut up in place below, so a concurrent LogWriteV
    // must not match against it meanwhile.
    LogLock lock(record);
    for (wchar_t*& f : record->filters) f = nullptr;
    record->filterText[0] = 0;
    if (!text || !*text) {
        record->filterCount = 0;
        // Removing the filters also returns 0, so this result does not tell removal from a null
        // record.
        return 0;
    }
    wchar_t* buf = record->filterText;
    size_t len = 0;
    for (; len < LOG_FILTER_CHARS - 1 && text[len]; ++len) buf[len] = text[len];
    buf[len] = 0;
    int count = 1;
    record->filters[0] = buf;
    // The character after a ';' belongs to the new filter unexamined, so only a final ';' makes an
    // empty filter; the walk never passes the terminator.
    for (size_t i = 1; i < len && count < LOG_MAX_FILTERS; ++i) {
        if (buf[i] != L';') continue;
        // "ab;cd" becomes two strings in the same buffer: index 2 turns into a terminator,
        // filters[1] points at index 3 and the walk resumes at index 4.
        buf[i] = 0;
        record->filters[count++] = buf + i + 1;
        ++i;
    }
    record->filterCount = count;
    return 1;
}

int SetLogFilters(const wchar_t* text) { return SetLogFiltersEx(&g_logInformation, text); }

int SetLoggingNotificationEx(_LOGINFORMATION* record, LogNotificationCallback callback, unsigned level,
                             void* userData) {
    if (!record) return 0;
    // Callback and user data change together under the lock, so LogWriteV cannot pair a new
    // callback with old user data.
    LogLock lock(record);
    record->notification = callback;
    storeSetting(record->notificationLevel, static_cast<uint32_t>(level));
    record->notificationUserData = userData;
    // This is the semaphore's unlock result, so it is 0 for a record without a semaphore even
    // though the callback was installed.
    return lock.release();
}

int SetLoggingNotification(LogNotificationCallback callback, unsigned level, void* userData) {
    return SetLoggingNotificationEx(&g_logInformation, callback, level, userData);
}

void SetLogLevelEx(_LOGINFORMATION* record, unsigned level) {
    if (record) storeSetting(record->fileLevel, static_cast<uint32_t>(level));
}
void SetLogLevel(unsigned level) { SetLogLevelEx(&g_logInformation, level); }
void SetConsoleLogLevelEx(_LOGINFORMATION* record, unsigned level) {
    if (record) storeSetting(record->consoleLevel, static_cast<uint32_t>(level));
}
void SetConsoleLogLevel(unsigned level) { SetConsoleLogLevelEx(&g_logInformation, level); }
void SetLogMaxSizeEx(_LOGINFORMATION* record, unsigned size) {
    if (record) record->maxSize = size;
}
void SetLogMaxSize(unsigned size) { SetLogMaxSizeEx(&g_logInformation, size); }

void SetLogBackupEx(_LOGINFORMATION* record, const wchar_t* path, int value) {
    if (!record) return;
    copyPath(record->backupPath, path);
    record->backupValue = value;
}
void SetLogBackup(const wchar_t* path, int value) { SetLogBackupEx(&g_logInformation, path, value); }

void SetLogTriggerEx(_LOGINFORMATION* record, int** out) {
    // Gives out the address of a field inside the record, so the pointer is good only as long as
    // the record lives.
    if (record && out) *out = &record->trigger;
}
void SetLogTrigger(int** out) { SetLogTriggerEx(&g_logInformation, out); }

void SetForceAllLogsToConsole(int force) { storeSetting(g_forceAllToConsole, force); }
void ForceAllLogsToConsole() { SetForceAllLogsToConsole(1); }
int IsForcingAllLogsToConsole() { return loadSetting(g_forceAllToConsole); }

void SetLogInfo(const wchar_t* first, const wchar_t* second) {
    copyPath(g_logInfoFirst, first);
    copyPath(g_logInfoSecond, second);
}

// Points at the live buffer, not a copy: a later SetLogFile changes the text behind it.
const wchar_t* GetLogFilePath() { return g_logInformation.logFilePath; }
void* GetLogFileObject() { return __atomic_load_n(&g_logInformation.semaphore, __ATOMIC_ACQUIRE); }
uintptr_t GetLogFileSharedMem() { return g_logInformation.sharedMemory; }
unsigned GetLogLevel() { return loadSetting(g_logInformation.fileLevel); }
unsigned GetConsoleLogLevel() { return loadSetting(g_logInformation.consoleLevel); }
void LogData() {}

// Returns the prefix length so that LogWriteV can find the bare message in the same string. With a
// module the prefix is 16 characters of level and code, 24 of date and 3 of separator, 43 in all;
// without one it is 27. No line end is added, so the format must bring its own. args is used up by
// this call.
int LogFormatString(CStringT<wchar_t, char>* out, unsigned level, unsigned char module, uint32_t code,
                    const wchar_t* format, va_list args) {
    if (!out) return 0;
    const time_t now = time(nullptr);
    char when[64];
    if (!ctime_r(&now, when)) when[0] = 0;
    when[24] = 0;  // drop the newline
    if (module != LOG_MODULE_NONE)
        out->Format(L"[%c %02X/%08X] %S - ", levelLetter(level), module, code, when);
    else
        out->Format(L"%S - ", when);
    const int prefix = out->GetLength();
    CStringT<wchar_t, char> message;
    message.FormatX(format, args);
    *out += message;
    return prefix;
}

int LogWriteV(_LOGINFORMATION* record, unsigned flags, unsigned char module, uint32_t code, const wchar_t* format,
              va_list args) {
    if (!record) return 0;
    const unsigned level = flags & LOG_LEVEL_MASK;
    const unsigned fileLevel = loadSetting(record->fileLevel);
    const unsigned consoleLevel = loadSetting(record->consoleLevel);
    // This check saves the formatting for lines nobody wants. It reads the notification level
    // without the lock, and the value is read again under it before the callback is chosen.
    if (level > fileLevel && level > consoleLevel && level > loadSetting(record->notificationLevel)) return 0;

    CStringT<wchar_t, char> line;
    const int prefix = LogFormatString(&line, level, module, code, format, args);
    const wchar_t* message = line.GetString() + prefix;

    LogLock lock(record);
    // Filters see the whole line, prefix included, so they can match a date or code. A rejected
    // line reaches no output, the callback included.
    if (!passesFilters(record, line.GetString())) return 0;
    if (!(flags & LOG_FLAG_NOTIFY_ONLY)) {
        if (level <= fileLevel && record->logFilePath[0]) {
            // The file is opened and closed for each line, so nothing stays open between calls and
            // a changed path takes effect at the next line. If it cannot be opened, console and
            // callback still get the line.
            FILE* f = _tfopen(record->logFilePath, L"a");
            if (f) {
                _ftprintf(f, L"%s", line.GetString());
                fflush(f);
                fclose(f);
            }
        }
        if (level <= consoleLevel && (loadSetting(g_forceAllToConsole) || (flags & LOG_FLAG_CONSOLE))) {
            // Level 6 goes to the console without the prefix, while the file above always gets the
            // full line.
            _ftprintf(stdout, L"%s", level == 6 ? message : line.GetString());
            fflush(stdout);
        }
    }
    // The callback is copied under the lock and called after its release, because the mutex is not
    // recursive and a callback that logs would otherwise block itself. It may therefore still run
    // just after another thread has replaced it, so the user data must outlive that call.
    const LogNotificationCallback callback = record->notification;
    const unsigned notificationLevel = loadSetting(record->notificationLevel);
    void* userData = record->notificationUserData;
    lock.release();

    if (level <= notificationLevel && callback && *message) {
        CStringT<wchar_t, char> text;
        if (module == LOG_MODULE_NONE)
            text.Format(L"%s", message);
        else
            text.Format(L"[%c %02X/%08X] %s", levelLetter(level), module, code, message);
        // Callbacks get the text without its line end, and without the date.
        text.TrimRight();
        callback(flags, text.GetString(), userData);
    }
    // The length of the formatted line, whichever outputs took it; 0 means that it was dropped by
    // level or filter.
    return line.GetLength();
}

int LogEx(_LOGINFORMATION* record, unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = LogWriteV(record, flags, module, code, format, args);
    va_end(args);
    return n;
}

int LogExternV(unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, va_list args) {
    return LogWriteV(&g_logInformation, flags, module, code, format, args);
}

int Log(unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = LogExternV(flags, module, code, format, args);
    va_end(args);
    return n;
}

int Trace(const wchar_t* format, ...) {
    // Decided by the console level alone, before formatting: at the level 3 that
    // InitLogInformation sets, nothing is written, whatever the file level.
    if (GetConsoleLogLevel() < 6) return 0;
    va_list args;
    va_start(args, format);
    const int n = LogExternV(6, 0, 0, format, args);
    va_end(args);
    return n;
}

int TraceAlways(const wchar_t* format, ...) {
    // Depends on the file level instead, so the level 5 from InitLogInformation lets these lines
    // through.
    if (GetLogLevel() < 5) return 0;
    va_list args;
    va_start(args, format);
    const int n = LogExternV(5, 0, 0, format, args);
    va_end(args);
    return n;
}

int LogLastErrorVEx(_LOGINFORMATION* record, unsigned flags, unsigned char module, uint32_t code, int error,
                    const wchar_t* format, va_list args) {
    CStringT<wchar_t, char> message;
    message.FormatX(format, args);
    // Trimming removes the caller's line end so that the error text stays on the same line: "open
    // failed\n" with error 2 becomes "open failed (No such file or directory [0x00000002])\n", and
    // with error 0 "open failed.\n".
    message.TrimRight();
    if (error != 0) {
        // The text describes the error being reported, which need not be the current errno.
        char buf[256];
        message.AppendFormat(L" (%S [0x%08x])\n", errorText(strerror_r(error, buf, sizeof buf), buf),
                             static_cast<unsigned>(error));
    } else {
        message += L".\n";
    }
    // The finished text is passed as an argument, not as the format, because a '%' in it would be
    // read as a conversion.
    return LogEx(record, flags, module, code, L"%s", message.GetString());
}

int LogLastError(unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, ...) {
    // Saved before anything else, since the formatting below may change errno.
    const int error = errno;
    va_list args;
    va_start(args, format);
    const int n = LogLastErrorVEx(&g_logInformation, flags, module, code, error, format, args);
    va_end(args);
    return n;
}

int LogWithLastErrorV(unsigned flags, unsigned char module, uint32_t code, int error, const wchar_t* format,
                      va_list args) {
    return LogLastErrorVEx(&g_logInformation, flags, module, code, error, format, args);
}

int LogWithLastError(unsigned flags, unsigned char module, uint32_t code, int error, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = LogWithLastErrorV(flags, module, code, error, format, args);
    va_end(args);
    return n;
}

// Prints straight to stdout, past levels, filters and the log lock, with 16 bytes to a row. 20
// bytes give two rows, the second starting with 00000010.
void TraceDataAlways(const unsigned char* data, int n) {
    if (!data || n <= 0) return;
    for (int offset = 0; offset < n; offset += 16) {
        // 8 offset digits, 2 spaces, 3 characters for each of 16 bytes and the terminator: 59 in
        // all.
        char hex[8 + 2 + 16 * 3 + 1];
        char chars[17];
        int len = snprintf(hex, sizeof hex, "%08X  ", static_cast<unsigned>(offset));
        int k = 0;
        for (; k < 16 && offset + k < n; ++k) {
            const unsigned char b = data[offset + k];
            len += snprintf(hex + len, sizeof hex - len, "%02X ", b);
            // Control bytes become dots; a zero byte would otherwise end the %s output early.
            chars[k] = b < 32 ? '.' : static_cast<char>(b);
        }
        // A short last row is filled with 3 spaces per absent byte, so that its text column lines
        // up with the rows above.
        for (int pad = k; pad < 16; ++pad) len += snprintf(hex + len, sizeof hex - len, "   ");
        chars[k] = 0;
        printf("%s    %s\n", hex, chars);
    }
    fflush(stdout);
}
