#pragma once
// The bytes the process's heap has handed out and not yet taken back: what a test reads before and
// after an operation to see how much it reserved. Under a sanitizer its allocator counts them;
// otherwise glibc's statistics (small blocks and mapped ones) do.
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_TEST_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_TEST_SANITIZER_HEAP 1
#endif

#ifdef QEL_TEST_SANITIZER_HEAP
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace qeltest {

inline size_t HeapInUse() {
#ifdef QEL_TEST_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace qeltest
