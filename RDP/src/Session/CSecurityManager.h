#pragma once
// CSecurityManager: standard RDP security of one connection object.
//
// This is the part the outgoing-PDU framework relies on: the negotiated encryption level and method,
// and the signing and in-place encryption of outgoing data. The certificate, key schedule and
// incoming side are added with standard security; until then no cipher exists and Sign and
// EncryptOutgoing refuse, so a PDU that would need encryption is never sent in clear.
//
// Threads: the level and method are written by the receive thread during the connection sequence;
// Sign and EncryptOutgoing run under the connection's socket mutex.
#include "Utils/RdpBuffer.h"

namespace RDP {

class CSecurityManager {
public:
    CSecurityManager() = default;
    virtual ~CSecurityManager() = default;
    CSecurityManager(const CSecurityManager&) = delete;
    CSecurityManager& operator=(const CSecurityManager&) = delete;

    unsigned getEncryptionLevel() const { return m_encryptionLevel; }
    void setEncryptionLevel(unsigned level) { m_encryptionLevel = level; }
    unsigned getEncryptionMethod() const { return m_encryptionMethod; }
    void setEncryptionMethod(unsigned method) { m_encryptionMethod = method; }

    // Writes the 8-byte MAC at buffer's cursor over the size - 8 bytes behind it. 1 done, 0 refused.
    virtual int Sign(RdpBuffer* buffer, unsigned size) const;
    // Encrypts size bytes at buffer's cursor in place with the outgoing cipher; the cursor stays. 1 done, 0 refused.
    virtual int EncryptOutgoing(RdpBuffer* buffer, unsigned size);
    // Drops what one connection attempt learnt from the server's certificate.
    virtual void ResetState() {}

private:
    unsigned m_encryptionLevel = 0;
    unsigned m_encryptionMethod = 0;
};

}  // namespace RDP
