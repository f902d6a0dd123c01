// Share control and share data PDUs into the I/O channel, as the channel manager hands them over:
// the whole input is the payload of one Send Data Indication on the I/O channel.
#include <cstddef>
#include <cstdint>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDP::CRdpConnecter connecter;
    connecter.setErrorInfo(0);
    RDP::CRdpIOChannel* io = connecter.getIOChannel();
    io->setChannelId(1003);
    RdpReader in(data, size);
    io->OnData(&in, static_cast<unsigned>(size));
    io->DeallocBuffers();
    return 0;
}
