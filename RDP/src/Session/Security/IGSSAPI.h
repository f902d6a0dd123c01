#pragma once
// IGSSAPI: the security context CredSSP authenticates through. NTLM is the only package.
//
// Threads: one handshake on one thread; no locking.
#include "Session/Security/GSSCredentials.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

struct GSSStatus {
    enum xcode_enum : int {
        Complete = 0,        // the context is established
        ContinueNeeded = 1,  // send the token and feed the peer's answer back in
        Failure = 200,       // a message that could not be built or parsed
        BadSignature = 207,  // a wrapped message whose signature or sequence number does not verify
    };
};

class IGSSAPI {
public:
    static constexpr unsigned kPackageNtlm = 1;

    // One leg of the handshake. input is the peer's token (null for the first leg); output spans the
    // free room on entry and the token to send on return.
    virtual int InitSecContext(const RdpReader* input, RdpBuffer& output) = 0;
    virtual int CompleteSecContext() = 0;
    // Frees what the handshake kept; safe to call twice.
    virtual void DeleteSecContext() = 0;
    // Signs and seals in's [p, end) into out (free room on entry, the wrapped message on return).
    virtual int Wrap(const RdpReader& in, RdpBuffer& out) = 0;
    // Verifies and unseals a wrapped message into out, which then spans the plaintext.
    virtual int UnWrap(const RdpReader& in, RdpBuffer& out) = 0;
    virtual unsigned GetMinWrapBufferSize(unsigned n) = 0;
    virtual ~IGSSAPI() {}

    // A new context of the package for credentials (kept by pointer), or null for an unknown package.
    // The caller deletes it.
    static IGSSAPI* CreateSecContext(unsigned package, unsigned flags, const GSSCredentials* credentials);
};

}  // namespace RDP
