#pragma once
// A source of buffers that come back after use.
//
// Threads: implementations say; the engine's pools take buffers on the receive thread and get them
// back on event-loop threads.
#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {
namespace Utils {

class IRdpBufferPool {
public:
    // A buffer of exactly size usable bytes, or null when none can be had.
    virtual IPoolableRdpBuffer* GetBuffer(unsigned size) = 0;
    // Takes back a buffer this pool handed out; null is ignored.
    virtual void ReleaseBuffer(IPoolableRdpBuffer* buffer) = 0;
    virtual ~IRdpBufferPool() = default;
};

}  // namespace Utils
}  // namespace RDP
