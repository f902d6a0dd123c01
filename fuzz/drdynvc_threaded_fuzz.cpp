// "drdynvc" PDUs into the dynamic-channel multiplexer. The input is a sequence of records
// {length (2 bytes LE), that many bytes}, each one complete PDU; the first PDU the layer refuses ends
// the run, as it ends a connection. Creates of "testdvc" open a plain channel, creates of the input
// channel the multitouch channel, so reassembly and the input protocol are both reached. The input
// channel's ready PDU starts the touch manager's thread, so this target also runs under TSan.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Session/CRdpConnecter.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "fuzz/virtual_input_fuzz.h"

namespace {

class SinkChannel : public RDP::CDVChannel {
public:
    using CDVChannel::CDVChannel;
    int OnData(RdpReader* data, unsigned length) override {
        volatile uint8_t sink = 0;
        for (unsigned i = 0; i < length; ++i) sink ^= data->p[i];
        (void)sink;
        return 1;
    }
};

class SilentLayer : public RDP::VChannel::CDynamicVChannel {
public:
    using CDynamicVChannel::CDynamicVChannel;
    ~SilentLayer() override { EmptyChannelsArray(); }
    int Send(const RdpReader* data, unsigned length) override { return data && data->has(length) ? 1 : 0; }

protected:
    std::unique_ptr<RDP::CDVChannel> NewChannel(const std::string& name, unsigned id) override {
        if (name == "testdvc") return std::unique_ptr<RDP::CDVChannel>(new SinkChannel(pRdp(), id));
        return CDynamicVChannel::NewChannel(name, id);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzVirtualInput platform;
    RDP::CRdpConnecter connecter;
    AllowVirtualInput(connecter, platform);
    SilentLayer* layer = new SilentLayer(&connecter);
    connecter.setDynamicChannel(layer);

    RdpReader in(data, size);
    for (int records = 0; records < 64 && in.has(2); ++records) {
        const unsigned length = in.in_uint16_le();
        if (!in.has(length)) break;
        RdpReader pdu(in.p, length);
        in.in_skip(length);
        if (!layer->OnData(&pdu, length)) break;
    }
    return 0;
}
