// Text: Cache Glyph into the glyph cache and Glyph Index drawn as runs of the glyph masks, with pen
// deltas, fragments and the opaque rectangle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Graphics/UserGraphicsHarness.h"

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
        std::memcpy(text.data, data.data(), data.size());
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

}  // namespace
