/*
 * Each string owns one AndroidString from construction to destruction; assignment copies the
 * contents into it, so the pointer from getString stays the same for the string's whole life.
 */
#include "Utils/RdpStringImpl.h"

#include "Android/AndroidString.h"

namespace RDP {

RdpStringImpl::RdpStringImpl() : m_storage(new AndroidString) {}

RdpStringImpl::RdpStringImpl(const RdpStringImpl& other) : m_storage(new AndroidString(*other.m_storage)) {}

RdpStringImpl& RdpStringImpl::operator=(const RdpStringImpl& other) {
    set(other);
    return *this;
}

RdpStringImpl::~RdpStringImpl() { delete m_storage; }

void RdpStringImpl::set(const RdpStringImpl& other) {
    if (this != &other) *m_storage = *other.m_storage;
}

void RdpStringImpl::setString(const AndroidString* storage) {
    if (storage && storage != m_storage) *m_storage = *storage;
}

}  // namespace RDP
