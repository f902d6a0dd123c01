#pragma once
// A buffer owned by a CRdpBufferPool: its storage keeps its capacity for reuse while the data range
// covers only what the current user asked for. Only its pool creates and deletes it; consumers give
// it back through IPoolableRdpBuffer::Release.
//
// Threads: the holder of the buffer touches its bytes; the list links belong to the pool's mutex.
#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {
namespace Utils {

class CRdpBufferPool;

class CPooledBuffer : public IPoolableRdpBuffer {
public:
    ~CPooledBuffer() override;
    unsigned getCapacity() const { return m_capacity; }

private:
    friend class CRdpBufferPool;
    // Null when memory ran out.
    static CPooledBuffer* Create(CRdpBufferPool* owner, unsigned capacity);
    CPooledBuffer(CRdpBufferPool* owner, unsigned char* storage, unsigned capacity);
    // Points the data range at the first size bytes of the storage.
    void Use(unsigned size);

    unsigned char* m_storage;
    unsigned m_capacity;
    // Links of the pool's free or in-use list (a buffer is on exactly one), so moving a buffer
    // between them allocates nothing.
    CPooledBuffer* m_prev = nullptr;
    CPooledBuffer* m_next = nullptr;
    bool m_inUse = false;
};

}  // namespace Utils
}  // namespace RDP
