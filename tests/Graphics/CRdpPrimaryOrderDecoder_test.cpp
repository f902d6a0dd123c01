#include "Graphics/CRdpPrimaryOrderDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Graphics/RecordingOrderHandler.h"
#include "PublishedVectors.h"

using namespace RDP;
using RDPTest::Cat;
using RDPTest::kGdi;
using RDPTest::RecordingOrderHandler;

namespace {

class PrimaryOrders : public ::testing::Test {
protected:
    // Decodes the primary orders in `bytes` one after the other until the bytes run out or one does
    // not succeed; returns the last result. `used` is how many bytes the orders took.
    OrderResult::xcode_enum Run(const std::vector<uint8_t>& bytes, size_t* used = nullptr) {
        RdpReader cursor(bytes.data(), bytes.size());
        OrderResult::xcode_enum result = OrderResult::Failed;
        while (!cursor.empty()) {
            result = decoder.ProcessPrimaryOrder(cursor.in_uint8(), cursor);
            if (result != OrderResult::Ok) break;
        }
        if (used) *used = bytes.size() - cursor.remaining();
        return result;
    }
    OrderResult::xcode_enum Run(const char* hex, size_t* used = nullptr) {
        return Run(PublishedVectors::Hex(hex), used);
    }
    std::string Last() const { return handler.calls.empty() ? "" : handler.calls.back(); }
    // Decodes the one order of `hex` from a fresh history; its line, or "" when it did not decode to
    // exactly its bytes.
    std::string OneFresh(const char* hex) {
        CRdpPrimaryOrderDecoder fresh(handler);
        std::vector<uint8_t> bytes = PublishedVectors::Hex(hex);
        RdpReader cursor(bytes.data(), bytes.size());
        handler.calls.clear();
        if (fresh.ProcessPrimaryOrder(cursor.in_uint8(), cursor) != OrderResult::Ok || !cursor.empty()) return "";
        return Last();
    }

