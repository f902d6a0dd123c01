#pragma once
// ICredSSPTransport: what the CredSSP exchange needs of the connection's TLS transport: plain reads and
// writes, the class of the last TLS failure, the server's public key and the platform's decision on a
// key not seen before. The connection's transport provides it.
//
// Threads: the receive thread, while nothing else uses the transport.
#include "Utils/RdpBuffer.h"

namespace RDP {

class ICredSSPTransport {
public:
    // Writes length bytes; the count written or -1.
    virtual int Send(const unsigned char* data, unsigned length) = 0;
    // Reads at most length bytes, blocking for at least one; the count, 0 when closed, -1 on failure.
    virtual int Receive(unsigned char* data, unsigned length) = 0;
    // 1: the server ended TLS in a way that rules out NLA; 2: credentials refused; other: other failures.
    virtual int GetTLSLastError() = 0;
    // Points key at the server certificate's public key (DER); false when none is available.
    virtual bool AcquireTLSPublicKey(RdpReader& key) = 0;
    virtual void ReleaseTLSPublicKey(RdpReader& key) = 0;
    // The platform's decision on a server key not seen before; non-zero accepts.
    virtual int VerifyTLSCertificate() = 0;

protected:
    ~ICredSSPTransport() = default;
};

}  // namespace RDP
