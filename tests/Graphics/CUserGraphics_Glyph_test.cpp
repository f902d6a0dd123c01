// Text: Cache Glyph into the glyph cache and Glyph Index drawn as runs of the glyph masks, with pen
// deltas, fragments and the opaque rectangle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/UserGraphicsHarness.h"
#include "PublishedVectors.h"

namespace {

using GraphicsTest::UserGraphicsHarness;
using RDP::OrderResult;

class GlyphTest : public ::testing::Test {
protected:
    GlyphTest() {
        h.gfx.UpdateSettings(24, 0);
        std::memset(&text, 0, sizeof text);
    }

    // One glyph into cache `cacheId`; mask holds its padded rows.
    OrderResult::xcode_enum Cache(uint8_t cacheId, uint16_t index, int16_t x, int16_t y, uint16_t cx, uint16_t cy,
                                  std::vector<uint8_t> mask) {
        masks.push_back(std::move(mask));
        order.revision = 1;
        order.cacheId = cacheId;
        order.cGlyphs = 1;
        RDP::tagCACHE_GLYPH_DATA& g = order.glyphData[0];
        g.cacheIndex = index;
        g.x = x;
        g.y = y;
        g.cx = cx;
        g.cy = cy;
        g.aj = RdpBuffer(masks.back().data(), masks.back().size());
        return h.gfx.CacheGlyph(order);
    }

    std::string Draw(const RDP::tagTS_BOUNDSRECT* bounds, std::vector<uint8_t> data) {
        text.cbData = static_cast<uint8_t>(data.size());
        if (!data.empty()) std::memcpy(text.data, data.data(), data.size());
        h.surface.calls.clear();
        h.gfx.GlyphIndex(bounds, text);
        return h.surface.Joined();
    }

