/*
 * Wraps a pthread mutex as a critical section and a POSIX semaphore as a lock that can time out.
 */
#include "General/PlatformCore/CSection.h"
#include "General/PlatformCore/SharedMutex.h"

#include <cerrno>
#include <ctime>
#include <semaphore.h>

int InitCSection(_CSECTION* section) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A normal mutex is not recursive: a thread that enters the same section twice blocks on
    // itself.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return 0;
}

int EnterCSection(_CSECTION* section) {
    pthread_mutex_lock(&section->mutex);
    return 1;
}

int LeaveCSection(_CSECTION* section) {
    pthread_mutex_unlock(&section->mutex);
    return 1;
}

int DeleteCSection(_CSECTION* section) { return pthread_mutex_destroy(&section->mutex); }

int LockSharedMutex(void* semaphore, unsigned timeoutMs) {
    if (!semaphore) return -1;
    sem_t* sem = static_cast<sem_t*>(semaphore);
    // An interrupted wait also gives -1, with errno EINTR.
    if (timeoutMs == SHARED_MUTEX_INFINITE) return sem_wait(sem) == 0 ? 0 : -1;
    struct timespec deadline;
    // sem_timedwait takes an absolute realtime deadline. At 10.7 s, 1500 ms gives 11 seconds and
    // 1200000000 nanoseconds, which carries over to 12.2 s.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (sem_timedwait(sem, &deadline) == 0) return 0;
    return errno == ETIMEDOUT ? SHARED_MUTEX_TIMEOUT : -1;
}

int UnLockSharedMutex(void* semaphore) {
    if (!semaphore) return 0;
    return sem_post(static_cast<sem_t*>(semaphore)) == 0 ? 1 : 0;
}
