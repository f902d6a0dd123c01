// Text: Cache Glyph into the glyph cache and Glyph Index drawn as runs of the glyph masks, with pen
// deltas, fragments and the opaque rectangle; the pixels of glyphs drawn together against each
// glyph's bits set one by one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/UserGraphicsHarness.h"
#include "PublishedVectors.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"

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
    // Index 49 with deltas 0 and 6, an empty slot with -3 in 16 bits (0x80 escape), 49 with -1: at
    // x 100, 106 and 102, drawn together as the runs of their union, row by row.
    EXPECT_EQ(Draw(&bounds, {49, 0, 49, 6, 20, 0x80, 0xFD, 0xFF, 49, 0xFF}),
              "SetFillColor 112233ff\nClipToRect (0,0,201,201)\n"
              "FillRects rop=0xf0 [(100,49,1,1) (102,49,1,1) (104,49,1,1) (106,49,1,1) (108,49,1,1) "
              "(100,50,5,1) (106,50,3,1)]\n");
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
              "FillRects rop=0xf0 [(100,41,1,1) (102,41,1,1) (105,41,1,1) (107,41,1,1) (100,42,1,1) (102,42,1,1) "
              "(105,42,1,1) (107,42,1,1) (100,43,1,1) (102,43,1,1) (105,43,1,1) (107,43,1,1)]\n");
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
    EXPECT_EQ(Draw(nullptr, {}), "SetFillColor 020202ff\nFillRects rop=0xf0 [(8,4,12,3)]\n");
    text.fOpRedundant = 0;
    text.OpRight = 0;

    // ADD keeps the bytes before it (1 +0, 2 +3) as fragment 7; USE replays it 10 further on.
    EXPECT_EQ(Draw(nullptr, {1, 0, 2, 3, 0xFF, 7, 4, 0xFE, 7, 10}),
              "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,1,1) (13,5,2,1) (23,5,1,1) (26,5,2,1)]\n");
    // The fragment outlives the order.
    EXPECT_EQ(Draw(nullptr, {0xFE, 7, 0}), "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,1,1) (13,5,2,1)]\n");

    // A fixed increment: no delta bytes, the pen moves by ulCharInc after each glyph.
    text.ulCharInc = 4;
    EXPECT_EQ(Draw(nullptr, {2, 1}), "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,2,1) (14,5,1,1)]\n");
    // The glyph's own width (SO_CHAR_INC_EQUAL_BM_BASE): the two glyphs touch and make one run;
    // vertically (SO_VERTICAL).
    text.ulCharInc = 0;
    text.flAccel = 0x20;
    EXPECT_EQ(Draw(nullptr, {2, 1}), "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,3,1)]\n");
    text.flAccel = 0x24;
    EXPECT_EQ(Draw(nullptr, {2, 1}), "SetFillColor 010101ff\nFillRects rop=0xf0 [(10,5,2,1) (10,7,1,1)]\n");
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