    UserGraphicsHarness h;
    RDP::tagCACHE_GLYPH_ORDER order{};
    RDP::tagGLYPHINDEX_ORDER_STATE text;
    std::vector<std::vector<uint8_t>> masks;
};

TEST_F(GlyphTest, GlyphsAreDrawnAtTheirPenPositionsInTheTextColour) {
    // A 3x2 glyph: row 0 "X.X", row 1 "XXX"; origin one up.
    ASSERT_EQ(OrderResult::Ok, Cache(7, 49, 0, -1, 3, 2, {0xA0, 0xE0, 0, 0}));
    text.cacheId = 7;
    text.BackColor = {0x11, 0x22, 0x33};
    text.ForeColor = {0x44, 0x55, 0x66};
    text.x = 100;
    text.y = 50;
    const RDP::tagTS_BOUNDSRECT bounds = {0, 0, 200, 200};
    // Index 49 with deltas 0 and 6, an empty slot with -3 in 16 bits (0x80 escape), 49 with -1.
    EXPECT_EQ(Draw(&bounds, {49, 0, 49, 6, 20, 0x80, 0xFD, 0xFF, 49, 0xFF}),
              "SetFillColor 112233ff\n"
              "ClipToRect (0,0,201,201)\nFillRects rop=0xf0 [(100,49,1,1) (102,49,1,1) (100,50,3,1)]\n"
              "ClipToRect (0,0,201,201)\nFillRects rop=0xf0 [(106,49,1,1) (108,49,1,1) (106,50,3,1)]\n"
              "ClipToRect (0,0,201,201)\nFillRects rop=0xf0 [(102,49,1,1) (104,49,1,1) (102,50,3,1)]\n");
}

TEST_F(GlyphTest, PublishedCacheGlyphOrdersFeedTheTextThatFollows) {
    // The published Cache Glyph revisions 1 and 2 (cache 7: indexes 49 to 51, then 52, a 3x3 "X.X"
    // at (0,-9)), then a Glyph Index in text colour 0a0b0c at (100,50) drawing 52 twice, 5 apart.
    std::vector<uint8_t> update = PublishedVectors::HexBlock("ms-rdpegdi.md", "] 4.2.4 Cache Glyph (Revision 1)");
    const std::vector<uint8_t> rev2 = PublishedVectors::HexBlock("ms-rdpegdi.md", "] 4.2.5 Cache Glyph (Revision 2)");
    update.insert(update.end(), rev2.begin(), rev2.end());
    const std::vector<uint8_t> text = PublishedVectors::Hex("09 1b 11 00 38 07 0a 0b 0c 64 00 32 00 04 34 00 34 05");
    update.insert(update.end(), text.begin(), text.end());

    RDP::CRdpOrderDecoder decoder(h.gfx);
    RdpBuffer cursor(update.data(), update.size());
    h.surface.calls.clear();
    ASSERT_EQ(OrderResult::Ok, decoder.ProcessUpdateOrders(3, cursor, static_cast<unsigned>(update.size())));
    EXPECT_EQ(h.surface.Joined(),
              "SetFillColor 0a0b0cff\n"
              "FillRects rop=0xf0 [(100,41,1,1) (102,41,1,1) (100,42,1,1) (102,42,1,1) (100,43,1,1) (102,43,1,1)]\n"
              "FillRects rop=0xf0 [(105,41,1,1) (107,41,1,1) (105,42,1,1) (107,42,1,1) (105,43,1,1) (107,43,1,1)]\n");
    ASSERT_NE(nullptr, h.gfx.getGlyphCache().Get(7, 49));
    EXPECT_EQ(5u, h.gfx.getGlyphCache().Get(7, 49)->cx);
}

TEST_F(GlyphTest, OpaqueRectangleFragmentsAndFixedAdvances) {
    // A 1x1 glyph at index 1 and a 2x1 one ("XX") at index 2, cache 0.
    ASSERT_EQ(OrderResult::Ok, Cache(0, 1, 0, 0, 1, 1, {0x80, 0, 0, 0}));
    ASSERT_EQ(OrderResult::Ok, Cache(0, 2, 0, 0, 2, 1, {0xC0, 0, 0, 0}));
    text.BackColor = {1, 1, 1};
    text.ForeColor = {2, 2, 2};
    text.x = 10;
    text.y = 5;
    text.BkLeft = 8;
    text.BkTop = 4;
    text.BkRight = 20;
    text.BkBottom = 7;

    // The opaque rectangle (right and bottom exclusive) in ForeColor, the glyphs in BackColor.
    text.OpLeft = 9;
    text.OpTop = 3;
    text.OpRight = 30;
    text.OpBottom = 9;
    EXPECT_EQ(Draw(nullptr, {1, 0}),
              "SetFillColor 020202ff\nFillRects rop=0xf0 [(9,3,21,6)]\nSetFillColor 010101ff\n"
              "FillRects rop=0xf0 [(10,5,1,1)]\n");
    // fOpRedundant: the background rectangle is the opaque one.
    text.fOpRedundant = 1;
    EXPECT_EQ(Draw(nullptr, {}), "SetFillColor 020202ff\nFillRects rop=0xf0 [(8,4,12,3)]\nSetFillColor 010101ff\n");
    text.fOpRedundant = 0;
    text.OpRight = 0;

    // ADD keeps the bytes before it (1 +0, 2 +3) as fragment 7; USE replays it 10 further on.
    EXPECT_EQ(Draw(nullptr, {1, 0, 2, 3, 0xFF, 7, 4, 0xFE, 7, 10}),
              "SetFillColor 010101ff\n"
              "FillRects rop=0xf0 [(10,5,1,1)]\nFillRects rop=0xf0 [(13,5,2,1)]\n"
              "FillRects rop=0xf0 [(23,5,1,1)]\nFillRects rop=0xf0 [(26,5,2,1)]\n");
    // The fragment outlives the order.
    EXPECT_EQ(Draw(nullptr, {0xFE, 7, 0}),
              "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,1,1)]\nFillRects rop=0xf0 [(13,5,2,1)]\n");

    // A fixed increment: no delta bytes, the pen moves by ulCharInc after each glyph.
    text.ulCharInc = 4;
    EXPECT_EQ(Draw(nullptr, {2, 1}),
              "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,2,1)]\nFillRects rop=0xf0 [(14,5,1,1)]\n");
    // The glyph's own width (SO_CHAR_INC_EQUAL_BM_BASE), vertically (SO_VERTICAL).
    text.ulCharInc = 0;
    text.flAccel = 0x20;
    EXPECT_EQ(Draw(nullptr, {2, 1}),
              "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,2,1)]\nFillRects rop=0xf0 [(12,5,1,1)]\n");
    text.flAccel = 0x24;
    EXPECT_EQ(Draw(nullptr, {2, 1}),
              "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,2,1)]\nFillRects rop=0xf0 [(10,7,1,1)]\n");
}

TEST_F(GlyphTest, MalformedGlyphDataDrawsWhatCameBeforeAndStops) {
    ASSERT_EQ(OrderResult::Ok, Cache(0, 1, 0, 0, 1, 1, {0x80, 0, 0, 0}));
    const std::string one = "SetFillColor 000000ff\nFillRects rop=0xf0 [(0,0,1,1)]\n";
    const struct {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"an index without its delta", {1, 0, 1}},
        {"a 16-bit delta cut short", {1, 0, 1, 0x80, 0x01}},
        {"a fragment longer than the bytes before it", {1, 0, 0xFF, 3, 3}},
        {"ADD without its size", {1, 0, 0xFF, 3}},
        {"USE without its index", {1, 0, 0xFE}},
        {"USE without its delta", {1, 0, 0xFE, 3}},
    };
    for (const auto& k : cases) EXPECT_EQ(Draw(nullptr, k.data), one) << k.what;
    // The refused fragment was not stored.
    EXPECT_TRUE(h.gfx.getGlyphCache().GetFragment(3).empty());
}

TEST_F(GlyphTest, CacheGlyphChecksIdsIndexesAndCellSizes) {
    const std::vector<uint8_t> mask(256, 0xFF);
    EXPECT_EQ(OrderResult::Failed, Cache(10, 0, 0, 0, 1, 1, mask)) << "cache id beyond the ten";
    EXPECT_EQ(OrderResult::Failed, Cache(0, 254, 0, 0, 1, 1, mask)) << "index beyond 254 entries";
    EXPECT_EQ(OrderResult::Failed, Cache(9, 64, 0, 0, 1, 1, mask)) << "index beyond the last cache's 64";
    EXPECT_EQ(OrderResult::Failed, Cache(0, 0, 0, 0, 8, 5, mask)) << "5 bytes in a 4-byte cell";
    EXPECT_EQ(OrderResult::Ok, Cache(0, 253, 0, 0, 8, 4, mask));
    EXPECT_EQ(OrderResult::Ok, Cache(9, 63, 0, 0, 128, 16, mask));
    EXPECT_EQ(OrderResult::Ok, Cache(8, 0, 0, 0, 2048, 1, mask)) << "256 bytes in a 256-byte cell";
    EXPECT_EQ(nullptr, h.gfx.getGlyphCache().Get(0, 0));
    ASSERT_NE(nullptr, h.gfx.getGlyphCache().Get(9, 63));
    EXPECT_EQ(256u, h.gfx.getGlyphCache().Get(9, 63)->mask.size());
}

}  // namespace
