// Fuzzes the incoming side of standard security: slow-path security headers and fast-path
// signatures on a keyed manager. The first byte picks the path and the checksum form; the cursor
// never leaves the PDU and a failure is always recorded.
#include "Session/CSecurityManager.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

// A 512-bit proprietary certificate over a fixed odd modulus.
std::vector<unsigned char> Certificate() {
    std::vector<unsigned char> c = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 6, 0, 92, 0, 'R', 'S', 'A', '1', 72, 0, 0, 0,
                                    0, 2, 0, 0, 63, 0, 0, 0, 1, 0, 1, 0};
    for (int i = 0; i < 64; ++i) c.push_back(static_cast<unsigned char>(i == 63 ? 0xC5 : 0x11 + i));
    c.insert(c.end(), 8, 0);
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    unsigned failures = 0;
    RDP::CSecurityManager manager;
    manager.setErrorSink([&failures](unsigned, const char*) { ++failures; });
    manager.setRandomSource([](unsigned char* out, unsigned n) {
        std::memset(out, 0x24, n);
        return true;
    });
    std::vector<unsigned char> cert = Certificate();
    unsigned char serverRandom[32];
    std::memset(serverRandom, 0x81, sizeof serverRandom);
    const unsigned methods[3] = {1, 2, 8};
    Require(manager.SetServerSecurityData((mode & 0x10) ? 0 : 2, methods[(mode >> 2) % 3],
                                          RdpBuffer(serverRandom, sizeof serverRandom),
                                          RdpBuffer(cert.data(), cert.size())));

    std::vector<unsigned char> pdu(data + 1, data + size);
    RdpBuffer b(pdu.data(), pdu.size());
    const bool failed = (mode & 1) ? manager.DecryptFastPath(&b, static_cast<unsigned>(pdu.size()), (mode & 2) != 0) == 0
                                   : manager.DecryptData(&b) == RDP::CSecurityManager::Kind::Failed;
    Require(b.p >= pdu.data() && b.p <= pdu.data() + pdu.size() && b.end == pdu.data() + pdu.size());
    Require(failed == (failures > 0));
    return 0;
}
