// Certificate decoding and public-key export over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Crypto/CryptoX509_openssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    RdpBuffer der(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    std::unique_ptr<RDP::Crypto::X509> cert(RDP::Crypto::X509::Decode(der, static_cast<unsigned>(size)));
    if (!cert) return 0;
    RdpBuffer key;
    int n = cert->GetPublicKeyAsDER(key);
    if (n > 0) {
        volatile uint8_t sink = key.p[n - 1];
        (void)sink;
        RDP::Crypto::X509::ReleasePublicKey(key);
    }
    return 0;
}
