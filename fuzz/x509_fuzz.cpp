// Certificate decoding, public-key export and the channel-bindings hash over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Crypto/CryptoX509_openssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    // An empty vector may give a non-null data pointer, so empty input is passed as an explicit
    // null with length zero.
    RdpBuffer der(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    std::vector<unsigned char> endPoint;
    const bool hashed = RDP::Crypto::X509::ServerEndPointHash(der, static_cast<unsigned>(size), endPoint);
    // endPoint starts empty, so a failed hash must leave it empty and a successful one must fill
    // it.
    if (hashed != !endPoint.empty()) __builtin_trap();
    std::unique_ptr<RDP::Crypto::X509> cert(RDP::Crypto::X509::Decode(der, static_cast<unsigned>(size)));
    if (!cert) return 0;
    RdpReader key;
    int n = cert->GetPublicKeyAsDER(key);
    if (n > 0) {
        // The volatile read of the last byte lets a sanitizer catch a length beyond the buffer.
        volatile uint8_t sink = key.p[n - 1];
        (void)sink;
        RDP::Crypto::X509::ReleasePublicKey(key);
    }
    return 0;
}
