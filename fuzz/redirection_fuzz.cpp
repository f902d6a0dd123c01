// The Server Redirection packet, read and applied to a connection's settings.
#include <cstddef>
#include <cstdint>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDP::CRdpConnecter connecter;
    connecter.setErrorInfo(0);
    RdpReader in(data, size);
    RDP::CRdpIOChannel::ProcessRedirectionData(&connecter, &in, static_cast<unsigned>(size));
    return 0;
}
