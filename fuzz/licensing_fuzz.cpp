// Licensing PDUs: the input is a run of licensing PDUs (each from its preamble on) handed to one
// exchange in turn, with fixed random material so a recorded challenge can match; the certificate
// reader also sees the whole input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Session/Security/CLicensing.h"

namespace {

bool FixedRandom(unsigned char* out, size_t n) {
    static const unsigned char clientRandom[32] = {
        0xdc, 0x73, 0xa0, 0xc8, 0x69, 0x25, 0x6b, 0x18, 0xaf, 0x0b, 0x94, 0x7a, 0xa9, 0xa5, 0x20, 0xaf,
        0x8b, 0xbc, 0x0d, 0xcc, 0xa3, 0x95, 0xb7, 0xb9, 0xeb, 0x81, 0x5d, 0xbe, 0x0a, 0x10, 0x9c, 0xd8};
    static const unsigned char premaster[48] = {
        0xcf, 0x7a, 0xdb, 0xcb, 0xfb, 0x0e, 0x15, 0x23, 0x87, 0x1c, 0x84, 0x81, 0xba, 0x9d, 0x4e, 0x15,
        0xbb, 0xd2, 0x56, 0xbd, 0xd8, 0xf7, 0xf3, 0x16, 0xcc, 0x35, 0x3b, 0xe1, 0x93, 0x42, 0x78, 0xdd,
        0x92, 0x9a, 0xe4, 0x7a, 0xe2, 0x99, 0xd4, 0x73, 0xb1, 0xaa, 0x6f, 0x55, 0x94, 0x3b, 0xc9, 0xbc};
    if (n == sizeof(clientRandom)) std::memcpy(out, clientRandom, n);
    else if (n == sizeof(premaster)) std::memcpy(out, premaster, n);
    else return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDP::LicensingPublicKey key;
    RDP::CLicensing::ReadServerCertificate(RdpReader(data, size), key);

    RDP::CLicensing licensing(FixedRandom);
    licensing.setClientNames("user", "machine");
    // A 512-bit modulus for requests without a certificate.
    RDP::LicensingPublicKey fallback;
    fallback.modulus.assign(64, 0xF1);
    fallback.exponent = {0x01, 0x00, 0x01};
    licensing.setServerKey(fallback);

    RdpReader in(data, size);
    std::vector<unsigned char> reply;
    while (in.has(4)) {
        const size_t pduSize = static_cast<size_t>(in.p[2] | (in.p[3] << 8));
        const size_t take = pduSize < 4 ? 4 : (pduSize > in.remaining() ? in.remaining() : pduSize);
        RdpReader pdu;
        in.in_sub(pdu, take);
        const auto result = licensing.Process(pdu, reply);
        if (result == RDP::CLicensing::Result::Failed) {
            if (licensing.getErrorInfo() == 0) __builtin_trap();
            break;
        }
        if (result == RDP::CLicensing::Result::Finished) break;
        // A reply always carries its own length in its preamble.
        if (reply.size() < 4 || static_cast<size_t>(reply[2] | (reply[3] << 8)) != reply.size()) __builtin_trap();
    }
    return 0;
}
