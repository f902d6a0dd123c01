// Fast-path output into the I/O channel: update framing, decompression and fragment reassembly. The
// first byte picks the announced maximum request size (which sizes the fragment ring); the rest is a
// sequence of records {length (2 bytes LE), that many bytes}, each the updates of one fast-path PDU.
#include <cstddef>
#include <cstdint>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/Settings/CRdpSessionSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const unsigned kRequestSizes[4] = {0, 0x4000, 0x3F000, 1};
    RdpReader in(data, size);
    if (!in.has(1)) return 0;
    RDP::CRdpConnecter connecter;
    connecter.setErrorInfo(0);
    // offered, so that compressed updates reach the decompressor
    connecter.getRdpSettings().getRdpAdvancedSettings().setCompression(1);
    connecter.getRdpSessionSettings()->setFastUpdateMaxRequestSize(kRequestSizes[in.in_uint8() & 3]);
    RDP::CRdpIOChannel* io = connecter.getIOChannel();
    while (in.has(2)) {
        const unsigned length = in.in_uint16_le();
        if (!in.has(length)) break;
        RdpReader pdu(in.p, length);
        in.in_skip(length);
        if (!io->ProcessFastPathDataPdu(pdu)) break;
    }
    io->DeallocBuffers();
    return 0;
}
