// Orders updates with secondary and alternate secondary orders (and primary ones between them): the
// input is two updates (split at the position named by its first two bytes) decoded by one order
// decoder, so that a streamed bitmap can be assembled across updates.
#include <cstddef>
#include <cstdint>

#include "Graphics/CRdpOrderDecoder.h"
#include "order_fuzz_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orderfuzz::CheckingOrderHandler handler;
    RDP::CRdpOrderDecoder decoder(handler);
    orderfuzz::TwoUpdates(data, size, [&](RdpBuffer& update) {
        const unsigned length = static_cast<unsigned>(update.remaining());
        decoder.ProcessUpdateOrders(1000, update, length);
    });
    return 0;
}
