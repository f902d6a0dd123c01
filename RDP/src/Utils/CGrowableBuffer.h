#pragma once
// A one-off buffer that grows with what is appended to it, up to a limit fixed at its creation: a
// message reassembled from chunks reserves about what has arrived, never what its first chunk
// claims. Its data range covers the bytes appended so far. Not pooled: its consumer deletes it
// (IPoolableRdpBuffer::Release does).
//
// Threads: one thread at a time, like every message buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {
namespace Utils {

class CGrowableBuffer : public IPoolableRdpBuffer {
public:
    // The first reservation; later ones double what is reserved (never past the limit).
    static const size_t kFirstReserve = 4096;

    // Nothing reserved yet; null when memory ran out.
    static CGrowableBuffer* Create(size_t limit);

    // Appends n bytes. False, with the contents unchanged, when they would pass the limit or memory
    // ran out.
    bool Append(const unsigned char* bytes, size_t n);
    size_t getSize() const { return m_size; }
    size_t getCapacity() const { return m_capacity; }
    size_t getLimit() const { return m_limit; }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    explicit CGrowableBuffer(size_t limit) : m_limit(limit) {}

    std::unique_ptr<unsigned char, Free> m_storage;
    size_t m_size = 0;
    size_t m_capacity = 0;
    const size_t m_limit;
};

}  // namespace Utils
}  // namespace RDP
