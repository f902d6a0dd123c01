/*
 * Grows one heap block by realloc as bytes are appended. Reserve asks for an exact total and
 * Append for a doubled one; both go through GrowTo, which takes the extra bytes from the budget
 * before touching the block. Success updates the capacity, and the destructor gives that whole
 * amount back.
 */
#include "Utils/CGrowableBuffer.h"

#include <cstring>
#include <new>
#include <utility>

#include "Utils/CByteBudget.h"

namespace RDP {
namespace Utils {

CGrowableBuffer* CGrowableBuffer::Create(size_t limit, std::shared_ptr<CByteBudget> budget) {
    return new (std::nothrow) CGrowableBuffer(limit, std::move(budget));
}

CGrowableBuffer::CGrowableBuffer(size_t limit, std::shared_ptr<CByteBudget> budget)
    : m_limit(limit), m_budget(std::move(budget)) {}

CGrowableBuffer::~CGrowableBuffer() {
    m_storage.reset();
    if (m_budget) m_budget->Give(m_capacity);
}

CGrowableBuffer::Result CGrowableBuffer::GrowTo(size_t least, size_t most) {
    size_t capacity = most;
    if (m_budget) {
        // Short of budget for the whole step, what is left still serves: growing by single chunks
        // would copy the message over and over.
        const size_t taken = m_budget->Take(least - m_capacity, most - m_capacity);
        if (!taken) return m_budget->isStopped() ? Result::Stopped : Result::NoBudget;
        capacity = m_capacity + taken;
    }
    // realloc keeps the bytes; large blocks are moved by remapping rather than copying.
    auto* grown = static_cast<unsigned char*>(std::realloc(m_storage.get(), capacity));
    if (!grown) {
        // A failed realloc leaves the old block in place, so only the newly taken bytes go back
        // and the contents stay usable.
        if (m_budget) m_budget->Give(capacity - m_capacity);
        return Result::NoMemory;
    }
    // realloc has already disposed of the old block; reset without release would free it a second
    // time.
    m_storage.release();
    m_storage.reset(grown);
    m_capacity = capacity;
    return Result::Ok;
}

CGrowableBuffer::Result CGrowableBuffer::Reserve(size_t n) {
    if (n > m_limit) return Result::PastLimit;
    if (n <= m_capacity) return Result::Ok;
    return GrowTo(n, n);
}

CGrowableBuffer::Result CGrowableBuffer::Append(const unsigned char* bytes, size_t n) {
    // m_size never exceeds m_limit, so this subtraction cannot wrap, as m_size + n could.
    if (n > m_limit - m_size) return Result::PastLimit;
    const size_t needed = m_size + n;
    if (needed > m_capacity) {
        // With a limit of 10000 and 9000 bytes needed, 4096 doubles to 8192 and then becomes
        // 10000.
        size_t capacity = m_capacity < kFirstReserve ? kFirstReserve : m_capacity;
        while (capacity < needed) capacity = capacity > m_limit / 2 ? m_limit : capacity * 2;
        if (capacity > m_limit) capacity = m_limit;
        const Result grown = GrowTo(needed, capacity);
        if (grown != Result::Ok) return grown;
    }
    if (n) std::memcpy(m_storage.get() + m_size, bytes, n);
    m_size = needed;
    data = RdpBuffer(m_storage.get(), m_size);
    return Result::Ok;
}

}  // namespace Utils
}  // namespace RDP
