#include "Graphics/CRdpOrderDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Graphics/RecordingOrderHandler.h"
#include "PublishedVectors.h"

using namespace RDP;
using RDPTest::RecordingOrderHandler;

namespace {

class OrderUpdates : public ::testing::Test {
protected:
    // One Orders update: `count` orders in the bytes of `hex`; `left` is what `data` has after it.
    OrderResult::xcode_enum Update(unsigned count, const std::string& hex, size_t* left = nullptr) {
        bytes = PublishedVectors::Hex(hex);
        RdpReader data(bytes.data(), bytes.size());
        OrderResult::xcode_enum result = decoder.ProcessUpdateOrders(count, data, static_cast<unsigned>(bytes.size()));
        if (left) *left = data.remaining();
        return result;
    }

    std::vector<uint8_t> bytes;
    RecordingOrderHandler handler;
    CRdpOrderDecoder decoder{handler};
};

TEST_F(OrderUpdates, OrdersOfAllThreeClassesInOneUpdate) {
    // A DstBlt, a frame marker, a colour table, then a DstBlt relying on the first one's history.
    EXPECT_EQ(OrderResult::Ok, Update(4, "09 00 1f 01 00 02 00 03 00 04 00 55"
                                         "36 00 00 00 00"
                                         "03 00 00 00 00 01 02 01 00 0a 0b 0c 00"
                                         "01 10 66"));
    ASSERT_EQ(4u, handler.calls.size());
    EXPECT_EQ("DstBlt - (1,2,3,4) rop=0x55", handler.calls[0]);
    EXPECT_EQ("FrameMarker 0", handler.calls[1]);
    EXPECT_EQ("CacheColorTable index=2 colors=1 first=0a0b0c00 last=0a0b0c00", handler.calls[2]);
    EXPECT_EQ("DstBlt - (1,2,3,4) rop=0x66", handler.calls[3]);
}

TEST_F(OrderUpdates, TheHistoryCarriesOverFromUpdateToUpdateUntilCleared) {
    ASSERT_EQ(OrderResult::Ok, Update(1, "0d 00 01 0f 0a 00 14 00 1e 00 28 00 07 00"));
    ASSERT_EQ(OrderResult::Ok, Update(1, "25 02 09 00"));
    EXPECT_EQ("DstBlt b=(10,20,30,40) (7,9,0,0) rop=0x00", handler.calls.back());
    decoder.ClearOrdersHistory();
    ASSERT_EQ(OrderResult::Ok, Update(1, "25 00 00"));
    EXPECT_EQ("PatBlt b=(0,0,0,0) (0,0,0,0) rop=0x00 back=000000 fore=000000 brush=(0,0,0x00,0x00,00000000000000)",
              handler.calls.back());
}

TEST_F(OrderUpdates, CountAndLengthFrameTheUpdate) {
    size_t left = 0;
    // No orders: nothing is read, whatever the length says.
    RdpReader empty;
    EXPECT_EQ(OrderResult::Ok, decoder.ProcessUpdateOrders(0, empty, 100));
    // The update's bytes are taken whole; bytes after the last order are not looked at.
    EXPECT_EQ(OrderResult::Ok, Update(1, "09 00 00 ff ff", &left));
    EXPECT_EQ(0u, left);
    // More orders announced than there are.
    EXPECT_EQ(OrderResult::Failed, Update(2, "09 00 00"));
    // A length beyond the data.
    RdpReader data(bytes.data(), bytes.size());
    EXPECT_EQ(OrderResult::Failed, decoder.ProcessUpdateOrders(1, data, static_cast<unsigned>(bytes.size() + 1)));
    // An order running past the update's length, though the bytes are there behind it.
    bytes = PublishedVectors::Hex("09 00 01 05 00");
    data = RdpReader(bytes.data(), bytes.size());
    EXPECT_EQ(OrderResult::Failed, decoder.ProcessUpdateOrders(1, data, 4));
}

TEST_F(OrderUpdates, ControlBytesWithoutAnOrderClassFail) {
    for (const char* hex : {"00", "04", "08 00 00", "fc"}) EXPECT_EQ(OrderResult::Failed, Update(1, hex)) << hex;
    // Alternate secondary types above 13 fail; the ones this client refuses are Unsupported.
    EXPECT_EQ(OrderResult::Failed, Update(1, "3a 00 00 00 00"));
    for (const char* hex : {"16", "1a", "1e", "26", "2a", "2e", "32"}) EXPECT_EQ(OrderResult::Unsupported, Update(1, hex)) << hex;
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(OrderUpdates, SecondaryOrderFraming) {
    struct Case {
        const char* hex;
        OrderResult::xcode_enum result;
    } cases[] = {
        {"03 f9 ff 00 00 01", OrderResult::Failed},     // orderLength -7: an empty body
        {"03 f9 7f 00 00 01 00", OrderResult::Failed},  // 0x7ff9 + 7 is negative in 16 bits
        {"03 00 00 00 00 01 00 00 00", OrderResult::Failed},  // a body longer than the update
        {"03 00 00 00 00 06 00 00 00 00 00 00 00", OrderResult::Failed},  // type 6 has no decoder
        {"03 00 00 00 00 09 00 00 00 00 00 00 00", OrderResult::Failed},  // above 8
        {"03 00 00", OrderResult::Failed},              // a header cut short
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, Update(1, c.hex)) << c.hex;
    // The cursor moves past the body however much of it the reader took: a colour table of one
    // entry in a body four bytes longer, then a DstBlt.
    EXPECT_EQ(OrderResult::Ok, Update(2, "03 04 00 00 00 01 02 01 00 0a 0b 0c 00 ee ee ee ee"
                                         "09 00 10 77"));
    EXPECT_EQ("DstBlt - (0,0,0,0) rop=0x77", handler.calls.back());
}

TEST_F(OrderUpdates, AnUnsupportedOrderStopsTheUpdateAfterTheOrdersBeforeIt) {
    // Two DstBlts, the published FastGlyph, and a DstBlt that is never reached.
    std::string fastGlyph;
    for (uint8_t b : PublishedVectors::HexBlock("ms-rdpegdi.md", "] 4.1.15 FastGlyph")) {
        char text[4];
        snprintf(text, sizeof(text), "%02x ", b);
        fastGlyph += text;
    }
    EXPECT_EQ(OrderResult::Unsupported, Update(4, "09 00 10 01 01 10 02 " + fastGlyph + "09 00 10 03"));
    ASSERT_EQ(2u, handler.calls.size());
    EXPECT_EQ("DstBlt - (0,0,0,0) rop=0x02", handler.calls[1]);
    EXPECT_EQ(0x20005u, OrderResult::ErrorInfo(OrderResult::Unsupported));
    EXPECT_EQ(0x10004u, OrderResult::ErrorInfo(OrderResult::Failed));
    EXPECT_EQ(0u, OrderResult::ErrorInfo(OrderResult::Ok));
}

}  // namespace
