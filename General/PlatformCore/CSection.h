#pragma once
// The platform core's critical section: one normal (non-recursive) POSIX mutex. A thread that
// enters it twice blocks itself.
//
// Threads: any thread; that is its purpose.
#include <pthread.h>

struct _CSECTION {
    pthread_mutex_t mutex;
};

int InitCSection(_CSECTION* section);    // 0
int EnterCSection(_CSECTION* section);   // 1
int LeaveCSection(_CSECTION* section);   // 1
int DeleteCSection(_CSECTION* section);  // the pthread result
inline void AssertIsLockedCSection(_CSECTION*) {}
inline void AssertNotLockedCSection(_CSECTION*) {}
