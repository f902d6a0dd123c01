/*
 * Allocates header and payload room as one zeroed block; payload room stays 0 on failure.
 */
#include "VChannel/DynamicVChannel/CDVChannelBuffer.h"

#include <new>

namespace RDP {

CDVChannelBuffer::CDVChannelBuffer(unsigned payloadRoom)
    : m_storage(new (std::nothrow) unsigned char[kHeaderRoom + static_cast<size_t>(payloadRoom)]()) {
    if (m_storage) m_payloadRoom = payloadRoom;
}

}  // namespace RDP
