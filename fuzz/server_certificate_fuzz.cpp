// Fuzzes the standard-security server certificate reader (proprietary and X.509 chains): an accepted
// key lies within its bounds, and a manager given the certificate either refuses it or produces an
// encrypted client random of the key's size.
#include "Session/Security/CSecurityManager.h"
#include "Session/Security/ServerCertificate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    RdpBuffer in(bytes.data(), bytes.size());
    RDP::RSAParams key;
    const bool parsed = RDP::ServerCertificate::Parse(in, key);
    if (parsed) {
        Require(key.modulus.size() >= RDP::ServerCertificate::kMinModulusBytes &&
                key.modulus.size() <= RDP::ServerCertificate::kMaxModulusBytes);
        Require(!key.exponent.empty() && key.exponent.size() <= RDP::ServerCertificate::kMaxExponentBytes);
    }

    RDP::CSecurityManager manager;
    manager.setRandomSource([](unsigned char* out, unsigned n) {
        std::memset(out, 0x42, n);
        return true;
    });
    unsigned char serverRandom[32] = {7};
    const bool keyed = manager.SetServerSecurityData(2, 2, RdpBuffer(serverRandom, sizeof serverRandom), in);
    Require(keyed == parsed);
    std::vector<unsigned char> encrypted;
    Require(manager.getEncryptedClientRandom(encrypted) == keyed);
    if (keyed) Require(encrypted.size() == key.modulus.size() + 8);
    return 0;
}
