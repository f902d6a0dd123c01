// The multitouch input channel both ways: server messages into its OnData, and platform touch
// events through the contact table into touch event PDUs. The input is a sequence of records
// {kind (1 byte), length (2 bytes LE), that many bytes}: an even kind is one message from the server,
// an odd kind one touch event whose contacts are 11-byte groups {state, id, x (4), y (4), extras}.
// Every PDU the channel sends must fit one channel chunk. The ready PDU starts the touch manager's
// thread, so this target also runs under TSan.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/TouchInput/CRdpVirtualInputDVChannel.h"
#include "VChannel/TouchInput/CTouchContactTable.h"
#include "fuzz/virtual_input_fuzz.h"

namespace {

// Takes what the channel sends; every PDU must be one whole chunk.
class LoopbackLayer : public RDP::VChannel::CDynamicVChannel {
public:
    using CDynamicVChannel::CDynamicVChannel;
    ~LoopbackLayer() override { EmptyChannelsArray(); }
    int Send(const RdpReader* data, unsigned length) override {
        if (!data || !data->has(length) || length > 1600) __builtin_trap();
        return 1;
    }
};

int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzVirtualInput platform;
    RDP::CRdpConnecter connecter;
    AllowVirtualInput(connecter, platform);
    LoopbackLayer* layer = new LoopbackLayer(&connecter);
    connecter.setDynamicChannel(layer);

    RDP::VChannel::CRdpVirtualInputDVChannel channel(&connecter, 300);
    channel.setPlatformManager(platform);
    int64_t now = 1000;
    channel.setClock([&now] { return now; });
    RDP::CTouchContactTable table(255, [&now] { return now; });

    RdpReader in(data, size);
    for (int records = 0; records < 32 && in.has(3); ++records) {
        const uint8_t kind = in.in_uint8();
        const unsigned length = in.in_uint16_le();
        if (!in.has(length)) break;
        RdpReader record(in.p, length);
        in.in_skip(length);
        now += kind * 997;
        if (kind % 2 == 0) {
            if (!channel.OnData(&record, length)) break;
            continue;
        }
        std::vector<RDP::RdpTouchContact> contacts;
        while (record.has(11)) {
            RDP::RdpTouchContact c;
            c.state = record.p[0] % 4;
            c.contactId = record.p[1];
            c.x = Le32(record.p + 2);
            c.y = Le32(record.p + 6);
            const uint8_t extras = record.p[10];
            c.left = static_cast<int16_t>(extras & 1 ? static_cast<uint16_t>(c.x) : 0);
            c.bottom = static_cast<int16_t>(extras & 2 ? static_cast<uint16_t>(c.y) : 0);
            c.orientation = extras & 4 ? static_cast<uint32_t>(c.x) : 0;
            c.pressure = extras & 8 ? static_cast<uint32_t>(c.y) : 0;
            contacts.push_back(c);
            record.in_skip(11);
        }
        RDP::RdpTouchEvent e{static_cast<uint16_t>(contacts.size()), contacts.data()};
        table.OnTouchEvent(e, &channel);
        if (kind & 2) table.OnTick(&channel);
    }
    channel.OnClosed();
    return 0;
}
