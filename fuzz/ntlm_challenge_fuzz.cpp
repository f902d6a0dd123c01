// Fuzzes the CHALLENGE reader and the AUTHENTICATE message built from it: the parsed views lie inside
// the input, and a parsed challenge gives an AUTHENTICATE message inside the output room (or a
// failure when it does not fit).
#include "Session/CNTLM.h"
#include "Session/NtlmMessages.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

RDP::CNTLM::Sources FixedSources() {
    RDP::CNTLM::Sources s;
    s.random = [](unsigned char* out, unsigned count) {
        std::memset(out, 0x5A, count);
        return true;
    };
    s.fileTimeNow = [] { return uint64_t{0x01D9000000000000ULL}; };
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> message(data, data + size);
    RdpBuffer in(message.data(), message.size());

    RDP::NtlmChallenge challenge;
    const bool parsed = RDP::NtlmChallenge::Parse(in, challenge);
    if (parsed && challenge.avPairs.p) {
        Require(challenge.avPairs.p >= in.p && challenge.avPairs.end <= in.end);
    }

    RDP::GSSCredentials credentials;
    credentials.user = "user";
    credentials.password = "secret";
    credentials.domain = "DOMAIN";
    credentials.hostname = "phone";
    credentials.targetName = "TERMSRV/host";
    credentials.tlsServerEndPoint.assign(32, 0xC3);
    RDP::CNTLM ntlm(&credentials, FixedSources());
    std::vector<unsigned char> out(1024);
    RdpBuffer o(out.data(), out.size());
    Require(ntlm.InitSecContext(nullptr, o) == RDP::GSSStatus::ContinueNeeded);
    o = RdpBuffer(out.data(), out.size());
    const int r = ntlm.InitSecContext(&in, o);
    Require(r == RDP::GSSStatus::Complete || r == RDP::GSSStatus::Failure);
    Require(r == RDP::GSSStatus::Failure || parsed);
    if (r == RDP::GSSStatus::Complete) {
        Require(o.p == out.data() && o.end <= out.data() + out.size());
        std::vector<unsigned char> wrapped(64);
        unsigned char plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        RdpBuffer pb(plain, sizeof plain), wb(wrapped.data(), wrapped.size());
        Require(ntlm.Wrap(pb, wb) == RDP::GSSStatus::Complete);
        RdpBuffer back(out.data(), out.size());
        const int u = ntlm.UnWrap(wb, back);  // the client's own message fails the server's keys
        Require(u == RDP::GSSStatus::BadSignature || u == RDP::GSSStatus::Failure);
    }
    return 0;
}
