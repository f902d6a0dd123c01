// Primary drawing orders: the input is two updates of primary orders (split at the position named by
// its first two bytes), decoded one order after the other through one history, so that values carried
// from order to order and from update to update are exercised.
#include <cstddef>
#include <cstdint>

#include "Graphics/CRdpPrimaryOrderDecoder.h"
#include "order_fuzz_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orderfuzz::CheckingOrderHandler handler;
    RDP::CRdpPrimaryOrderDecoder decoder(handler);
    orderfuzz::TwoUpdates(data, size, [&](RdpBuffer& update) {
        while (!update.empty()) {
            // Every control byte is taken as a primary order's.
            const uint8_t control = static_cast<uint8_t>((update.in_uint8() | 0x01) & ~0x02);
            const size_t before = update.remaining();
            if (decoder.ProcessPrimaryOrder(control, update) != RDP::OrderResult::Ok) break;
            if (update.remaining() > before) __builtin_trap();
        }
    });
    return 0;
}
