/*
 * Storage is allocated once at full capacity and stays with the buffer until its destructor; each
 * hand-out only redraws the data range through Use, which checks nothing, so size must stay within
 * the capacity.
 */
#include "Utils/CPooledBuffer.h"

#include "Utils/CRdpBufferPool.h"

#include <new>

namespace RDP {
namespace Utils {

CPooledBuffer* CPooledBuffer::Create(CRdpBufferPool* owner, unsigned capacity) {
    unsigned char* storage = new (std::nothrow) unsigned char[capacity ? capacity : 1];
    if (!storage) return nullptr;
    CPooledBuffer* buffer = new (std::nothrow) CPooledBuffer(owner, storage, capacity);
    // No buffer exists to own the storage, so it is freed here.
    if (!buffer) delete[] storage;
    return buffer;
}

CPooledBuffer::CPooledBuffer(CRdpBufferPool* owner, unsigned char* storage, unsigned capacity)
    : m_storage(storage), m_capacity(capacity) {
    pool = owner;
}

CPooledBuffer::~CPooledBuffer() {
    delete[] m_storage;
    m_storage = nullptr;
    m_capacity = 0;
    pool = nullptr;
}

void CPooledBuffer::Use(unsigned size) { data = RdpBuffer(m_storage, static_cast<size_t>(size)); }

}  // namespace Utils
}  // namespace RDP
