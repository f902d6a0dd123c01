#pragma once
// Thread ids, thread-data slots and reference-counted thread handles with a named thread start.
//
// A handle made by BeginThread has two references, the creator's and the thread's own; the last
// one released frees it, and never while its thread function still runs. GetCurrentThreadHandle
// adds a reference that Closeq9Thread releases.
//
// Threads: any thread; a handle's state is guarded by its own lock.

typedef unsigned (*QelThreadFunction)(void* argument);

int QelGetCurrentThreadID();

int InitThreadData(int* key);             // 1 / 0
int SetThreadData(int key, void* value);  // 1 / 0
void* GetThreadData(int key);
int DelThreadData(int key);               // 1 / 0

void* CreateThreadHandle();
int InitMainThread();   // gives the calling thread a handle of its own; 1 / 0
int CleanMainThread();  // releases it; 0 when the thread has none
void* GetCurrentThreadHandle();  // a new reference, or null for a thread without a handle
// Starts `function` on a new, detached thread named after the first 15 UTF-8 bytes of `name`
// (cut at a character boundary); returns once the thread runs. Null on failure.
void* BeginThread(QelThreadFunction function, void* argument, const wchar_t* name);
int Closeq9Thread(void* handle);  // releases one reference; 0 for null
// Releases the creator's reference and sets *handle to null; 0 when *handle is null.
int DetachThread(void** handle);
// Waits until the thread function has returned, then DetachThread.
int JoinThread(void** handle, int unused);

// Threads started by BeginThread whose creator has not detached or joined them yet.
int GetBegunThreadCount();
