#pragma once
// The platform core's logger. One global record says where lines go (an append-only file shared
// between processes, standard output, a notification callback) and which levels and texts pass;
// the Ex forms take any record. With the defaults nothing is written anywhere: no file is set,
// the console gets only lines flagged LOG_FLAG_CONSOLE up to level 3, and Trace (level 6) is off.
//
// A line is "[L MM/CCCCCCCC] Www Mmm dd hh:mm:ss yyyy - message" (level letter from "CEWIDTT",
// 'X' above 6; module byte; 32-bit code; local time), or "time - message" for module 0xFF.
// Formats are wide with the Windows conventions (%s wide, %S narrow UTF-8).
//
// Threads: any thread may log. File and console output and the notification settings are
// serialised by a named semaphore (shared with other processes logging to the same file); levels,
// paths and the force-all flag are plain settings that are written before logging starts.
#include "General/PlatformCore/CStringT.h"

#include <cstdarg>
#include <cstdint>
#include <semaphore.h>

constexpr unsigned LOG_LEVEL_MASK = 0xF;
constexpr unsigned LOG_FLAG_NOTIFY_ONLY = 0x40000000;  // only to the notification callback
constexpr unsigned LOG_FLAG_CONSOLE = 0x20000000;      // to the console even without force-all
constexpr unsigned char LOG_MODULE_NONE = 0xFF;        // line without the level/module/code prefix
constexpr int LOG_MAX_FILTERS = 10;
constexpr int LOG_FILTER_CHARS = 256;

// The name every process logging to a shared file uses for its lock.
extern const char kLogSemaphoreName[];

using LogNotificationCallback = void (*)(unsigned flags, const wchar_t* text, void* userData);

struct _LOGINFORMATION {
    wchar_t logFilePath[4096];
    wchar_t backupPath[4096];
    int32_t backupValue;
    sem_t* semaphore;
    int32_t trigger;
    uintptr_t sharedMemory;
    wchar_t filterText[LOG_FILTER_CHARS];
    wchar_t* filters[LOG_MAX_FILTERS];
    int32_t filterCount;
    LogNotificationCallback notification;
    uint32_t notificationLevel;
    void* notificationUserData;
    uint32_t maxSize;
    uint32_t fileLevel;
    uint32_t consoleLevel;
};

// Defaults: file level 5, console level 3, backup value -1, everything else empty.
void InitLogInformation(_LOGINFORMATION* record);
void InitLogInformation();  // the global record
_LOGINFORMATION* GetLogInformation();

int SetLogFileEx(_LOGINFORMATION* record, const wchar_t* path);  // 0 when the lock cannot be had
int SetLogFile(const wchar_t* path);
int ClearLogFileEx(_LOGINFORMATION* record);
int ClearLogFile();
int SetLogFiltersEx(_LOGINFORMATION* record, const wchar_t* text);  // ';'-separated; 1 set, 0 cleared
int SetLogFilters(const wchar_t* text);
int SetLoggingNotificationEx(_LOGINFORMATION* record, LogNotificationCallback callback, unsigned level, void* userData);
int SetLoggingNotification(LogNotificationCallback callback, unsigned level, void* userData);
void SetLogLevelEx(_LOGINFORMATION* record, unsigned level);
void SetLogLevel(unsigned level);
void SetConsoleLogLevelEx(_LOGINFORMATION* record, unsigned level);
void SetConsoleLogLevel(unsigned level);
void SetLogMaxSizeEx(_LOGINFORMATION* record, unsigned size);
void SetLogMaxSize(unsigned size);
void SetLogBackupEx(_LOGINFORMATION* record, const wchar_t* path, int value);
void SetLogBackup(const wchar_t* path, int value);
void SetLogTriggerEx(_LOGINFORMATION* record, int** out);
void SetLogTrigger(int** out);
void SetForceAllLogsToConsole(int force);
void ForceAllLogsToConsole();
int IsForcingAllLogsToConsole();
void SetLogInfo(const wchar_t* first, const wchar_t* second);
const wchar_t* GetLogFilePath();
void* GetLogFileObject();
uintptr_t GetLogFileSharedMem();
unsigned GetLogLevel();
unsigned GetConsoleLogLevel();
void LogData();

// Writing. Results are the line's length in characters, 0 when nothing was written.
int LogWriteV(_LOGINFORMATION* record, unsigned flags, unsigned char module, uint32_t code, const wchar_t* format,
              va_list args);
int LogEx(_LOGINFORMATION* record, unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, ...);
int LogExternV(unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, va_list args);
int Log(unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, ...);
int Trace(const wchar_t* format, ...);        // level 6, only at console level 6 or more
int TraceAlways(const wchar_t* format, ...);  // level 5, only at file level 5 or more
// The prefix into out, then the message; returns the prefix length.
int LogFormatString(CStringT<wchar_t, char>* out, unsigned level, unsigned char module, uint32_t code,
                    const wchar_t* format, va_list args);
// The message, trimmed, then " (<system text> [0x<error>])\n", or ".\n" for error 0.
int LogLastErrorVEx(_LOGINFORMATION* record, unsigned flags, unsigned char module, uint32_t code, int error,
                    const wchar_t* format, va_list args);
int LogLastError(unsigned flags, unsigned char module, uint32_t code, const wchar_t* format, ...);  // errno
int LogWithLastErrorV(unsigned flags, unsigned char module, uint32_t code, int error, const wchar_t* format,
                      va_list args);
int LogWithLastError(unsigned flags, unsigned char module, uint32_t code, int error, const wchar_t* format, ...);
// Hex dump to standard output whatever the levels.
void TraceDataAlways(const unsigned char* data, int n);
