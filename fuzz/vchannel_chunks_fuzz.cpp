// Static virtual channel chunks into the channel manager's reassembly. The input is a sequence of
// records {channel selector (1 byte), length (2 bytes LE), that many bytes}; each record is one
// Send Data Indication's payload for one of two channels (or an unknown id).
#include <cstddef>
#include <cstdint>

#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/CVChannel.h"

namespace {

class SinkChannel : public RDP::CVChannel {
public:
    SinkChannel(RDP::CRdpConnecter* c, const char* name, uint32_t options) : CVChannel(c) {
        setChannelDef(name, options);
    }
    int OnData(RdpReader* data, unsigned length) override {
        volatile uint8_t sink = 0;
        for (unsigned i = 0; i < length; ++i) sink ^= data->p[i];
        (void)sink;
        return 1;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDP::CRdpConnecter connecter;
    SinkChannel a(&connecter, "rdpdr", 0x00400000);
    SinkChannel b(&connecter, "cliprdr", 0x40A00000);
    connecter.RegisterStaticChannel(a);
    connecter.RegisterStaticChannel(b);
    connecter.getIOChannel()->setChannelId(1003);
    a.setChannelId(1004);
    b.setChannelId(1005);
    connecter.setErrorInfo(0);
    // Channel compression announced: "rdpdr" (compress always) takes compressed chunks, "cliprdr"
    // (compress with the connection, which is uncompressed) refuses them.
    RDP::ClientCapabilities* caps = connecter.getClientCapabilities();
    caps->present[RDP::ClientCapabilities::VirtualChannel] = true;
    caps->virtualChannel.flags = 1;
    // A budget that runs out soon, and does not wait for loops there are none of.
    connecter.getChannelManager()->setBudget(1 << 20, 0);
    static const unsigned short kIds[4] = {1004, 1005, 1004, 1010};

    RdpReader in(data, size);
    for (int records = 0; records < 64 && in.has(3); ++records) {
        const unsigned short id = kIds[in.in_uint8() & 3];
        const unsigned length = in.in_uint16_le();
        if (!in.has(length)) break;
        RdpReader payload(in.p, length);
        in.in_skip(length);
        if (!connecter.getChannelManager()->ProcessChannelData(id, &payload, length)) {
            if (connecter.getErrorInfo() == 0) __builtin_trap();  // a failure always says why
            break;
        }
    }
    connecter.getChannelManager()->DeallocBuffers();
    // Every byte taken for a message came back with it.
    if (connecter.getChannelManager()->getBudget().getInUse() != 0) __builtin_trap();
    return 0;
}
