#pragma once
// Base of the message digests (MD4, MD5, SHA-1): the checks and the state every digest shares.
// A digest is ready for Update after construction and after Init; Final ends it, and Init starts
// the next one. Anything out of that order, a source cursor shorter than the length asked for, or a
// failing backend makes the object broken: its Final fails (and writes nothing) until Init succeeds.
//
// Threads: one thread at a time.
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Crypto {

class Digest {
public:
    virtual ~Digest() = default;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    unsigned GetDigestLength() const { return length_; }
    // Restarts the digest; false when the backend could not start (the object stays broken).
    bool Init();
    bool Update(const unsigned char* data, unsigned len);
    // len bytes from the cursor's p; the cursor is not advanced.
    bool Update(const RdpReader& data, unsigned len);
    // Writes GetDigestLength() bytes to digest.
    bool Final(unsigned char* digest);
    // Writes the digest at the cursor's p (which must have room); the cursor is not advanced.
    bool Final(RdpBuffer& digest);

protected:
    explicit Digest(unsigned length) : length_(length) {}

private:
    virtual bool DoInit() = 0;
    virtual bool DoUpdate(const unsigned char* data, size_t len) = 0;
    virtual bool DoFinal(unsigned char* digest) = 0;

    enum class State { Broken, Ready, Finished };
    unsigned length_;
    State state_ = State::Broken;
};

}  // namespace Crypto
}  // namespace RDP
