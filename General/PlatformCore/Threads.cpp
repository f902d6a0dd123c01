/*
 * Runs threads on pthreads, each described by a heap record that carries its own lock and a
 * reference count. BeginThread fills a record and starts threadDispatch on it, which reports that
 * it runs, calls the thread function, publishes the result and drops the thread's reference. A
 * process-wide key leads each such thread, and a thread that called InitMainThread, back to its
 * record. Threads are detached at the pthread level, so JoinThread waits on the record's condition
 * variable instead.
 */
#include "General/PlatformCore/Threads.h"

#include "General/PlatformCore/Interlocked.h"
#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/Win32Compat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/prctl.h>

namespace {

// Created zeroed by CreateThreadHandle. The state fields and the reference count change under
// `lock` once other threads can see the record. `running` goes from 0 to 1 and back, while
// `finished` stays set, so the two together tell a thread not yet started from one that has ended.
struct ThreadHandle {
    pthread_t thread;
    int32_t running;
    pthread_mutex_t lock;
    int32_t valid;
    pthread_cond_t condition;
    int32_t conditionMade;
    int32_t references;
    QelThreadFunction function;
    void* argument;
    int32_t finished;
    unsigned exitCode;
    char name[16];
    int32_t counted;  // started by BeginThread and not yet detached by anyone
};

int g_threadCount = 0;

// The key lives for the whole process: threads may outlive whoever cleans up the main thread.
pthread_key_t g_threaddata_key;
bool g_keyMade = false;
// The key is created at most once, and a failed attempt is not repeated: threadKey then keeps
// returning false, and InitMainThread and GetCurrentThreadHandle fail with it.
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;

void makeKey() { g_keyMade = pthread_key_create(&g_threaddata_key, nullptr) == 0; }

bool threadKey() {
    pthread_once(&g_keyOnce, makeKey);
    return g_keyMade;
}

// Call it without the lock held and when nobody else can reach the record. The condition is
// destroyed only if it was made, since records from InitMainThread have none.
void freeHandle(ThreadHandle* h) {
    if (h->conditionMade) pthread_cond_destroy(&h->condition);
    h->conditionMade = 0;
    h->valid = 0;
    pthread_mutex_destroy(&h->lock);
    free(h);
}

// At most 15 bytes of UTF-8, never ending inside a character.
void setName(ThreadHandle* h, const wchar_t* name) {
    if (!name || !*name) return;
    wchar_t first[16] = {};
    for (int i = 0; i < 15 && name[i]; ++i) first[i] = name[i];
    // Each of the 15 characters can take up to 4 bytes.
    char utf8[15 * 4 + 1];
    if (!wcsrtocsr(utf8, first, sizeof utf8)) return;
    size_t n = strlen(utf8);
    if (n > 15) {
        // Steps back while the first byte cut off is a continuation byte. Eight 2-byte characters
        // make 16 bytes; byte 15 is the second half of the last one, so n drops to 14 and seven
        // whole characters remain.
        n = 15;
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    // No terminator is copied: the record was zeroed and at most 15 of the 16 bytes are filled.
    memcpy(h->name, utf8, n);
}

void* threadDispatch(void* param) {
    ThreadHandle* h = static_cast<ThreadHandle*>(param);
    pthread_mutex_lock(&h->lock);
    h->running = 1;
    h->thread = pthread_self();
    pthread_cond_signal(&h->condition);
    pthread_mutex_unlock(&h->lock);
    if (threadKey()) pthread_setspecific(g_threaddata_key, h);
    if (h->name[0]) prctl(PR_SET_NAME, h->name, 0, 0, 0);

    const unsigned code = h->function(h->argument);

    // `running` must be cleared before Closeq9Thread below, which frees the record only when it is
    // 0. The broadcast wakes every joiner.
    pthread_mutex_lock(&h->lock);
    h->finished = 1;
    h->exitCode = code;
    h->running = 0;
    pthread_cond_broadcast(&h->condition);
    pthread_mutex_unlock(&h->lock);
    // The slot is cleared while the record still exists, as the next call may free it.
    if (threadKey()) pthread_setspecific(g_threaddata_key, nullptr);
    Closeq9Thread(h);
    return nullptr;
}

}  // namespace

// pthread_t is an integer or a pointer depending on the C library; either way it fits uintptr_t.
int QelGetCurrentThreadID() { return static_cast<int>((uintptr_t)pthread_self()); }

int InitThreadData(int* key) {
    // The key has no destructor, so values still stored when a thread ends are not freed by it.
    if (!key) return 0;
    pthread_key_t k;
    if (pthread_key_create(&k, nullptr) != 0) return 0;
    *key = static_cast<int>(k);
    return 1;
}

int SetThreadData(int key, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0 ? 1 : 0;
}

void* GetThreadData(int key) { return pthread_getspecific(static_cast<pthread_key_t>(key)); }

int DelThreadData(int key) { return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0 ? 1 : 0; }

void* CreateThreadHandle() {
    ThreadHandle* h = static_cast<ThreadHandle*>(calloc(1, sizeof(ThreadHandle)));
    if (!h) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A normal mutex deadlocks when its owner locks it again, so callers unlock before they call
    // Closeq9Thread.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
    const int rc = pthread_mutex_init(&h->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(h);
        return nullptr;
    }
    h->valid = 1;
    return h;
}

int InitMainThread() {
    if (!threadKey()) return 0;
    // A repeated call keeps the existing record and succeeds without adding a reference.
    if (pthread_getspecific(g_threaddata_key)) return 1;
    ThreadHandle* h = static_cast<ThreadHandle*>(CreateThreadHandle());
    if (!h) return 0;
    h->running = 1;
    h->references = 1;  // the thread's own, released by CleanMainThread
    h->thread = pthread_self();
    if (pthread_setspecific(g_threaddata_key, h) != 0) {
        freeHandle(h);
        return 0;
    }
    return 1;
}

int CleanMainThread() {
    if (!threadKey()) return 0;
    ThreadHandle* h = static_cast<ThreadHandle*>(pthread_getspecific(g_threaddata_key));
    if (!h) return 0;
    pthread_setspecific(g_threaddata_key, nullptr);
    pthread_mutex_lock(&h->lock);
    // Without this the last Closeq9Thread would see a running thread and keep the record.
    h->running = 0;
    pthread_mutex_unlock(&h->lock);
    // Holders of GetCurrentThreadHandle references keep the record until they close it.
    Closeq9Thread(h);
    return 1;
}

void* GetCurrentThreadHandle() {
    if (!threadKey()) return nullptr;
    ThreadHandle* h = static_cast<ThreadHandle*>(pthread_getspecific(g_threaddata_key));
    if (!h) return nullptr;
    pthread_mutex_lock(&h->lock);
    ++h->references;
    pthread_mutex_unlock(&h->lock);
    return h;
}

void* BeginThread(QelThreadFunction function, void* argument, const wchar_t* name) {
    if (!function) return nullptr;
    ThreadHandle* h = static_cast<ThreadHandle*>(CreateThreadHandle());
    if (!h) return nullptr;
    // Both references exist before the thread starts, so a function that returns at once cannot
    // free the record under its creator.
    h->references = 2;
    h->function = function;
    h->argument = argument;
    h->counted = 1;
    setName(h, name);
    int rc = pthread_cond_init(&h->condition, nullptr);
    if (rc == 0) {
        h->conditionMade = 1;
        pthread_t thread;
        rc = pthread_create(&thread, nullptr, threadDispatch, h);
        if (rc == 0) {
            pthread_detach(thread);
            // A short function may have finished before the creator gets the lock. `running` is
            // then 0 again, and only `finished` ends the wait.
            pthread_mutex_lock(&h->lock);
            while (!h->running && !h->finished) pthread_cond_wait(&h->condition, &h->lock);
            pthread_mutex_unlock(&h->lock);
            InterlockedIncrement(&g_threadCount);
            return h;
        }
    }
    Trace(L"Failed to create new thread (%#X)\n", rc);
    // No thread was started, so the record is freed directly, whatever its reference count.
    freeHandle(h);
    return nullptr;
}

int Closeq9Thread(void* handle) {
    if (!handle) return 0;
    ThreadHandle* h = static_cast<ThreadHandle*>(handle);
    pthread_mutex_lock(&h->lock);
    // The decision is taken under the lock, but the freeing waits until after the unlock because
    // it destroys that lock.
    const bool last = --h->references <= 0 && !h->running;
    pthread_mutex_unlock(&h->lock);
    if (last) freeHandle(h);
    return 1;
}

int DetachThread(void** handle) {
    if (!handle || !*handle) return 0;
    ThreadHandle* h = static_cast<ThreadHandle*>(*handle);
    pthread_mutex_lock(&h->lock);
    // The flag is taken and cleared in one locked step, so a thread leaves the count once even if
    // several holders detach it.
    const bool counted = h->counted != 0;
    h->counted = 0;
    pthread_mutex_unlock(&h->lock);
    if (counted) InterlockedDecrement(&g_threadCount);
    Closeq9Thread(h);
    *handle = nullptr;
    return 1;
}

int JoinThread(void** handle, int) {
    if (!handle || !*handle) return 0;
    ThreadHandle* h = static_cast<ThreadHandle*>(*handle);
    // The caller's own reference keeps the record alive after the thread has dropped its one. The
    // wait has no time limit.
    pthread_mutex_lock(&h->lock);
    while (h->running && !h->finished) pthread_cond_wait(&h->condition, &h->lock);
    pthread_mutex_unlock(&h->lock);
    return DetachThread(handle);
}

int GetBegunThreadCount() { return __atomic_load_n(&g_threadCount, __ATOMIC_SEQ_CST); }
