#pragma once
// A buffer carried by an event-loop message: a cursor over its usable bytes and the pool it goes back
// to. The one who ends its life calls Release(), which returns it to its pool, or deletes it when it
// has none.
//
// Threads: one thread at a time: the producer fills it, the consumer's thread reads and releases it.
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Utils {

class IRdpBufferPool;

class IPoolableRdpBuffer {
public:
    IPoolableRdpBuffer() = default;
    virtual ~IPoolableRdpBuffer() = default;
    IPoolableRdpBuffer(const IPoolableRdpBuffer&) = delete;
    IPoolableRdpBuffer& operator=(const IPoolableRdpBuffer&) = delete;

    // Gives a buffer back to its pool, or deletes it when it is not pooled. Null is ignored.
    static void Release(IPoolableRdpBuffer* buffer);

    RdpBuffer data;                  // the usable bytes (for a pooled buffer exactly the requested size)
    IRdpBufferPool* pool = nullptr;  // null: not pooled, the consumer deletes it
};

}  // namespace Utils
}  // namespace RDP
