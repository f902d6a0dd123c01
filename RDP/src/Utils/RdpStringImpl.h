#pragma once
// RdpStringImpl: the platform half of RDP::RdpString. It owns exactly one storage object of the
// platform (AndroidString) and copies it deeply; it is never shared between strings.
//
// Threads: one thread at a time; strings are copied when they cross threads.
class AndroidString;

namespace RDP {

class RdpStringImpl {
public:
    RdpStringImpl();
    RdpStringImpl(const RdpStringImpl& other);
    virtual RdpStringImpl& operator=(const RdpStringImpl& other);
    virtual ~RdpStringImpl();

    void set(const RdpStringImpl& other);
    // The owned storage; never null.
    AndroidString* getString() const { return m_storage; }
    // Deep copy of a platform storage object (the caller keeps its own); null changes nothing.
    void setString(const AndroidString* storage);

protected:
    AndroidString* m_storage;
};

}  // namespace RDP
