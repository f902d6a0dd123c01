#pragma once
// Clang's thread-safety annotations: which lock guards which data, and which functions take, drop or
// need a lock. The clang builds check them (-Wthread-safety as an error); other compilers see nothing.
//
// Threads: macros only.

#if defined(__clang__)
#define QEL_TSA(x) __attribute__((x))
#else
#define QEL_TSA(x)
#endif

#define QEL_CAPABILITY(name) QEL_TSA(capability(name))
#define QEL_SCOPED_CAPABILITY QEL_TSA(scoped_lockable)
#define QEL_GUARDED_BY(lock) QEL_TSA(guarded_by(lock))
#define QEL_PT_GUARDED_BY(lock) QEL_TSA(pt_guarded_by(lock))
#define QEL_REQUIRES(...) QEL_TSA(requires_capability(__VA_ARGS__))
#define QEL_EXCLUDES(...) QEL_TSA(locks_excluded(__VA_ARGS__))
#define QEL_ACQUIRE(...) QEL_TSA(acquire_capability(__VA_ARGS__))
#define QEL_RELEASE(...) QEL_TSA(release_capability(__VA_ARGS__))
#define QEL_TRY_ACQUIRE(...) QEL_TSA(try_acquire_capability(__VA_ARGS__))
#define QEL_RETURN_CAPABILITY(x) QEL_TSA(lock_returned(x))
#define QEL_NO_THREAD_SAFETY_ANALYSIS QEL_TSA(no_thread_safety_analysis)
