// Fuzzes the TSRequest reader: the frame length agrees with a parsed message, the parsed views lie
// inside the input, and what was read writes back to a message that reads the same.
#include "Session/Security/TSRequest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

bool Inside(const RdpReader& view, const RdpReader& in) {
    return !view.p || (view.p >= in.p && view.end <= in.end);
}

bool Same(const RdpReader& a, const RdpReader& b) {
    return a.remaining() == b.remaining() && (a.remaining() == 0 || std::memcmp(a.p, b.p, a.remaining()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    RdpBuffer in(bytes.data(), bytes.size());
    const long frame = RDP::TSRequest::FrameLength(in);
    Require(frame >= -1 && frame <= static_cast<long>(RDP::TSRequest::kMaxLength));

    RDP::TSRequest request;
    if (!RDP::TSRequest::Parse(in, request)) return 0;
    Require(frame == static_cast<long>(size));
    Require(Inside(request.negoToken, in) && Inside(request.pubKeyAuth, in));

    std::vector<unsigned char> out(RDP::TSRequest::kMaxLength);
    RdpBuffer w(out.data(), out.size());
    const bool hasNego = request.negoToken.p != nullptr;
    const bool hasPub = request.pubKeyAuth.p != nullptr;
    if (!RDP::TSRequest::Write(w, hasNego ? &request.negoToken : nullptr, hasPub ? &request.pubKeyAuth : nullptr,
                               nullptr)) {
        return 0;
    }
    RDP::TSRequest again;
    Require(RDP::TSRequest::Parse(RdpReader(out.data(), w.p), again));
    Require(again.version == RDP::TSRequest::kVersion);
    Require(Same(again.negoToken, request.negoToken) && Same(again.pubKeyAuth, request.pubKeyAuth));
    return 0;
}
