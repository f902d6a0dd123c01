/*
 * Walks a counted run of drawing orders inside a byte range cut from the update, and picks a
 * decoder for each from two bits of its control byte. Secondary orders carry their own length and
 * are cut out again, while primary and alternate secondary orders are read straight from the
 * shared cursor, so their decoders must stop exactly at the next order. That is why the first
 * failure ends the update. Each failure leaves a static text in failure_ for the caller to fetch
 * afterwards.
 */
#include "Graphics/CRdpOrderDecoder.h"

#include "PAL/RdpTrace.h"

namespace RDP {

namespace {
// The range tests against these limits run before support_ is asked about a type, so the support
// queries see only types in range.
const uint8_t kMaxSecondaryOrderType = 8;
const uint8_t kNoSecondaryOrderType = 6;  // a gap in the numbering
const uint8_t kMaxAltSecOrderType = 13;
}  // namespace

CRdpOrderDecoder::CRdpOrderDecoder(IRdpOrderHandler& handler)
    : handler_(handler), primary_(handler), secondary_(handler) {
    setOrderSupport(OrderSupport::All());
}

// The announced kinds are held here and in both decoders. Change them through this method, or the
// checks made here and in the decoders drift apart.
void CRdpOrderDecoder::setOrderSupport(const OrderSupport& support) {
    support_ = support;
    primary_.setAnnouncedTypes(support.primary);
    secondary_.setLimits(support);
}

OrderResult::xcode_enum CRdpOrderDecoder::ProcessUpdateOrders(unsigned count, RdpReader& data, unsigned length) {
    failure_ = nullptr;
    if (count == 0) return OrderResult::Ok;
    RdpReader orders;
    // The sub-reader bounds every order to `length` bytes, and `data` moves past them whatever the
    // orders inside turn out to hold.
    if (!data.in_sub(orders, length)) {
        RdpTrace::print(1, "Orders update: %u bytes announced, %zu there", length, data.remaining());
        return Fail(OrderResult::Failed, "Orders update: length");
    }
    for (unsigned i = 0; i < count; ++i) {
        if (!orders.need(1)) {
            RdpTrace::print(1, "Orders update: order %u of %u missing", i, count);
            return Fail(OrderResult::Failed, "Orders update: numberOrders past the orders there");
        }
        const uint8_t controlFlags = orders.in_uint8();
        OrderResult::xcode_enum result;
        const char* failure;
        const bool standard = (controlFlags & OrderControlFlags::Standard) != 0;
        const bool secondary = (controlFlags & OrderControlFlags::Secondary) != 0;
        if (standard && secondary) {
            result = ProcessSecondaryOrder(orders);
            failure = failure_ ? failure_ : "secondary order: body";
        } else if (standard) {
            // A primary order has no length field. The next order starts where the field reads
            // stopped, so a wrong field size would shift all that follows.
            result = primary_.ProcessPrimaryOrder(controlFlags, orders);
            failure = primary_.getFailureReason();
        } else if (secondary) {
            // The two class bits are shifted out and the upper six are the type: 0x36 gives 13,
            // the highest one accepted.
            const uint8_t type = controlFlags >> 2;
            if (type > kMaxAltSecOrderType) {
                RdpTrace::print(1, "Orders update: alternate secondary orderType %u", type);
                return Fail(OrderResult::Failed, "alternate secondary order: unknown orderType");
            }
            if (!support_.hasAltSec(type)) {
                RdpTrace::print(1, "Orders update: alternate secondary orderType %u was not announced", type);
                return Fail(OrderResult::Unsupported, "alternate secondary order: orderType not announced");
            }
            result = secondary_.ProcessAltSecOrder(type, orders);
            failure = "alternate secondary order: body";
        } else {
            RdpTrace::print(1, "Orders update: controlFlags 0x%02X name no order class", controlFlags);
            return Fail(OrderResult::Failed, "Orders update: controlFlags name no order class");
        }
        // A handler that stopped drawing may have refused the order because of that.
        if (handler_.isDrawingStopped()) {
            RdpTrace::print(1, "Orders update: drawing stopped at order %u of %u", i, count);
            return Fail(OrderResult::Stopped, "Orders update: drawing stopped");
        }
        // Tested after the stop check, so an order that fails because drawing stopped is reported
        // as Stopped and not under its own result.
        if (result != OrderResult::Ok) {
            RdpTrace::print(1, "Orders update: order %u of %u (controlFlags 0x%02X): %s", i, count, controlFlags,
                            OrderResult::Name(result));
            return Fail(result, failure ? failure : "Orders update: order");
        }
    }
    // The count decides the end: bytes left in `orders` after the last counted order are ignored.
    return OrderResult::Ok;
}

OrderResult::xcode_enum CRdpOrderDecoder::ProcessSecondaryOrder(RdpReader& orders) {
    // If this is still null after a bad result, the secondary decoder refused the body, and the
    // caller supplies a general text.
    failure_ = nullptr;
    // Two bytes of length, two of flags and one of type; the control byte that completes the
    // 6-byte header was already taken.
    if (!orders.need(5)) return Fail(OrderResult::Failed, "secondary order: header");
    const uint16_t orderLength = orders.in_uint16_le();
    const uint16_t extraFlags = orders.in_uint16_le();
    const uint8_t orderType = orders.in_uint8();
    // The body is orderLength + 7 bytes after the 6-byte header, the sum taken as signed 16-bit: a
    // sum of 0x8000 or more is negative and fails.
    const int16_t bodyLength = static_cast<int16_t>(static_cast<uint16_t>(orderLength + 7));
    // For example, orderLength 0xFFFA (-6) gives a 1-byte body, 0xFFF9 gives 0 and fails, and
    // 0x7FF8 gives 32767, the longest that passes.
    RdpReader body;
    if (bodyLength <= 0 || !orders.in_sub(body, static_cast<size_t>(bodyLength))) {
        RdpTrace::print(1, "Secondary order: orderLength %d does not fit the update", static_cast<int16_t>(orderLength));
        return Fail(OrderResult::Failed, "secondary order: orderLength");
    }
    if (orderType > kMaxSecondaryOrderType || orderType == kNoSecondaryOrderType) {
        RdpTrace::print(1, "Secondary order: orderType %u", orderType);
        return Fail(OrderResult::Failed, "secondary order: unknown orderType");
    }
    if (!support_.hasSecondary(orderType)) {
        RdpTrace::print(1, "Secondary order: orderType %u was not announced", orderType);
        return Fail(OrderResult::Unsupported, "secondary order: orderType not announced");
    }
    // The cursor is already past the body, however much of it the order's reader takes.
    return secondary_.ProcessSecondaryOrder(orderType, extraFlags, body);
}

}  // namespace RDP