// A held drawing (the client asked to end the session) draws no text, but keeps every fragment the
// drawing would have kept: later orders, after a denial, draw from them.
TEST_F(GlyphTest, AHeldDrawingKeepsTheFragmentsTheDrawingKeeps) {
    RDP::CDrawingBudget budget;
    RDP::CUserGraphics held(&h.connecter, &budget);
    held.UpdateSettings(24, 0);
    ASSERT_EQ(OrderResult::Ok, Cache(0, 1, 0, 0, 1, 1, {0x80, 0, 0, 0}));
    const struct {
        const char* what;
        uint8_t flAccel, ulCharInc;
        std::vector<uint8_t> data;
    } cases[] = {
        {"pen deltas, one in 16 bits", 0, 0, {1, 0, 1, 0x80, 0x10, 0x00, 0xFF, 1, 6, 0xFE, 1, 3, 1, 0, 0xFF, 2, 2}},
        {"a fixed increment: no deltas", 0, 8, {1, 1, 0xFF, 3, 2, 0xFE, 3, 1, 0xFF, 4, 5}},
        {"the glyph's own width", 0x20, 0, {1, 1, 1, 0xFF, 5, 3, 0xFE, 5, 0xFF, 6, 2}},
        {"bytes that end inside an entry", 0, 0, {1, 0, 0xFF, 7, 2, 1}},
        {"a fragment longer than the bytes before it", 0, 0, {1, 0, 0xFF, 8, 3, 0xFF, 9, 2}},
        // Fragment 10 is one byte, a glyph without its delta: its use ends the walk.
        {"the use of a fragment that ends inside an entry", 0, 0, {1, 0, 0xFF, 10, 1, 0xFE, 10, 0, 1, 0, 0xFF, 11, 2}},
    };
    for (const auto& k : cases) {
        text.flAccel = k.flAccel;
        text.ulCharInc = k.ulCharInc;
        Draw(nullptr, k.data);
        h.surface.calls.clear();
        budget.Hold();
        held.GlyphIndex(nullptr, text);
        EXPECT_EQ("", h.surface.Joined()) << k.what;
        budget.Resume();
        for (unsigned i = 0; i < RDP::CGlyphCache::kFragments; ++i)
            EXPECT_EQ(h.gfx.getGlyphCache().GetFragment(uint8_t(i)), held.getGlyphCache().GetFragment(uint8_t(i)))
                << k.what << ": fragment " << i;
    }
    EXPECT_EQ(6u, held.getGlyphCache().GetFragment(1).size());
    EXPECT_EQ(2u, held.getGlyphCache().GetFragment(2).size()) << "after the use of a whole fragment";
    EXPECT_TRUE(held.getGlyphCache().GetFragment(11).empty()) << "after the use of one that ends inside an entry";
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

TEST_F(GlyphTest, EveryCallOfTheTextSetsItsColour) {
    // A list call leaves the surface's fill colour reset: 256 runs take two calls, and the second
    // must not come out in the reset colour.
    std::vector<uint8_t> mask(16 * 4, 0xAA);
    ASSERT_EQ(OrderResult::Ok, Cache(9, 0, 0, 0, 128, 4, mask));
    text.cacheId = 9;
    text.BackColor = {0x11, 0x22, 0x33};
    const std::string calls = Draw(nullptr, {0, 0});
    size_t fills = 0, colours = 0;
    for (size_t at = calls.find("FillRects"); at != std::string::npos; at = calls.find("FillRects", at + 1)) ++fills;
    for (size_t at = calls.find("SetFillColor 112233ff"); at != std::string::npos;
         at = calls.find("SetFillColor 112233ff", at + 1))
        ++colours;
    EXPECT_EQ(fills, 2u) << calls;
    EXPECT_EQ(colours, fills) << calls;
}

// Glyph pixels on a real surface: every set bit of every glyph, cut to the bounds and the desktop,
// in the text colour, over the opaque rectangle; whatever the glyphs' offsets against the mask's
// words: a fixed run of pen deltas, then runs of random ones.
TEST_F(GlyphTest, GlyphsDrawnTogetherLeaveTheirBitsInTheTextColour) {
    const int32_t kWidth = 160, kHeight = 64;
    RDP::CRdpAdvancedSettings& advanced = h.connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(kWidth);
    advanced.setDesktopHeight(kHeight);
    struct Shape {
        uint8_t index;
        int16_t x, y;
        uint16_t cx, cy;
    };
    // Widths across byte and word edges, origins that move them left and up.
    const Shape shapes[] = {{1, 0, 0, 3, 5}, {2, -2, -7, 37, 9}, {3, 1, 2, 64, 3}, {4, 0, -1, 70, 11}, {5, 3, 0, 8, 13}};
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16 & 0xFF; };
    for (const Shape& g : shapes) {
        std::vector<uint8_t> bits((g.cx + 7u) / 8 * g.cy);
        for (uint8_t& b : bits) b = static_cast<uint8_t>(next());
        // Bits past the width are padding: set, they must not show.
        for (unsigned row = 0; row < g.cy; ++row) bits[(row + 1) * ((g.cx + 7u) / 8) - 1] |= 0x01;
        ASSERT_EQ(OrderResult::Ok, Cache(8, g.index, g.x, g.y, g.cx, g.cy, bits));
    }
    text.cacheId = 8;
    text.BackColor = {0xC0, 0x10, 0x20};
    text.ForeColor = {0x01, 0x02, 0x03};
    text.OpLeft = 3;
    text.OpTop = 4;
    text.OpRight = 150;
    text.OpBottom = 40;
    text.x = -5;
    text.y = 3;
    const RDP::tagTS_BOUNDSRECT bounds = {-10, 1, 140, 70};

    const auto check = [&](const std::vector<uint8_t>& data) {
        RDPHelpers::CMemoryRdpGraphics memory(kWidth, kHeight);
        h.connecter.setUserGraphics(&memory);
        Draw(&bounds, data);
        h.connecter.setUserGraphics(&h.surface);

        // The reference: the opaque rectangle, then the glyphs bit by bit.
        std::vector<uint32_t> expected(size_t(kWidth) * kHeight, 0xFF000000u);
        const auto put = [&](int64_t x, int64_t y, uint32_t argb) {
            if (x < -10 || x > 140 || y < 1 || y > 70 || x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
            expected[size_t(y) * kWidth + size_t(x)] = argb;
        };
        for (int32_t y = text.OpTop; y < text.OpBottom; ++y)
            for (int32_t x = text.OpLeft; x < text.OpRight; ++x) put(x, y, 0xFF010203u);
        int64_t pen = text.x;
        RdpBuffer in(const_cast<uint8_t*>(data.data()), data.size());
        while (!in.empty()) {
            const uint8_t index = in.in_uint8();
            const uint8_t b = in.in_uint8();
            pen += b == 0x80 ? in.in_sint16_le() : static_cast<int8_t>(b);
            const RDP::CGlyph* glyph = h.gfx.getGlyphCache().Get(8, index);
            ASSERT_NE(nullptr, glyph);
            for (unsigned row = 0; row < glyph->cy; ++row)
                for (unsigned col = 0; col < glyph->cx; ++col)
                    if (glyph->isSet(col, row)) put(pen + glyph->x + col, int64_t{text.y} + glyph->y + row, 0xFFC01020u);
        }
        std::vector<uint8_t> pixels;
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(memory.CopyPixels(pixels, width, height));
        size_t wrong = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            const uint32_t argb = uint32_t{pixels[4 * i + 3]} << 24 | uint32_t{pixels[4 * i]} << 16 |
                                  uint32_t{pixels[4 * i + 1]} << 8 | pixels[4 * i + 2];
            if (argb != expected[i] && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << i % kWidth << "," << i / kWidth << ") " << std::hex << argb << " for "
                              << expected[i];
        }
        EXPECT_EQ(wrong, 0u);
    };

    // Pen deltas that put glyphs off the left edge, across word edges and over each other, and
    // one in 16 bits far right of the desktop.
    check({4, 0, 2, 9, 1, 30, 3, 5, 2, 31, 4, 0x80, 0x07, 0x00, 3, 0x80, 0x30, 0x75, 1, 0});
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> data;
        for (int i = 0; i < 12; ++i) {
            data.push_back(static_cast<uint8_t>(1 + next() % 5));
            // Mostly small steps either way, now and then a jump back to the left edge.
            data.push_back(static_cast<uint8_t>(next() % 8 == 0 ? -60 : int(next() % 41) - 20));
        }
        check(data);
    }
}

}  // namespace
