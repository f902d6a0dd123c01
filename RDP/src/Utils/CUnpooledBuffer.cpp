#include "Utils/CUnpooledBuffer.h"

#include <new>

namespace RDP {
namespace Utils {

CUnpooledBuffer* CUnpooledBuffer::Create(unsigned size) {
    // One byte at least, so an empty request still gets a real (empty) range rather than a null one.
    unsigned char* storage = new (std::nothrow) unsigned char[size ? size : 1];
    if (!storage) return nullptr;
    CUnpooledBuffer* buffer = new (std::nothrow) CUnpooledBuffer(storage, size);
    if (!buffer) delete[] storage;
    return buffer;
}

CUnpooledBuffer::CUnpooledBuffer(unsigned char* storage, unsigned size) : m_storage(storage) {
    data = RdpBuffer(storage, static_cast<size_t>(size));
}

CUnpooledBuffer::~CUnpooledBuffer() { delete[] m_storage; }

}  // namespace Utils
}  // namespace RDP
