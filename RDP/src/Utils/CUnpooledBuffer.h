#pragma once
// A one-off buffer of exactly the requested size, outside any pool; its consumer deletes it
// (IPoolableRdpBuffer::Release does).
//
// Threads: one thread at a time, like every message buffer.
#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {
namespace Utils {

class CUnpooledBuffer : public IPoolableRdpBuffer {
public:
    // Null when memory ran out.
    static CUnpooledBuffer* Create(unsigned size);
    ~CUnpooledBuffer() override;

private:
    explicit CUnpooledBuffer(unsigned char* storage, unsigned size);
    unsigned char* m_storage;
};

}  // namespace Utils
}  // namespace RDP
