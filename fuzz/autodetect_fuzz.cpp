// Network auto-detect requests, fed one after another from the input as a server would send them;
// replies go to a connection without a transport.
#include <cstddef>
#include <cstdint>

#include "Session/CNetCharMonitor.h"
#include "Session/CRdpConnecter.h"

namespace {
uint64_t g_clock = 0;
uint64_t Clock() { return g_clock += 7; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RDP::CRdpConnecter connecter;
    RDP::CNetCharMonitor monitor(&connecter, Clock);
    RdpReader in(data, size);
    while (!in.empty()) {
        const size_t before = in.remaining();
        if (monitor.ProcessNetAutodetectRequest(in) != 1) __builtin_trap();
        if (in.remaining() >= before) __builtin_trap();  // every request moves the cursor on
        monitor.AddReceivedBytes(static_cast<unsigned>(before));
    }
    return 0;
}
