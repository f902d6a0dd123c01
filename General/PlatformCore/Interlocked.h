#pragma once
// Atomic read-modify-write on words, each a full barrier. The long forms work on long (64 bits on
// a 64-bit host, 32 on the target).
//
// Threads: any thread.

inline int InterlockedExchange(int* target, int value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }

template <typename T>
inline T QelInterlockedCompareExchange(T* target, T exchange, T comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;  // the previous value either way
}
inline long InterlockedCompareExchange(long* target, long exchange, long comparand) {
    return QelInterlockedCompareExchange(target, exchange, comparand);
}
inline int InterlockedCompareExchange(int* target, int exchange, int comparand) {
    return QelInterlockedCompareExchange(target, exchange, comparand);
}
inline void* InterlockedCompareExchangePointer(void** target, void* exchange, void* comparand) {
    return QelInterlockedCompareExchange(target, exchange, comparand);
}
inline long InterlockedIncrement(long* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline int InterlockedIncrement(int* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline long InterlockedDecrement(long* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline int InterlockedDecrement(int* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
