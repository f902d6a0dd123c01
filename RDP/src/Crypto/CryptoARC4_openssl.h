#pragma once
// RC4 for standard RDP security and NTLM sealing. The key stream continues across calls until the
// next SetKey. It uses OpenSSL's low-level RC4, which works without the legacy provider.
// Nothing is processed before a successful SetKey; a key must have 1 to 256 bytes.
//
// Threads: one thread at a time.
#include "Utils/RdpBuffer.h"

struct rc4_key_st;

namespace RDP {
namespace Crypto {

class ARC4 {
public:
    ARC4();
    virtual ~ARC4();
    ARC4(const ARC4&) = delete;
    ARC4& operator=(const ARC4&) = delete;

    // (Re)starts the key stream with len key bytes.
    bool SetKey(const unsigned char* key, int len);
    // Key bytes at the cursor's p; the cursor must hold len bytes.
    bool SetKey(const RdpReader& key, int len);
    // len bytes from in's p to out's p (neither advanced; both must hold len bytes; they may overlap
    // exactly, for in-place use).
    bool ProcessString(const RdpReader& in, unsigned len, RdpBuffer& out);
    // In place at the cursor's p (not advanced).
    bool ProcessString(RdpBuffer& buf, unsigned len);
    bool ProcessString(unsigned char* data, unsigned len);

private:
    rc4_key_st* key_;
    bool keyed_ = false;
};

}  // namespace Crypto
}  // namespace RDP
