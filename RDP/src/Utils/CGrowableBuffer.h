#pragma once
// A one-off buffer that grows with what is appended to it, up to a limit fixed at its creation: a
// message reassembled from chunks reserves about what has arrived, never what its first chunk
// claims. Its data range covers the bytes appended so far. Not pooled: its consumer deletes it
// (IPoolableRdpBuffer::Release does). With a budget, every byte it reserves is taken from the
// budget first and given back when the buffer is deleted, on whichever thread that is.
//
// Threads: one thread at a time, like every message buffer; the budget locks itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {
namespace Utils {

class CByteBudget;

class CGrowableBuffer : public IPoolableRdpBuffer {
public:
    // The first reservation; later ones double what is reserved (never past the limit).
    static const size_t kFirstReserve = 4096;

    enum class Result {
        Ok,
        PastLimit,  // more than the limit in all
        NoBudget,   // the budget has not that many bytes left
        Stopped,    // nor will it have: the session stopped (CByteBudget::Stop), nothing waits for room
        NoMemory,
    };

    // Nothing reserved yet; null when memory ran out. A null budget counts nothing.
    static CGrowableBuffer* Create(size_t limit, std::shared_ptr<CByteBudget> budget = nullptr);
    ~CGrowableBuffer() override;

    // Reserves room for exactly n bytes in all (a message whose size is known). Contents unchanged.
    Result Reserve(size_t n);
    // Appends n bytes; on anything but Ok the contents are unchanged.
    Result Append(const unsigned char* bytes, size_t n);
    size_t getSize() const { return m_size; }
    size_t getCapacity() const { return m_capacity; }
    size_t getLimit() const { return m_limit; }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    CGrowableBuffer(size_t limit, std::shared_ptr<CByteBudget> budget);
    // Reserves at least `least` bytes in all and up to `most`, as the budget allows.
    Result GrowTo(size_t least, size_t most);

    std::unique_ptr<unsigned char, Free> m_storage;
    size_t m_size = 0;
    size_t m_capacity = 0;
    const size_t m_limit;
    const std::shared_ptr<CByteBudget> m_budget;  // shared: the buffer may outlive its producer
};

}  // namespace Utils
}  // namespace RDP
