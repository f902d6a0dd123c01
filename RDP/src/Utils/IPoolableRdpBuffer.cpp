/*
 * Ends a buffer's life through its pool when it has one, otherwise with delete.
 */
#include "Utils/IPoolableRdpBuffer.h"

#include "Utils/IRdpBufferPool.h"

namespace RDP {
namespace Utils {

void IPoolableRdpBuffer::Release(IPoolableRdpBuffer* buffer) {
    if (!buffer) return;
    if (buffer->pool)
        buffer->pool->ReleaseBuffer(buffer);
    else
        delete buffer;
}

}  // namespace Utils
}  // namespace RDP