    RecordingOrderHandler handler;
    CRdpPrimaryOrderDecoder decoder{handler};
};

// The published primary orders, each decoded from a fresh history after the priming orders that give
// the earlier values its deltas refer to. Where the published annotation's arithmetic disagrees with
// its own bytes (the DrawNineGrid bounds), the expectation follows the bytes.
struct PublishedCase {
    const char* heading;
    const char* priming;  // hex of orders decoded first
    const char* appended; // hex added after the dump (where the dump stops short of its last field)
    size_t trailing;      // bytes of the dump after the order (where the dump runs on past it)
    const char* expected;
};

const PublishedCase kPublished[] = {
    {"] 4.1.1 DstBlt", "", "", 0, "DstBlt - (0,0,72,311) rop=0x00"},
    {"] 4.1.2 MultiDstBlt", "", "", 0, "MultiDstBlt - (274,301,160,12) rop=0x55 [(274,301,362,313),(370,301,434,313)]"},
    {"] 4.1.3 PatBlt", "", "", 0,
     "PatBlt - (26,451,13,13) rop=0xf0 back=ffff00 fore=5bef00 brush=(0,0,0x81,0x00,00000000000000)"},
    {"] 4.1.4 MultiPatBlt", "", "", 0,
     "MultiPatBlt - (228,183,526,453) rop=0x5a back=000000 fore=ffff00 brush=(174,178,0x00,0x00,00000000000000) "
     "[(228,183,754,210),(228,210,491,260),(541,210,754,260),(228,260,754,636)]"},
    // The field flags (0x3c) name width, height, red and green; the last byte is not the order's.
    {"] 4.1.5 OpaqueRect", "", "", 1, "OpaqueRect - (0,0,1024,768) color=730200"},
    {"] 4.1.6 MultiOpaqueRect", "", "", 0,
     "MultiOpaqueRect - (391,284,241,18) color=5cef00 "
     "[(391,284,632,285),(391,285,392,301),(631,285,632,301),(391,301,632,302)]"},
    // The dump ends one byte into nYSrc; the annotation gives its second byte.
    {"] 4.1.7 ScrBlt", "", "00", 0, "ScrBlt - (7,0,417,241) rop=0xcc src=(303,142)"},
    {"] 4.1.8 MultiScrBlt", "", "", 0,
     "MultiScrBlt - (813,334,16,16) rop=0xcc src=(813,261) "
     "[(813,349,829,350),(814,348,829,349),(815,347,829,348),(816,346,829,347),(817,345,829,346),"
     "(818,344,829,345),(819,343,829,344),(820,342,829,343),(821,341,829,342),(822,340,829,341),"
     "(823,339,829,340),(824,338,829,339),(825,337,829,338),(826,336,829,337),(827,335,829,336),"
     "(828,334,829,335)]"},
    {"] 4.1.9 MemBlt", "", "", 0, "MemBlt - cache=255 color=0 index=0 (2,262,0,21) rop=0x00 src=(0,21)"},
    // The dump runs on past the order, which is its first 22 bytes.
    {"] 4.1.10 Mem3Blt", "", "", 128 - 22,
     "Mem3Blt - cache=1 color=0 index=32767 (316,287,64,12) rop=0xb8 src=(0,0) back=000000 fore=ffff00 "
     "brush=(59,30,0x00,0x00,00000000000000)"},
    // LineTo deltas from bounds top 0xe7 and bottom 0xf3, start (0x33a,0x15e), end (0x33d,0x15b).
    {"] 4.1.11 LineTo", "0d 09 1e 00 0a e7 00 f3 00 3a 03 5e 01 3d 03 5b 01", "", 0,
     "LineTo b=(829,257,842,270) mode=0 (829,271)-(843,257) back=000000 rop2=0x00 style=0 width=0 pen=5bef00"},
    {"] 4.1.12 SaveBitmap", "", "", 0, "SaveBitmap - pos=17780 (121,0,112,16) op=0"},
    {"] 4.1.14.1 Example 1", "", "", 0,
     "FastIndex - cache=7 accel=3 inc=0 back=ffff00 fore=743b00 bk=(14,113,66,126) op=(0,0,0,0) at=(-32768,124) "
     "data=000001060204030805090606060607060802ff0012"},
    // In delta mode the glyph orders' rectangles and origin still take two bytes.
    {"] 4.1.13.1 Example 1", "", "", 0,
     "GlyphIndex - cache=0 accel=0 inc=0 opr=0 back=000000 fore=000000 bk=(0,0,618,0) op=(0,0,0,0) at=(0,0) "
     "data=380039073a063b073c063d0618041f06170214041b06190645051806"
     "1f061f0214024606ff1524"},
    {"] 4.1.13.2 Example 2", "", "", 0,
     "GlyphIndex - cache=0 accel=0 inc=0 opr=0 back=000000 fore=ffffff bk=(524,366,589,379) "
     "op=(521,366,758,379) at=(524,377) data=fe0400"},
    // Deltas from BkTop 0x159, BkRight 0x161, BkBottom 0x166 and y 0x164.
    {"] 4.1.14.2 Example 2", "09 13 e0 20 59 01 61 01 66 01 64 01", "", 0,
     "FastIndex - cache=0 accel=0 inc=0 back=000000 fore=000000 bk=(0,315,310,328) op=(0,0,0,0) at=(0,326) "
     "data=fe1c00"},
    // Deltas from bounds bottom 0x11e, srcRight 0x26, srcBottom 0x28; the dump stops one byte into
    // bitmapId. Bounds: left 0x0339, bottom 0x11e + 0x7d.
    {"] 4.1.21 DrawNineGrid", "0d 07 0c 08 1e 01 26 00 28 00", "00", 0,
     "NineGrid b=(825,134,846,411) src=(0,0,33,33) bitmap=13"},
    // Deltas from srcRight 2 and srcBottom 1; the top bound 0xfe7c is negative.
    {"] 4.1.22 MultiDrawNineGrid", "09 08 0c 02 00 01 00", "", 0,
     "MultiNineGrid b=(155,-388,0,0) src=(0,0,5,3) bitmap=164 [(155,0,160,26)]"},
};

TEST_F(PrimaryOrders, PublishedOrdersDecodeToTheirRecords) {
    for (const PublishedCase& c : kPublished) {
        SCOPED_TRACE(c.heading);
        CRdpPrimaryOrderDecoder fresh(handler);
        std::vector<uint8_t> dump = PublishedVectors::HexBlock(kGdi, c.heading);
        ASSERT_FALSE(dump.empty());
        std::vector<uint8_t> priming = PublishedVectors::Hex(c.priming);
        std::vector<uint8_t> all = Cat(Cat(priming, dump), PublishedVectors::Hex(c.appended));
        RdpReader cursor(all.data(), all.size());
        OrderResult::xcode_enum result = OrderResult::Ok;
        while (cursor.remaining() > c.trailing && result == OrderResult::Ok)
            result = fresh.ProcessPrimaryOrder(cursor.in_uint8(), cursor);
        EXPECT_EQ(OrderResult::Ok, result);
        EXPECT_EQ(c.trailing, cursor.remaining());
        EXPECT_EQ(c.expected, Last());
    }
}

TEST_F(PrimaryOrders, DumpsThatStopShortOfTheirLastFieldFail) {
    for (const char* heading : {"] 4.1.7 ScrBlt", "] 4.1.21 DrawNineGrid"}) {
        SCOPED_TRACE(heading);
        EXPECT_EQ(OrderResult::Failed, Run(PublishedVectors::HexBlock(kGdi, heading)));
        EXPECT_TRUE(handler.calls.empty());
    }
}

TEST_F(PrimaryOrders, EveryTruncationOfAPublishedOrderFailsWithoutDrawing) {
    for (const PublishedCase& c : kPublished) {
        SCOPED_TRACE(c.heading);
        std::vector<uint8_t> dump = PublishedVectors::HexBlock(kGdi, c.heading);
        dump.resize(dump.size() - c.trailing);
        std::vector<uint8_t> order = Cat(dump, PublishedVectors::Hex(c.appended));
        std::vector<uint8_t> priming = PublishedVectors::Hex(c.priming);
        for (size_t n = 1; n < order.size(); ++n) {
            CRdpPrimaryOrderDecoder fresh(handler);
            handler.calls.clear();
            std::vector<uint8_t> head = Cat(priming, std::vector<uint8_t>(order.begin(), order.begin() + n));
            // The truncated copy lies at the end of its own allocation, so a read past it is caught.
            std::vector<uint8_t> exact(head);
            RdpReader cursor(exact.data(), exact.size());
            OrderResult::xcode_enum result = OrderResult::Ok;
            size_t orders = 0;
            while (!cursor.empty() && result == OrderResult::Ok) {
                result = fresh.ProcessPrimaryOrder(cursor.in_uint8(), cursor);
                ++orders;
            }
            EXPECT_EQ(OrderResult::Failed, result) << n;
            EXPECT_EQ(orders - 1, handler.calls.size()) << n;
        }
    }
}

TEST_F(PrimaryOrders, RefusedTypesReadNothingPastTheirType) {
    for (unsigned type : {20u, 21u, 22u, 24u, 25u, 26u}) {
        std::vector<uint8_t> bytes = {0x09, static_cast<uint8_t>(type), 0xFF, 0xFF, 0xFF};
        size_t used = 0;
        EXPECT_EQ(OrderResult::Unsupported, Run(bytes, &used)) << type;
        EXPECT_EQ(2u, used) << type;
    }
    // The published FastGlyph, polygon, polyline and ellipse orders.
    for (const char* heading : {"] 4.1.15 FastGlyph", "] 4.1.16 PolygonSC",
                                "] 4.1.17 PolygonCB", "] 4.1.18 Polyline", "] 4.1.19 EllipseSC", "] 4.1.20 EllipseCB"}) {
        EXPECT_EQ(OrderResult::Unsupported, Run(PublishedVectors::HexBlock(kGdi, heading))) << heading;
    }
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(PrimaryOrders, TypesWithoutADecoderFail) {
    for (unsigned type : {3u, 4u, 5u, 6u, 12u, 23u, 28u, 255u}) {
        EXPECT_EQ(OrderResult::Failed, Run(std::vector<uint8_t>{0x09, static_cast<uint8_t>(type), 0x00})) << type;
    }
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(PrimaryOrders, TheFirstOrderWithoutATypeIsAPatBlt) {
    EXPECT_EQ(OrderResult::Ok, Run("01 00 00"));
    EXPECT_EQ("PatBlt - (0,0,0,0) rop=0x00 back=000000 fore=000000 brush=(0,0,0x00,0x00,00000000000000)", Last());
    // After a reset, again.
    ASSERT_EQ(OrderResult::Ok, Run("09 00 01 05 00"));
    decoder.ClearOrdersHistory();
    EXPECT_EQ(OrderResult::Ok, Run("01 01 00 07 00"));
    EXPECT_EQ("PatBlt - (7,0,0,0) rop=0x00 back=000000 fore=000000 brush=(0,0,0x00,0x00,00000000000000)", Last());
}

// How many field-flag bytes are read for each combination of the two zero bits.
TEST_F(PrimaryOrders, ZeroFieldByteBitsDropTheTopFlagBytes) {
    struct Case {
        const char* hex;
        const char* expected;
    } cases[] = {
        // one flag byte: bit 0 drops it, bit 1 alone is not looked at
        {"49 00", "DstBlt - (0,0,0,0) rop=0x00"},
        {"89 00 01 05 00", "DstBlt - (5,0,0,0) rop=0x00"},
        // two flag bytes (LineTo): bit 0 leaves the low one, bit 1 leaves none
        {"49 09 02 03 00", "LineTo - mode=0 (3,0)-(0,0) back=000000 rop2=0x00 style=0 width=0 pen=000000"},
        {"89 09", "LineTo - mode=0 (0,0)-(0,0) back=000000 rop2=0x00 style=0 width=0 pen=000000"},
        {"c9 09", "LineTo - mode=0 (0,0)-(0,0) back=000000 rop2=0x00 style=0 width=0 pen=000000"},
        {"09 09 00 01 07", "LineTo - mode=0 (0,0)-(0,0) back=000000 rop2=0x00 style=0 width=7 pen=000000"},
        // three flag bytes (Mem3Blt): bit 0 leaves two, bit 1 leaves one, both leave none
        {"49 0e 00 80 09 00", "Mem3Blt - cache=0 color=0 index=9 (0,0,0,0) rop=0x00 src=(0,0) back=000000 "
                              "fore=000000 brush=(0,0,0x00,0x00,00000000000000)"},
        {"89 0e 20 cc", "Mem3Blt - cache=0 color=0 index=0 (0,0,0,0) rop=0xcc src=(0,0) back=000000 fore=000000 "
                        "brush=(0,0,0x00,0x00,00000000000000)"},
        {"c9 0e", "Mem3Blt - cache=0 color=0 index=0 (0,0,0,0) rop=0x00 src=(0,0) back=000000 fore=000000 "
                  "brush=(0,0,0x00,0x00,00000000000000)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, OneFresh(c.hex)) << c.hex;
}

TEST_F(PrimaryOrders, AbsentFieldsKeepTheirValuesPerOrderType) {
    // A DstBlt at (10,20,30,40) rop 0x55, an OpaqueRect, then a DstBlt that sends only its width.
    ASSERT_EQ(OrderResult::Ok, Run("09 00 1f 0a 00 14 00 1e 00 28 00 55"
                                   "09 0a 0f 01 00 02 00 03 00 04 00"
                                   "09 00 04 63 00"));
    ASSERT_EQ(3u, handler.calls.size());
    EXPECT_EQ("OpaqueRect - (1,2,3,4) color=000000", handler.calls[1]);
    EXPECT_EQ("DstBlt - (10,20,99,40) rop=0x55", handler.calls[2]);
    // The type carries over to the next order without TS_TYPE_CHANGE, also across updates.
    EXPECT_EQ(OrderResult::Ok, Run("01 10 ff"));
    EXPECT_EQ("DstBlt - (10,20,99,40) rop=0xff", Last());
}

TEST_F(PrimaryOrders, DeltaCoordinatesWrapInSixteenBits) {
    ASSERT_EQ(OrderResult::Ok, Run("09 00 03 05 00 ff 7f"));
    EXPECT_EQ(OrderResult::Ok, Run("11 03 ff 01"));
    EXPECT_EQ("DstBlt - (4,-32768,0,0) rop=0x00", Last());
    EXPECT_EQ(OrderResult::Ok, Run("11 01 80"));
    EXPECT_EQ("DstBlt - (-124,-32768,0,0) rop=0x00", Last());
}

TEST_F(PrimaryOrders, BoundsApplyToTheOrderThatCarriesThem) {
    // Absolute left/top/right/bottom, then a plain order, then the stored bounds again, then deltas.
    ASSERT_EQ(OrderResult::Ok, Run("0d 00 00 0f 0a 00 14 00 1e 00 28 00"
                                   "01 00"
                                   "25 00"
                                   "05 00 f0 ff 01 02 fe"));
    ASSERT_EQ(4u, handler.calls.size());
    EXPECT_EQ("DstBlt b=(10,20,30,40) (0,0,0,0) rop=0x00", handler.calls[0]);
    EXPECT_EQ("DstBlt - (0,0,0,0) rop=0x00", handler.calls[1]);
    EXPECT_EQ("DstBlt b=(10,20,30,40) (0,0,0,0) rop=0x00", handler.calls[2]);
    EXPECT_EQ("DstBlt b=(9,21,32,38) (0,0,0,0) rop=0x00", handler.calls[3]);
}

TEST_F(PrimaryOrders, BoundsEncodings) {
    struct Case {
        const char* hex;
        const char* bounds;
    } cases[] = {
        {"0d 00 00 01 ff ff", "b=(-1,0,0,0)"},         // absolute values are signed 16-bit
        {"0d 00 00 10 ff", "b=(-1,0,0,0)"},            // a delta from a stored 0
        {"0d 00 00 11 05", "b=(5,0,0,0)"},             // both bits: the delta wins and takes one byte
        {"0d 00 00 88 7e", "b=(0,0,0,126)"},           // bottom: delta wins over absolute
        {"0d 00 00 00", "b=(0,0,0,0)"},                // nothing present
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string("DstBlt ") + c.bounds + " (0,0,0,0) rop=0x00", OneFresh(c.hex)) << c.hex;
}

TEST_F(PrimaryOrders, BoundsDeltasAccumulateWithoutOverflow) {
    // 0x7fff, then a positive delta per order: the 32-bit edge keeps growing past the 16-bit range.
    ASSERT_EQ(OrderResult::Ok, Run("0d 00 00 01 ff 7f"));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(OrderResult::Ok, Run("05 00 10 7f"));
    EXPECT_EQ("DstBlt b=(33148,0,0,0) (0,0,0,0) rop=0x00", Last());
}

TEST_F(PrimaryOrders, DeltaValueEncodings) {
    struct Case {
        const char* hex;  // zero bits then values for one rectangle
        tagTS_RECT rect;
    } cases[] = {
        {"70 80 01", {1, 0, 1, 0}},            // two bytes: 0x80 0x01 is 1
        {"70 ff ff", {-1, 0, -1, 0}},          // 0xff 0xff is -1
        {"70 c0 00", {-16384, 0, -16384, 0}},  // 0xc0 0x00 is -16384
        {"70 40", {-64, 0, -64, 0}},           // one byte: bit 6 is the sign
        {"70 3f", {63, 0, 63, 0}},
        {"b0 05", {0, 5, 0, 5}},               // only top present
        {"e0 07", {0, 0, 0, 7}},               // only height
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = PublishedVectors::Hex(c.hex);
        RdpReader cursor(bytes.data(), bytes.size());
        tagTS_RECT out = {};
        ASSERT_TRUE(CRdpPrimaryOrderDecoder::in_delta_rects(cursor, 1, &out)) << c.hex;
        EXPECT_TRUE(cursor.empty()) << c.hex;
        EXPECT_EQ(c.rect.left, out.left) << c.hex;
        EXPECT_EQ(c.rect.top, out.top) << c.hex;
        EXPECT_EQ(c.rect.right, out.right) << c.hex;
        EXPECT_EQ(c.rect.bottom, out.bottom) << c.hex;
    }
}

TEST_F(PrimaryOrders, DeltaListsOfOddLengthIgnoreTheLastNibble) {
    // Three rectangles: two zero-bit bytes, the second's low nibble unused. Absent width and height
    // keep the previous rectangle's.
    std::vector<uint8_t> bytes = PublishedVectors::Hex("30 3f 01 02 03 04 05 06 07 08");
    RdpReader cursor(bytes.data(), bytes.size());
    tagTS_RECT out[3] = {};
    ASSERT_TRUE(CRdpPrimaryOrderDecoder::in_delta_rects(cursor, 3, out));
    EXPECT_TRUE(cursor.empty());
    EXPECT_EQ(1, out[0].left);
    EXPECT_EQ(2, out[0].top);
    EXPECT_EQ(0, out[0].right - out[0].left);  // the first rectangle's absent size is 0
    EXPECT_EQ(0, out[0].bottom - out[0].top);
    EXPECT_EQ(4, out[1].left);
    EXPECT_EQ(6, out[1].top);
    EXPECT_EQ(5, out[1].right - out[1].left);
    EXPECT_EQ(6, out[1].bottom - out[1].top);
    EXPECT_EQ(11, out[2].left);
    EXPECT_EQ(14, out[2].top);
    EXPECT_EQ(5, out[2].right - out[2].left);
    EXPECT_EQ(6, out[2].bottom - out[2].top);
}

TEST_F(PrimaryOrders, DeltaListFraming) {
    // No rectangles: only cbData is read, and the order is still handed on.
    size_t used = 0;
    EXPECT_EQ(OrderResult::Ok, Run("09 0f 60 00 00 00", &used));
    EXPECT_EQ(6u, used);
    EXPECT_EQ("MultiDstBlt - (0,0,0,0) rop=0x00 []", Last());
    // cbData larger than the rectangles need: the cursor moves past all of it.
    EXPECT_EQ(OrderResult::Ok, Run("09 0f 60 01 07 00 00 01 01 01 01 ff ff", &used));
    EXPECT_EQ("MultiDstBlt - (0,0,0,0) rop=0x00 [(1,1,2,2)]", Last());
    EXPECT_EQ(13u, used);
    // Rectangles that need more than cbData, or cbData beyond the update, fail.
    EXPECT_EQ(OrderResult::Failed, Run("09 0f 60 01 02 00 00 01 01 01 01"));
    EXPECT_EQ(OrderResult::Failed, Run("09 0f 60 01 09 00 00 01 01 01 01"));
    // A new count without a list leaves zeroed rectangles; a list without a count uses the stored one.
    EXPECT_EQ(OrderResult::Ok, Run("09 0f 20 02"));
    EXPECT_EQ("MultiDstBlt - (0,0,0,0) rop=0x00 [(0,0,0,0),(0,0,0,0)]", Last());
    EXPECT_EQ(OrderResult::Ok, Run("01 40 09 00 00 01 02 03 04 05 06 03 04"));
    EXPECT_EQ("MultiDstBlt - (0,0,0,0) rop=0x00 [(1,2,4,6),(6,8,9,12)]", Last());
    EXPECT_EQ(OrderResult::Ok, Run("01 00"));
    EXPECT_EQ("MultiDstBlt - (0,0,0,0) rop=0x00 [(1,2,4,6),(6,8,9,12)]", Last());
}

TEST_F(PrimaryOrders, Mem3BltSkipsTheBytesOfItsExtraFlag) {
    size_t used = 0;
    EXPECT_EQ(OrderResult::Ok, Run("09 0e 20 00 01 cc aa bb", &used));
    EXPECT_EQ(8u, used);
    EXPECT_EQ(OrderResult::Failed, Run("09 0e 20 00 01 cc aa"));
}

TEST_F(PrimaryOrders, FastIndexKeepsItsGlyphBytesForLaterOrders) {
    ASSERT_EQ(OrderResult::Ok, Run("09 13 00 40 03 0a 0b 0c"));
    EXPECT_EQ(OrderResult::Ok, Run("01 01 00 05"));
    EXPECT_EQ("FastIndex - cache=5 accel=0 inc=0 back=000000 fore=000000 bk=(0,0,0,0) op=(0,0,0,0) at=(0,0) "
              "data=0a0b0c",
              Last());
    // A byte count beyond the update fails.
    EXPECT_EQ(OrderResult::Failed, Run("01 00 40 04 0a 0b 0c"));
}

}  // namespace
