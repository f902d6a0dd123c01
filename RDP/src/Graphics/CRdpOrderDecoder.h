#pragma once
// CRdpOrderDecoder: walks the drawing orders of one Orders update (slow path or fast path) and sends
// each to its decoder by the class its control byte names: primary orders to the primary decoder
// (whose history carries over from update to update), secondary orders, framed by their own length,
// and alternate secondary orders to the secondary decoder. Each decoded order goes to the handler
// before the next one is read. An order of a kind the client did not announce ends the update as
// Unsupported before its decoder reads or allocates anything.
//
// Threads: the graphics thread only (or whoever owns the decoder); no locks.
#include <cstdint>

#include "Graphics/CRdpPrimaryOrderDecoder.h"
#include "Graphics/CRdpSecondaryOrderDecoder.h"
#include "Graphics/IRdpOrderHandler.h"
#include "Graphics/OrderResult.h"
#include "Graphics/OrderSupport.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpOrderDecoder {
public:
    // The handler is borrowed and must outlive the decoder.
    explicit CRdpOrderDecoder(IRdpOrderHandler& handler);

    // Decodes `count` orders from the next `length` bytes of `data` and moves `data` past those bytes.
    // Ok when all were handled (count 0 reads nothing); otherwise the result of the first order that
    // was not, and the orders after it are not looked at (the ones before it have been handled).
    // Unsupported: ErrorInfo::UnsupportedOrder; Failed: ErrorInfo::ProcessingFailed (OrderResult::ErrorInfo).
    // Stopped: the handler draws nothing more of this update; the orders after it are not read.
    OrderResult::xcode_enum ProcessUpdateOrders(unsigned count, RdpReader& data, unsigned length);
    // What the last update that was not Ok failed on, naming the order class and field (static
    // text); null after an Ok update.
    const char* getFailureReason() const { return failure_; }

    // Resets the primary order history (on every new connection and when the server deactivates the
    // session). A streamed bitmap in progress is kept.
    void ClearOrdersHistory() { primary_.ClearOrdersHistory(); }
    void setColorDepth(unsigned bitsPerPixel) { secondary_.setColorDepth(bitsPerPixel); }
    // The kinds announced and the cache sizes that go with them; OrderSupport::All() until set.
    void setOrderSupport(const OrderSupport& support);
    const OrderSupport& getOrderSupport() const { return support_; }

    CRdpPrimaryOrderDecoder& getPrimaryDecoder() { return primary_; }
    CRdpSecondaryOrderDecoder& getSecondaryDecoder() { return secondary_; }

private:
    OrderResult::xcode_enum ProcessSecondaryOrder(RdpReader& orders);
    OrderResult::xcode_enum Fail(OrderResult::xcode_enum result, const char* reason) {
        failure_ = reason;
        return result;
    }

    IRdpOrderHandler& handler_;
    CRdpPrimaryOrderDecoder primary_;
    CRdpSecondaryOrderDecoder secondary_;
    OrderSupport support_;
    const char* failure_ = nullptr;
};

}  // namespace RDP
