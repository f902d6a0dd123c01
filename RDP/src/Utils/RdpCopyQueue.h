#pragma once
// First-in first-out queue of copied values in a ring that grows by doubling and never shrinks, so a
// steady stream through a bounded queue allocates nothing once the ring has reached its working size.
// It has no bound of its own (its owner enforces one); Push reports an allocation failure instead of
// throwing.
//
// Threads: none of its own; its owner guards it (an event loop's mutex).
#include <cstddef>
#include <new>

template <typename T>
class RdpCopyQueue {
public:
    RdpCopyQueue() = default;
    ~RdpCopyQueue() { delete[] m_items; }
    RdpCopyQueue(const RdpCopyQueue&) = delete;
    RdpCopyQueue& operator=(const RdpCopyQueue&) = delete;

    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    size_t capacity() const { return m_capacity; }

    // Makes room for n values without further allocation; false when memory ran out.
    bool Reserve(size_t n) {
        if (n <= m_capacity) return true;
        T* items = new (std::nothrow) T[n];
        if (!items) return false;
        for (size_t i = 0; i < m_count; ++i) items[i] = m_items[(m_head + i) % m_capacity];
        delete[] m_items;
        m_items = items;
        m_capacity = n;
        m_head = 0;
        return true;
    }

    bool Push(const T& value) {
        if (m_count == m_capacity && !Reserve(m_capacity ? m_capacity * 2 : 4)) return false;
        m_items[(m_head + m_count) % m_capacity] = value;
        ++m_count;
        return true;
    }

    // Moves the front value into out; false when the queue is empty.
    bool Pop(T& out) {
        if (m_count == 0) return false;
        out = m_items[m_head];
        m_head = (m_head + 1) % m_capacity;
        --m_count;
        return true;
    }

private:
    T* m_items = nullptr;
    size_t m_capacity = 0;
    size_t m_head = 0;
    size_t m_count = 0;
};
