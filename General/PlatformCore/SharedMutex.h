#pragma once
// A mutex shared between processes: a named POSIX semaphore of initial value 1, "locked" meaning
// its count is taken. No owner is recorded, so a holder that dies leaves it taken.
//
// Threads: any thread, any process that opened the same name.

constexpr unsigned SHARED_MUTEX_INFINITE = 0xFFFFFFFFu;
constexpr int SHARED_MUTEX_TIMEOUT = 258;

// 0 taken; SHARED_MUTEX_TIMEOUT (errno ETIMEDOUT) after timeoutMs; -1 for a null semaphore or any
// other failure, an interrupted wait included.
int LockSharedMutex(void* semaphore, unsigned timeoutMs);
// 1 posted; 0 for a null semaphore or a failed post.
int UnLockSharedMutex(void* semaphore);
