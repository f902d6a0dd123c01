/*
 * Guards a backend's DoUpdate and DoFinal with one state: they run only from Ready, and a failure
 * persists until Init succeeds.
 */
#include "Crypto/CryptoDigest.h"

namespace RDP {
namespace Crypto {

bool Digest::Init() {
    state_ = DoInit() ? State::Ready : State::Broken;
    return state_ == State::Ready;
}

bool Digest::Update(const unsigned char* data, unsigned len) {
    if (state_ != State::Ready) {
        state_ = State::Broken;
        return false;
    }
    // Tested before the pointer, so null data with zero length succeeds.
    if (len == 0) return true;
    if (!data || !DoUpdate(data, len)) {
        state_ = State::Broken;
        return false;
    }
    return true;
}

bool Digest::Update(const RdpReader& data, unsigned len) {
    if (!data.has(len)) {
        state_ = State::Broken;
        return false;
    }
    return Update(data.p, len);
}

bool Digest::Final(unsigned char* digest) {
    // Short-circuiting keeps DoFinal from running on a broken digest or null output; a second
    // Final turns Finished into Broken.
    bool ok = state_ == State::Ready && digest && DoFinal(digest);
    state_ = ok ? State::Finished : State::Broken;
    return ok;
}

bool Digest::Final(RdpBuffer& digest) {
    if (!digest.has(length_)) {
        state_ = State::Broken;
        return false;
    }
    return Final(digest.out_ptr());
}

}  // namespace Crypto
}  // namespace RDP
