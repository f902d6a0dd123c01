// The execution layer against the recording surface: the surface calls of each primary order, colour
// translation, bounds, auto-fit clipping with its refresh requests, and bitmap drawing through the
// real image decompressor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Graphics/UserGraphicsHarness.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "TestSupport/HeapInUse.h"
#include "TestSupport/NSCodecEncoder.h"
#include "TestSupport/PlanarEncoder.h"
#include "TestSupport/RleEncoder.h"

namespace {

using GraphicsTest::UserGraphicsHarness;
using RDP::tagTS_BOUNDSRECT;

// Returns a T with each byte zero, padding included, so a test sets just the fields it cares about
// and the rest have a known value. memset makes this fit for plain order structs only; a T with a
// vector or a virtual method must not be passed.
template <class T>
T Zeroed() {
    T t;
    std::memset(&t, 0, sizeof t);
    return t;
}

// A classic uncompressed bitmap of width x height pixels at bpp, all bytes `fill`.
struct RawBitmap {
    // Owns the bytes that image.data points at. It has to outlive the image's use and must not be
    // reallocated once the constructor has run.
    std::vector<uint8_t> bytes;
    RDP::CRdpImage image;
    RawBitmap(uint16_t width, uint16_t height, uint16_t bpp, uint16_t codec = RDP::CRdpImage::kCodecClassic,
              uint8_t fill = 0x40) {
        // Classic rows are padded to four bytes: 3 pixels at 16 bits are 6 bytes, and (6 + 3) & ~3
        // gives a row of 8.
        const size_t row = (size_t{width} * (bpp / 8) + 3) & ~size_t{3};
        // Codecs other than classic get four bytes a pixel without row padding, whatever bpp says.
        bytes.assign(codec == RDP::CRdpImage::kCodecClassic ? row * height : size_t{width} * height * 4, fill);
        image.width = width;
        image.height = height;
        image.bpp = bpp;
        image.codecId = codec;
        // The length the image claims is kept apart from the size of its buffer, so a test can
        // raise one without the other.
        image.dataLength = static_cast<uint32_t>(bytes.size());
        image.data = RdpBuffer(bytes.data(), bytes.size());
    }
};

// gtest builds a new fixture for each test, so caches, settings and recorded calls of one test
// don't reach the next.
class UserGraphicsTest : public ::testing::Test {
protected:
    // At 24 bits without a palette the three colour bytes pass through as red, green and blue, so
    // {0x11, 0x22, 0x33} shows up in the log as 112233ff.
    UserGraphicsTest() { h.gfx.UpdateSettings(24, 0); }

    // Puts an image at entry `index` of bitmap cache `cacheId` and a colour table at colour-table slot 1,
    // then forgets the calls that made them.
    void FillCaches(unsigned cacheId, unsigned index) {
        // The image is made before the colour table because the recorded names count up in order
        // of creation: expected strings rely on image#1 and table#2.
        h.surface.cache.SetBitmapCacheEntry(cacheId, index, h.surface.CreateImage(4, 4), 0);
        RDP::CRdpColorQuad quad = {};
        h.surface.cache.getColortableCache()->Set(1, h.surface.CreateColorTable(&quad, 1));
        h.surface.calls.clear();
    }

    // Holds the recording surface, the socket and the CUserGraphics under test; tests reach them
    // through this one member.
    UserGraphicsHarness h;
};

// Runs each order through its method and compares the whole log as one string, so an extra call, a
// missing one or a changed order fails the case. The order states are built once and shared by the
// cases.
TEST_F(UserGraphicsTest, EachPrimaryOrderIsItsSequenceOfSurfaceCalls) {
    FillCaches(0, 3);  // image#1, table#2
    // Left, top, right and bottom with inclusive edges: 10 to 10 is one column and 20 to 20 one
    // row, hence ClipToRect (10,20,1,1).
    const tagTS_BOUNDSRECT bounds = {10, 20, 10, 20};

    // The multi state also goes to the single-rectangle DstBlt, which draws the outer rectangle
    // (1,2,3,4) and leaves the list alone. MultiDstBlt draws the list and takes the outer
    // rectangle as its clip when no bounds are given.
    auto dst = Zeroed<RDP::tagMULTI_DSTBLT_ORDER_STATE>();
    dst.nLeftRect = 1, dst.nTopRect = 2, dst.nWidth = 3, dst.nHeight = 4, dst.bRop = 0x55;
    dst.nDeltaEntries = 2;
    // List entries are left, top, right, bottom with right and bottom exclusive: {5, 6, 8, 10} is
    // logged as x 5, y 6, width 3, height 4.
    dst.rects[0] = {5, 6, 8, 10};
    dst.rects[1] = {0, 0, 1, 1};

    // Shared by OpaqueRect and MultiOpaqueRect in the same way: the outer rectangle is either the
    // thing filled or the clip for the list.
    auto opaque = Zeroed<RDP::tagMULTI_OPAQUERECT_ORDER_STATE>();
    opaque.nLeftRect = 1, opaque.nTopRect = 2, opaque.nWidth = 3, opaque.nHeight = 4;
    opaque.color = {0x11, 0x22, 0x33};
    opaque.nDeltaEntries = 1;
    opaque.rects[0] = {2, 3, 4, 5};

    auto pat = Zeroed<RDP::tagMULTI_PATBLT_ORDER_STATE>();
    pat.nLeftRect = 1, pat.nTopRect = 2, pat.nWidth = 3, pat.nHeight = 4, pat.bRop = 0xF0;
    // The two colours differ so that the log tells them apart: a hatched or pattern brush fills
    // with BackColor and strokes with ForeColor, while a solid brush uses ForeColor for both.
    pat.BackColor = {0xAA, 0xBB, 0xCC};
    pat.ForeColor = {0x01, 0x02, 0x03};
    // A nonzero origin makes SetPatternOrigin visible in the log; the solid, null and cached-brush
    // cases expect no such call.
    pat.brush.BrushOrgX = 7, pat.brush.BrushOrgY = 6;
    pat.nDeltaEntries = 1;
    pat.rects[0] = {2, 3, 4, 5};
    // Works on a copy of pat, so one case's brush doesn't leak into another.
    auto patStyle = [&](uint8_t style, uint8_t hatch) {
        auto p = pat;
        p.brush.BrushStyle = style;
        p.brush.BrushHatch = hatch;
        // BrushHatch and the seven extra bytes together make the eight rows of a pattern brush,
        // hatch first: hatch 0x99 followed by 0x10 to 0x16 is expected as 9910111213141516.
        for (uint8_t i = 0; i < 7; ++i) p.brush.BrushExtra[i] = static_cast<uint8_t>(0x10 + i);
        return p;
    };

    auto scr = Zeroed<RDP::tagMULTI_SCRBLT_ORDER_STATE>();
    scr.nLeftRect = 10, scr.nTopRect = 20, scr.nWidth = 30, scr.nHeight = 40, scr.bRop = 0xCC;
    // The source belongs to the outer rectangle's corner. A list entry shifts it by its own
    // offset: {12, 25, ...} lies (2,5) from (10,20), so it copies from (102,205).
    scr.nXSrc = 100, scr.nYSrc = 200;
    scr.nDeltaEntries = 2;
    scr.rects[0] = {10, 20, 15, 30};
    scr.rects[1] = {12, 25, 14, 27};

    // The line's end points run from (1,2) to (30,40), far past the one-pixel bounds; the bounds
    // become a clip and the end points are passed on unchanged.
    auto line = Zeroed<RDP::tagLINETO_ORDER_STATE>();
    line.nXStart = 1, line.nYStart = 2, line.nXEnd = 30, line.nYEnd = 40;
    line.bRop2 = 13, line.PenStyle = 2, line.PenWidth = 1;
    line.PenColor = {0x1F, 0xF8, 0x77};

    // One Mem3Blt state serves MemBlt too, which ignores the brush and the colours: its cases
    // expect no stroke, fill or pattern calls.
    auto mem = Zeroed<RDP::tagMEM3BLT_ORDER_STATE>();
    // Cache 0, entry 3 and colour-table slot 1 are the places FillCaches filled; other values find
    // nothing there.
    mem.cacheId = 0, mem.colorIndex = 1, mem.cacheIndex = 3;
    mem.nLeftRect = 5, mem.nTopRect = 6, mem.nWidth = 7, mem.nHeight = 8, mem.bRop = 0xCC;
    mem.nXSrc = 1, mem.nYSrc = 2;
    mem.ForeColor = {0x01, 0x02, 0x03};
    mem.BackColor = {0xAA, 0xBB, 0xCC};
    // Varies the lookup and the brush on a copy of mem. Colour slot 4 was left empty and cache
    // index 120 lies past the cache, so these two take the branches where a lookup finds nothing.
    auto memWith = [&](uint8_t colorIndex, uint16_t cacheIndex, uint8_t brushStyle) {
        auto m = mem;
        m.colorIndex = colorIndex, m.cacheIndex = cacheIndex, m.brush.BrushStyle = brushStyle;
        return m;
    };

    struct Case {
        const char* what;
        // A std::function lets one table hold calls that differ in method and order type. The
        // lambdas capture the local states by reference, so they must run before the test returns.
        std::function<void()> run;
        // The complete expected log, one call per line; an empty string means the surface must not
        // be called.
        const char* calls;
    } cases[] = {
        {"DstBlt", [&] { h.gfx.DstBlt(nullptr, dst); }, "SetStrokeColor 000000ff\nStrokeRects rop=0x55 [(1,2,3,4)]\n"},
        {"DstBlt with bounds (inclusive edges)", [&] { h.gfx.DstBlt(&bounds, dst); },
         "ClipToRect (10,20,1,1)\nSetStrokeColor 000000ff\nStrokeRects rop=0x55 [(1,2,3,4)]\n"},
        {"MultiDstBlt clips to its rectangle", [&] { h.gfx.MultiDstBlt(nullptr, dst); },
         "ClipToRect (1,2,3,4)\nSetStrokeColor 000000ff\nStrokeRects rop=0x55 [(5,6,3,4) (0,0,1,1)]\n"},
        {"MultiDstBlt clips to its bounds", [&] { h.gfx.MultiDstBlt(&bounds, dst); },
         "ClipToRect (10,20,1,1)\nSetStrokeColor 000000ff\nStrokeRects rop=0x55 [(5,6,3,4) (0,0,1,1)]\n"},
        {"OpaqueRect", [&] { h.gfx.OpaqueRect(nullptr, opaque); },
         "SetFillColor 112233ff\nFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"MultiOpaqueRect", [&] { h.gfx.MultiOpaqueRect(nullptr, opaque); },
         "ClipToRect (1,2,3,4)\nSetFillColor 112233ff\nFillRects rop=0xf0 [(2,3,2,2)]\n"},
        {"PatBlt solid: no origin", [&] { h.gfx.PatBlt(nullptr, patStyle(0, 0)); },
         "SetStrokeColor 010203ff\nSetFillColor 010203ff\nSetPattern ffffffffffffffff\nFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"PatBlt null brush", [&] { h.gfx.PatBlt(nullptr, patStyle(1, 0)); },
         "SetStrokeColor 010203ff\nPatternFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"PatBlt hatched with bounds", [&] { h.gfx.PatBlt(&bounds, patStyle(2, 4)); },
         "ClipToRect (10,20,1,1)\nSetStrokeColor 010203ff\nSetFillColor aabbccff\nSetCrossPattern\n"
         "SetPatternOrigin (7,6)\nPatternFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"PatBlt hatch beyond the six", [&] { h.gfx.PatBlt(nullptr, patStyle(2, 6)); },
         "SetStrokeColor 010203ff\nSetFillColor aabbccff\nSetPatternOrigin (7,6)\nPatternFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"PatBlt pattern rows from hatch and extra", [&] { h.gfx.PatBlt(nullptr, patStyle(3, 0x99)); },
         "SetStrokeColor 010203ff\nSetFillColor aabbccff\nSetPattern 9910111213141516\nSetPatternOrigin (7,6)\n"
         "PatternFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"PatBlt cached brush keeps the pattern", [&] { h.gfx.PatBlt(nullptr, patStyle(0x81, 0)); },
         "SetStrokeColor 010203ff\nPatternFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"PatBlt other style", [&] { h.gfx.PatBlt(nullptr, patStyle(4, 0)); },
         "SetStrokeColor 010203ff\nSetFillColor aabbccff\nPatternFillRects rop=0xf0 [(1,2,3,4)]\n"},
        {"MultiPatBlt without bounds", [&] { h.gfx.MultiPatBlt(nullptr, patStyle(0, 0)); },
         "SetStrokeColor 010203ff\nSetFillColor 010203ff\nSetPattern ffffffffffffffff\nClipToRect (1,2,3,4)\n"
         "FillRects rop=0xf0 [(2,3,2,2)]\n"},
        {"MultiPatBlt with bounds", [&] { h.gfx.MultiPatBlt(&bounds, patStyle(1, 0)); },
         "ClipToRect (10,20,1,1)\nSetStrokeColor 010203ff\nPatternFillRects rop=0xf0 [(2,3,2,2)]\n"},
        {"ScrBlt", [&] { h.gfx.ScrBlt(nullptr, scr); }, "CopyArea (10,20,30,40) from (100,200) rop=0xcc\n"},
        {"ScrBlt with bounds", [&] { h.gfx.ScrBlt(&bounds, scr); },
         "ClipToRect (10,20,1,1)\nCopyArea (10,20,30,40) from (100,200) rop=0xcc\n"},
        {"MultiScrBlt: each copy clipped, sources follow their rectangle", [&] { h.gfx.MultiScrBlt(nullptr, scr); },
         "ClipToRect (10,20,30,40)\nCopyArea (10,20,5,10) from (100,200) rop=0xcc\n"
         "ClipToRect (10,20,30,40)\nCopyArea (12,25,2,2) from (102,205) rop=0xcc\n"},
        {"LineTo: pen colour as it stands", [&] { h.gfx.LineTo(&bounds, line); },
         "ClipToRect (10,20,1,1)\nSetStrokeWidth 1\nSetStrokeStyle 2\nSetStrokeColor 1ff877ff\n"
         "StrokeLine (1,2)-(30,40) rop2=13\n"},
        {"MemBlt", [&] { h.gfx.MemBlt(&bounds, mem); },
         "ClipToRect (10,20,1,1)\nSetColorTable table#2\nBitBlt (5,6,7,8) image#1 from (1,2) rop=0xcc\n"},
        {"Mem3Blt with a solid brush blits", [&] { h.gfx.Mem3Blt(nullptr, mem); },
         "SetStrokeColor 010203ff\nSetFillColor 010203ff\nSetPattern ffffffffffffffff\nSetColorTable table#2\n"
         "BitBlt (5,6,7,8) image#1 from (1,2) rop=0xcc\n"},
        {"Mem3Blt with another brush pattern-blits", [&] { h.gfx.Mem3Blt(nullptr, memWith(1, 3, 1)); },
         "SetStrokeColor 010203ff\nSetColorTable table#2\nPatternBlt (5,6,7,8) image#1 from (1,2,7,8) rop=0xcc\n"},
        {"MemBlt from an empty colour-table slot keeps the selection", [&] { h.gfx.MemBlt(nullptr, memWith(4, 3, 0)); },
         "BitBlt (5,6,7,8) image#1 from (1,2) rop=0xcc\n"},
        {"MemBlt beyond its cache draws nothing and leaves no clip",
         [&] {
             // Bounds are given although nothing is drawn: with an empty log expected, the cache
             // lookup has to fail before the clip or the brush reaches the surface. A clip set
             // here would otherwise cut later drawing.
             h.gfx.MemBlt(&bounds, memWith(1, 120, 0));
             h.gfx.Mem3Blt(&bounds, memWith(1, 120, 0));
         },
         ""},
        {"orders that draw nothing leave no clip",
         [&] {
             // These four orders make no surface call, so their bounds must not be turned into a
             // clip either.
             h.gfx.SaveBitmap(&bounds, Zeroed<RDP::tagSAVEBITMAP_ORDER_STATE>());
             h.gfx.FastIndex(&bounds, Zeroed<RDP::tagFASTINDEX_ORDER_STATE>());
             h.gfx.NineGrid(&bounds, Zeroed<RDP::tagDRAWNINEGRID_ORDER_STATE>());
             h.gfx.MultiNineGrid(&bounds, Zeroed<RDP::tagMULTI_DRAWNINEGRID_ORDER_STATE>());
         },
         ""},
    };
    for (const Case& k : cases) {
        // Some calls are repeated from case to case, so the log starts empty each time; otherwise
        // Joined() would hold the earlier cases too.
        h.surface.calls.clear();
        k.run();
        EXPECT_EQ(h.surface.Joined(), k.calls) << k.what;
    }
    // Checked once after the loop: the socket isn't cleared in between, so a refresh request from
    // any case would still be here.
    EXPECT_TRUE(h.socket.sent.empty()) << "nothing is refreshed without auto-fit";
}

// Sets one palette, then switches depth and palette mode before each translation. The alpha is
// expected to be 255 throughout.
TEST_F(UserGraphicsTest, TranslatesOrderColoursAtEachDepth) {
    std::vector<uint8_t> palette(256 * 3);
    for (unsigned i = 0; i < 256; ++i) {
        // Entry i is red i, green 0x80, blue 255 - i, so a looked-up colour differs from its index
        // bytes: index 5 gives (5, 0x80, 250).
        palette[i * 3] = static_cast<uint8_t>(i);
        palette[i * 3 + 1] = 0x80;
        palette[i * 3 + 2] = static_cast<uint8_t>(255 - i);
    }
    RdpBuffer table(palette.data(), palette.size());
    // Set once before the loop: the palette has to survive the UpdateSettings calls that follow.
    h.gfx.setColorTable(&table, 256);
    EXPECT_EQ(table.p, palette.data()) << "the cursor is not moved";

    // At 15 and 16 bits the first two bytes form a little-endian word and the third is ignored.
    // {0x10, 0x84} is 0x8410, red 16, green 32, blue 16; repeating the upper bits widens these to
    // 0x84, 0x82, 0x84.
    struct Case {
        unsigned depth;
        // Matters at 8 bits: with 1 the first byte is a palette index, with 0 the three bytes are
        // taken as the colour itself. At 24 bits a mode of 1 changes nothing.
        int paletteMode;
        RDP::tagTS_COLOR in;
        RDP::CRdpColor out;
    } cases[] = {
        {16, 0, {0x1F, 0xF8, 0x55}, {255, 0, 255, 255}},
        {16, 0, {0xE0, 0x07, 0x00}, {0, 255, 0, 255}},
        {16, 0, {0x00, 0x00, 0x00}, {0, 0, 0, 255}},
        {16, 0, {0x10, 0x84, 0x00}, {0x84, 0x82, 0x84, 255}},
        {15, 0, {0xE0, 0x03, 0x77}, {0, 255, 0, 255}},
        {15, 0, {0x00, 0x7C, 0x00}, {255, 0, 0, 255}},
        {15, 0, {0x1F, 0x00, 0x00}, {0, 0, 255, 255}},
        {8, 1, {5, 9, 9}, {5, 0x80, 250, 255}},
        {8, 0, {5, 9, 7}, {5, 9, 7, 255}},
        {24, 1, {1, 2, 3}, {1, 2, 3, 255}},
        {32, 0, {1, 2, 3}, {1, 2, 3, 255}},
    };
    for (const Case& k : cases) {
        h.gfx.UpdateSettings(k.depth, k.paletteMode);
        const RDP::CRdpColor c = h.gfx.translateColorToARGB(k.in);
        // The channels are compared as ints in one vector, so a failure prints the four of them as
        // numbers and not as characters.
        EXPECT_EQ((std::vector<int>{c.red, c.green, c.blue, c.alpha}),
                  (std::vector<int>{k.out.red, k.out.green, k.out.blue, k.out.alpha}))
            << "depth " << k.depth << " palette " << k.paletteMode;
    }

    // Short or partial tables change nothing.
    std::vector<uint8_t> other(256 * 3, 0xEE);
    // Filled with 0xEE, unlike entry 5 of the first palette, so a table wrongly taken over would
    // show in the last two checks.
    RdpBuffer otherTable(other.data(), other.size());
    // The buffer is long enough here but the count is 255, not 256.
    h.gfx.setColorTable(&otherTable, 255);
    // The reverse case: 256 entries are claimed over 767 bytes, one short of the 768 they need.
    RdpBuffer truncated(other.data(), other.size() - 1);
    h.gfx.setColorTable(&truncated, 256);
    h.gfx.setColorTable(nullptr, 256);
    // The last case left the depth at 32, where the palette isn't used, so 8-bit palette mode is
    // switched on again before the lookup.
    h.gfx.UpdateSettings(8, 1);
    const RDP::CRdpColor c = h.gfx.translateColorToARGB({5, 0, 0});
    EXPECT_EQ(c.red, 5);
    EXPECT_EQ(c.green, 0x80);
}

// With auto-fit on, a filled rectangle is cut to the work area before the surface sees it, without
// a separate clip call.
TEST_F(UserGraphicsTest, AutoFitClipsDrawingToTheWorkArea) {
    h.setAutoFit(800, 600);
    auto opaque = Zeroed<RDP::tagOPAQUERECT_ORDER_STATE>();
    // The first case reaches from 790 to 810, of which 10 columns lie left of 800. A rectangle
    // that starts right on the edge keeps its place with width 0, while one wholly past it becomes
    // all zeros; both still reach FillRects.
    struct Case {
        RDP::CRdpRect rect;
        const char* filled;
    } cases[] = {
        {{790, 590, 20, 20}, "[(790,590,10,10)]"},
        {{800, 0, 5, 5}, "[(800,0,0,5)]"},
        {{900, 0, 5, 5}, "[(0,0,0,0)]"},
        {{-5, -5, 10, 10}, "[(0,0,5,5)]"},
    };
    for (const Case& k : cases) {
        h.surface.calls.clear();
        // The order fields are 16-bit and signed, which is what lets the case at (-5,-5) through.
        opaque.nLeftRect = static_cast<int16_t>(k.rect.x), opaque.nTopRect = static_cast<int16_t>(k.rect.y);
        opaque.nWidth = static_cast<int16_t>(k.rect.width), opaque.nHeight = static_cast<int16_t>(k.rect.height);
        h.gfx.OpaqueRect(nullptr, opaque);
        // Only the last call is compared, since SetFillColor comes before the fill.
        EXPECT_EQ(h.surface.calls.back(), std::string("FillRects rop=0xf0 ") + k.filled);
    }

    // PatBlt's bounds meet the work area too.
    auto pat = Zeroed<RDP::tagPATBLT_ORDER_STATE>();
    // Covers 700 to 900 by 500 to 700, so it crosses both edges. Brush style 1 keeps the log
    // short: no fill colour, pattern or origin.
    pat.nLeftRect = 700, pat.nTopRect = 500, pat.nWidth = 200, pat.nHeight = 200, pat.brush.BrushStyle = 1;
    // Inclusive edges give 150 x 100 at (750,550); the work area leaves 50 x 50 of that.
    const tagTS_BOUNDSRECT bounds = {750, 550, 899, 649};
    h.surface.calls.clear();
    // With bounds the clip carries the fitting and the rectangle stays 200 x 200; without bounds
    // there is no clip, so the rectangle itself is cut to 100 x 100.
    h.gfx.PatBlt(&bounds, pat);
    h.gfx.PatBlt(nullptr, pat);
    EXPECT_EQ(h.surface.Joined(),
              "ClipToRect (750,550,50,50)\nSetStrokeColor 000000ff\nPatternFillRects rop=0x00 [(700,500,200,200)]\n"
              "SetStrokeColor 000000ff\nPatternFillRects rop=0x00 [(700,500,100,100)]\n");
}

// A copy whose source leaves the work area can only supply part of its pixels. The copy shrinks to
// that part, and the rest of the destination is requested through the socket.
TEST_F(UserGraphicsTest, AutoFitScreenCopiesRefreshWhatTheSourceCannotProvide) {
    h.setAutoFit(800, 600);
    // For a source at 750 with width 100, columns 750 to 799 exist: 50 are copied and destination
    // columns 50 to 99 are refreshed. Past the corner two strips are asked for, the bottom one at
    // full width and then the right one at full height, overlapping in the corner.
    struct Case {
        const char* what;
        RDP::CRdpRect dst;
        int xSrc, ySrc;
        const char* calls;
        // Compared as a vector, so the number and the order of the requests count as well as their
        // rectangles.
        std::vector<std::string> refreshes;
    } cases[] = {
        {"source past the right edge", {0, 0, 100, 100}, 750, 0, "CopyArea (0,0,50,100) from (750,0) rop=0xcc\n",
         {"(50,0,50,100)"}},
        {"source past the bottom edge", {0, 0, 100, 100}, 0, 550, "CopyArea (0,0,100,50) from (0,550) rop=0xcc\n",
         {"(0,50,100,50)"}},
        {"source past the corner", {10, 10, 100, 100}, 750, 550, "CopyArea (10,10,50,50) from (750,550) rop=0xcc\n",
         {"(10,60,100,50)", "(60,10,50,100)"}},
        {"source outside", {0, 0, 100, 100}, 900, 0, "", {"(0,0,100,100)", "(0,0,100,100)"}},
        {"inside", {0, 0, 100, 100}, 10, 10, "CopyArea (0,0,100,100) from (10,10) rop=0xcc\n", {}},
    };
    for (const Case& k : cases) {
        h.surface.calls.clear();
        // Requests gather in the socket as calls do in the surface; both are emptied so that each
        // case sees its own.
        h.socket.sent.clear();
        auto scr = Zeroed<RDP::tagSCRBLT_ORDER_STATE>();
        scr.nLeftRect = static_cast<int16_t>(k.dst.x), scr.nTopRect = static_cast<int16_t>(k.dst.y);
        scr.nWidth = static_cast<int16_t>(k.dst.width), scr.nHeight = static_cast<int16_t>(k.dst.height);
        scr.nXSrc = static_cast<int16_t>(k.xSrc), scr.nYSrc = static_cast<int16_t>(k.ySrc), scr.bRop = 0xCC;
        h.gfx.ScrBlt(nullptr, scr);
        EXPECT_EQ(h.surface.Joined(), k.calls) << k.what;
        EXPECT_EQ(h.Refreshes(), k.refreshes) << k.what;
    }

    // Each rectangle of a MultiScrBlt is fitted on its own.
    auto multi = Zeroed<RDP::tagMULTI_SCRBLT_ORDER_STATE>();
    // The sources start at x 700. Entry 0 reads 700 to 749 and fits; entry 1 starts 100 further
    // right, at 800, where nothing is left to copy.
    multi.nLeftRect = 0, multi.nTopRect = 0, multi.nWidth = 200, multi.nHeight = 100, multi.bRop = 0xCC;
    multi.nXSrc = 700, multi.nYSrc = 0;
    multi.nDeltaEntries = 2;
    multi.rects[0] = {0, 0, 50, 100};
    multi.rects[1] = {100, 0, 200, 100};
    h.surface.calls.clear();
    h.socket.sent.clear();
    h.gfx.MultiScrBlt(nullptr, multi);
    // The second entry makes no CopyArea and no ClipToRect, so a rectangle without a usable source
    // leaves no trace on the surface, only its refresh.
    EXPECT_EQ(h.surface.Joined(), "ClipToRect (0,0,200,100)\nCopyArea (0,0,50,100) from (700,0) rop=0xcc\n");
    EXPECT_EQ(h.Refreshes(), std::vector<std::string>{"(100,0,100,100)"});
}

// The recording surface takes no decodes in place: every bitmap goes through the scratch buffer and
// Blt, with the destination as the clip and no image made.
TEST_F(UserGraphicsTest, DrawImageDecodesIntoAScratchBufferAndBlits) {
    // Each case holds its bitmap, since the image points into the bytes stored beside it and both
    // are needed until DrawImage returns.
    struct Case {
        const char* what;
        RawBitmap bitmap;
        RDP::CRdpRect destination;
        const char* calls;  // "" when nothing is drawn
    } cases[] = {
        {"raw 32-bit classic", RawBitmap(2, 2, 32), {5, 5, 2, 2}, "ClipToRect (5,5,2,2)\nBlt (5,5,2,2) image=2x2\n"},
        {"raw 16-bit classic", RawBitmap(3, 1, 16), {5, 5, 3, 1}, "ClipToRect (5,5,3,1)\nBlt (5,5,3,1) image=3x1\n"},
        {"uncompressed 64 x 64", RawBitmap(64, 64, 32, RDP::CRdpImage::kCodecUncompressed), {0, 0, 64, 64},
         "ClipToRect (0,0,64,64)\nBlt (0,0,64,64) image=64x64\n"},
        // Its 256 KiB no longer lose their upper bits on the way to the decoder; the scratch grows.
        {"uncompressed 256 x 256", RawBitmap(256, 256, 32, RDP::CRdpImage::kCodecUncompressed), {0, 0, 256, 256},
         "ClipToRect (0,0,256,256)\nBlt (0,0,256,256) image=256x256\n"},
        // A destination smaller than the bitmap shows its top-left part.
        {"padded width", RawBitmap(4, 2, 32), {7, 1, 3, 2}, "ClipToRect (7,1,3,2)\nBlt (7,1,4,2) image=4x2\n"},
        {"RemoteFX cannot be drawn here", RawBitmap(2, 2, 32, RDP::CRdpImage::kCodecRemoteFX), {0, 0, 2, 2}, ""},
        {"unknown codec", RawBitmap(2, 2, 32, 7), {0, 0, 2, 2}, ""},
        {"empty destination", RawBitmap(2, 2, 32), {0, 0, 0, 2}, ""},
    };
    // The same string gives both expectations: a non-empty log means DrawImage returns 1, an empty
    // one means it returns 0.
    for (Case& k : cases) {
        h.surface.calls.clear();
        EXPECT_EQ(h.gfx.DrawImage(k.destination, k.bitmap.image), *k.calls ? 1 : 0) << k.what;
        EXPECT_EQ(h.surface.Joined(), k.calls) << k.what;
    }
    EXPECT_EQ(h.surface.counters->created, 0) << "no image is made to draw a bitmap";

    // A length beyond the bytes that arrived, or a size beyond the cap, never reaches a decoder.
    RawBitmap cut(2, 2, 32);
    // 2 x 2 pixels at 32 bits are 16 bytes; the image now claims 17.
    cut.image.dataLength += 1;
    RawBitmap huge(2, 2, 32);
    // Only the claimed size is changed; the buffer still holds the 16 bytes of a 2 x 2 bitmap.
    huge.image.width = huge.image.height = 32768;
    for (RawBitmap* b : {&cut, &huge}) {
        h.surface.calls.clear();
        RDP::CRdpRect destination(0, 0, 2, 2);
        EXPECT_EQ(h.gfx.DrawImage(destination, b->image), 0);
        // Not even the clip may be set, so the checks have to come before the first surface call.
        EXPECT_EQ(h.surface.calls.size(), 0u) << h.surface.Joined();
    }

    // Auto-fit clips the destination only.
    h.setAutoFit(800, 600);
    // Lands on columns 790 to 809. The clip narrows to 10 columns, but the Blt keeps the full 20 x
    // 20 image, so the pixels are neither moved nor scaled.
    RawBitmap edge(20, 20, 32);
    RDP::CRdpRect destination(790, 0, 20, 20);
    h.surface.calls.clear();
    EXPECT_EQ(h.gfx.DrawImage(destination, edge.image), 1);
    EXPECT_EQ(h.surface.Joined(), "ClipToRect (790,0,10,20)\nBlt (790,0,20,20) image=20x20\n");
}

TEST_F(UserGraphicsTest, TheScratchBufferNeverGrowsBeyondTheDesktop) {
    // A 200 x 200 desktop is 256 x 256 in whole tiles: a bitmap of more pixels is not drawn, and the
    // kept scratch buffer does not grow for it, whatever few bytes its run-length data has.
    RDP::CRdpAdvancedSettings& advanced = h.connecter.getRdpSettings().getRdpAdvancedSettings();
    // The desktop size limits what DrawImage accepts, so it is set before the first bitmap.
    advanced.setDesktopWidth(200);
    advanced.setDesktopHeight(200);
    RawBitmap beyond(2, 2, 32);
    // 2048 x 2048 is 4,194,304 pixels against the 65,536 that 256 x 256 allows. The 100 x 100
    // destination doesn't help: the bitmap's own size counts.
    beyond.image.width = 2048;
    beyond.image.height = 2048;
    beyond.image.flags = RDP::CRdpImage::kCompressed;
    RDP::CRdpRect destination(0, 0, 100, 100);
    // Taken after the bitmap and the settings are in place, so the difference covers DrawImage
    // alone.
    const size_t before = qeltest::HeapInUse();
    EXPECT_EQ(h.gfx.DrawImage(destination, beyond.image), 0);
    EXPECT_LT(qeltest::HeapInUse() - before, size_t{4096}) << "heap growth in bytes";
    // A refused bitmap isn't only reported by the return value; the connecter counts it as a
    // failed update.
    EXPECT_EQ(1u, h.connecter.getFailedUpdateCount());

    // Exactly 256 x 256, the largest size the rounding to 64-pixel tiles allows for this desktop,
    // so the limit itself is still accepted.
    RawBitmap desktop(256, 256, 32);
    destination = RDP::CRdpRect(0, 0, 100, 100);
    EXPECT_EQ(h.gfx.DrawImage(destination, desktop.image), 1);
}

// One flat 16-bit interleaved RLE bitmap of width x height: a colour run along the bottom row, then
// background runs (copies of the row below) of up to 65,535 pixels with one-pixel colour runs between
// them (two background runs in a row would start with a foreground pixel).
std::vector<uint8_t> FlatRle16(unsigned width, unsigned height, uint16_t colour) {
    std::vector<uint8_t> out;
    // Lengths and colours go out low byte first, as the RLE orders expect.
    auto u16 = [&](unsigned v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    out.push_back(0xF3);  // colour run, 16-bit length
    u16(width);
    u16(colour);
    // Counts the pixels above the bottom row. A full round covers 65,535 + 1 of them: 1920 x 1080
    // leaves 2,071,680, which takes 32 background runs with 31 single pixels between them, 194
    // bytes in all.
    for (size_t left = size_t{width} * (height - 1); left;) {
        const unsigned n = static_cast<unsigned>(std::min<size_t>(left, 0xFFFF));
        out.push_back(0xF0);  // background run, 16-bit length
        u16(n);
        left -= n;
        // Leaves before the one-pixel run when the background run was the last. Without it the
        // stream would hold a pixel too many and --left would wrap round, so the loop would go on.
        if (!left) break;
        out.push_back(0x61);  // colour run of one pixel
        u16(colour);
        --left;
    }
    return out;
}

// An NSCodec bitmap whose three planes are each one run and four raw bytes.
std::vector<uint8_t> FlatNSCodec(unsigned width, unsigned height) {
    std::vector<uint8_t> out;
    // The plane lengths and long run lengths are 32-bit values, low byte first.
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    // Each plane takes 11 bytes: two equal values, 0xFF, a four-byte run length and four raw
    // bytes. The fourth length, for alpha, is 0.
    for (int plane = 0; plane < 3; ++plane) u32(11);
    u32(0);
    out.insert(out.end(), {1, 0, 0, 0});  // colour loss 1, no subsampling
    for (uint8_t v : {100, 10, 20}) {
        // A value written twice starts a run, and 0xFF says that its length follows as 32 bits.
        out.insert(out.end(), {v, v, 0xFF});
        // The last four bytes of a plane are stored raw, so the run covers four pixels fewer than
        // the bitmap.
        u32(width * height - 4);
        out.insert(out.end(), 4, v);
    }
    return out;
}

// A bitmap of the desktop's size in a few bytes kept the desktop's worth of scratch for the session
// (8,298,976 bytes at 1920 x 1080 and 67,112,960 at 4096 x 4096 for one RLE bitmap; an NSCodec one
// kept three planes besides). It is drawn in bands of rows now, and what stays is one band.
TEST_F(UserGraphicsTest, ABitmapOfTheDesktopsSizeKeepsABandNotTheDesktop) {
    // Both sizes run on the same fixture, so the scratch buffer kept from the first is still there
    // when the second is measured.
    for (unsigned side : {1920u, 4096u}) {
        const unsigned width = side, height = side == 4096 ? 4096 : 1080;
        RDP::CRdpAdvancedSettings& advanced = h.connecter.getRdpSettings().getRdpAdvancedSettings();
        // The desktop is made as large as the bitmap, or the size limit would refuse it before the
        // bands come into play.
        advanced.setDesktopWidth(width);
        advanced.setDesktopHeight(height);
        struct Bitmap {
            const char* what;
            std::vector<uint8_t> bytes;
            uint16_t codec, bpp, flags;
        } bitmaps[] = {
            {"rle", FlatRle16(width, height, 0x1234), RDP::CRdpImage::kCodecClassic, 16, RDP::CRdpImage::kCompressed},
            {"nsc", FlatNSCodec(width, height), RDP::CRdpImage::kCodecNSCodec, 32, 0},
        };
        for (Bitmap& b : bitmaps) {
            const std::string name = std::string(b.what) + "_" + std::to_string(width) + "x" + std::to_string(height);
            SCOPED_TRACE(name);
            RDP::CRdpImage image;
            image.width = static_cast<uint16_t>(width), image.height = static_cast<uint16_t>(height);
            image.bpp = b.bpp, image.codecId = b.codec, image.flags = b.flags;
            image.dataLength = static_cast<uint32_t>(b.bytes.size());
            image.data = RdpBuffer(b.bytes.data(), b.bytes.size());
            // Shows that the input is tiny for its size: the longest, RLE at 4096 x 4096, has 256
            // background runs and 255 single pixels after its 5-byte start, 1538 bytes.
            EXPECT_LT(b.bytes.size(), 1600u) << "bytes of the bitmap";
            h.surface.calls.clear();
            // Makes room before the heap is measured, so that growth of the log's own array isn't
            // counted as memory kept by the drawing.
            h.surface.calls.reserve(256);
            const size_t before = qeltest::HeapInUse();
            RDP::CRdpRect destination(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
            ASSERT_EQ(h.gfx.DrawImage(destination, image), 1);
            const size_t kept = qeltest::HeapInUse() - before;
            RecordProperty("kept_" + name, static_cast<int>(kept));
            // The 64 KiB on top leave room for other heap use during the drawing, such as the text
            // of the recorded calls.
            EXPECT_LE(kept, RDP::CUserGraphics::kScratchBytes + (64u << 10)) << "bytes kept after drawing";
            EXPECT_LE(h.gfx.getScratchBytes(), RDP::CUserGraphics::kScratchBytes);
            // Every row drawn, band by band from the bottom up, each cut to the destination.
            const unsigned bandRows = static_cast<unsigned>(RDP::CUserGraphics::kScratchBytes / 4 / width - 1);
            // The division rounds up, and the top band takes what is left. If a band held 100
            // rows, 1080 rows would need 11 bands and the top one would have 80.
            const unsigned bands = (height + bandRows - 1) / bandRows, top = height - (bands - 1) * bandRows;
            // Each band makes two calls, a ClipToRect and a Blt.
            ASSERT_EQ(h.surface.calls.size(), 2u * bands);
            const std::string size = std::to_string(width) + "x" + std::to_string(top);
            // The clip of the first band is already the whole destination, not just the band's
            // rows.
            EXPECT_EQ(h.surface.calls.front(),
                      "ClipToRect (0,0," + std::to_string(width) + "," + std::to_string(height) + ")");
            // The bands go from the bottom up, so the last Blt is the top band at y 0 with only
            // its remaining rows.
            EXPECT_EQ(h.surface.calls.back(),
                      "Blt (0,0," + std::to_string(width) + "," + std::to_string(top) + ") image=" + size);
        }
    }
    // Covers the four bitmaps drawn above, as the counter isn't reset between them.
    EXPECT_EQ(h.connecter.getFailedUpdateCount(), 0u);
}

// The memory surface takes decodes in place: a bitmap that lands whole on it is decoded into the
// desktop's rows; one cut by its destination goes through the scratch buffer. Both must give the
// same pixels, touch nothing outside, and a failed decode must show nothing but its own data.
struct MemorySurfaceHarness {
    // The order of these members matters: connecter is built on socket and gfx on connecter, and
    // they are destroyed in reverse.
    GraphicsTest::CSendRecordingSocket socket;
    RDP::CRdpConnecter connecter{socket};
    RDPHelpers::CMemoryRdpGraphics surface;
    RDP::CUserGraphics gfx{&connecter};
    explicit MemorySurfaceHarness(unsigned width = 40, unsigned height = 20) : surface(width, height) {
        // Drawing reaches the surface through the connecter, so it has to be set before the first
        // order.
        connecter.setUserGraphics(&surface);
        gfx.UpdateSettings(32, 0);
        // Tells the settings the surface's size, which also sets the largest bitmap DrawImage
        // accepts.
        RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
        advanced.setDesktopWidth(width);
        advanced.setDesktopHeight(height);
    }
    // Takes a copy of the surface, one 32-bit word a pixel, so a snapshot stays as it was while
    // drawing goes on. In memory each word is red, green, blue, alpha.
    std::vector<uint32_t> Pixels() const {
        std::vector<uint8_t> bytes;
        uint32_t w = 0, h = 0;
        surface.CopyPixels(bytes, w, h);
        std::vector<uint32_t> pixels(bytes.size() / 4);
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        return pixels;
    }
};

struct EncodedBitmap {
    const char* what;
    uint16_t bpp;
    std::vector<uint8_t> bytes;
    // The image only points into bytes, so this struct must outlive it and its bytes must not
    // change size while it is in use.
    RDP::CRdpImage Image(uint16_t w, uint16_t h) const {
        RDP::CRdpImage image;
        // Marks the stream as compressed; a test that passes raw pixels has to clear the flag
        // itself.
        image.width = w, image.height = h, image.bpp = bpp, image.flags = RDP::CRdpImage::kCompressed;
        image.dataLength = static_cast<uint32_t>(bytes.size());
        image.data = RdpBuffer(const_cast<uint8_t*>(bytes.data()), bytes.size());
        return image;
    }
};

TEST(UserGraphicsMemorySurface, BitmapsDecodeInPlaceOrThroughTheScratchBufferAlike) {
    // Draws each encoding on two surfaces, once whole and once a column short, and compares them
    // pixel by pixel.
    constexpr unsigned W = 12, H = 5;
    qeltest::PlanarImage planar;
    planar.width = W, planar.height = H;
    std::vector<uint32_t> wire8, wire16, wire24;  // stream order: bottom row first
    for (unsigned y = 0; y < H; ++y)
        for (unsigned x = 0; x < W; ++x) {
            // The left six columns have one red value and each row one green value, which gives
            // the encoders runs; the rest varies so that shifted or swapped pixels show.
            const uint8_t r = static_cast<uint8_t>(x < 6 ? 0x40 : x * 19 + y * 7), g = static_cast<uint8_t>(y * 50),
                          b = static_cast<uint8_t>(x * y * 13);
            planar.r.push_back(r), planar.g.push_back(g), planar.b.push_back(b);
        }
    // Interleaved streams start with the bottom row: k 0 is row 4, so i starts at 4 * 12 = 48.
    for (unsigned k = 0; k < H; ++k)
        for (unsigned x = 0; x < W; ++x) {
            const size_t i = size_t{H - 1 - k} * W + x;
            wire24.push_back(uint32_t{planar.r[i]} << 16 | planar.g[i] << 8 | planar.b[i]);
            // Packs 5, 6 and 5 bits with red on top; the lower bits dropped here are why the
            // 16-bit case expects another red at the end.
            wire16.push_back((planar.r[i] >> 3) << 11 | (planar.g[i] >> 2) << 5 | planar.b[i] >> 3);
            // Only red is used, as the palette index; green and blue play no part in the 8-bit
            // case.
            wire8.push_back(planar.r[i]);
        }
    // 8-bit indices go through a palette whose entry i is red i.
    RDP::CRdpColorQuad quads[256];
    for (unsigned i = 0; i < 256; ++i) quads[i] = {0, 0, static_cast<uint8_t>(i), 0};
    const EncodedBitmap bitmaps[] = {
        {"planar", 32, qeltest::EncodePlanar(planar, true, false)},
        {"interleaved 24", 24, qeltest::EncodeInterleavedRle(wire24, W, H, 3)},
        {"interleaved 16", 16, qeltest::EncodeInterleavedRle(wire16, W, H, 2)},
        {"interleaved 8", 8, qeltest::EncodeInterleavedRle(wire8, W, H, 1)},
    };
    for (const EncodedBitmap& b : bitmaps) {
        SCOPED_TRACE(b.what);
        // Two separate surfaces, so neither way of drawing can cover up a mistake of the other.
        MemorySurfaceHarness inPlace, scratch;
        // One table serves both surfaces, so 8-bit pixels meet the same palette on each. The
        // deleter calls Release before it deletes the object.
        std::unique_ptr<RDP::INativeObject, void (*)(RDP::INativeObject*)> table(
            inPlace.surface.CreateColorTable(quads, 256), [](RDP::INativeObject* o) {
                o->Release();
                delete o;
            });
        inPlace.surface.SetColorTable(table.get());
        scratch.surface.SetColorTable(table.get());
        const std::vector<uint32_t> blank = inPlace.Pixels();
        const RDP::CRdpImage image = b.Image(W, H);
        // whole matches the bitmap and fits on the 40 x 20 surface, which allows a decode in
        // place. cut is one column narrower, which sends the same bitmap through the scratch
        // buffer.
        RDP::CRdpRect whole(7, 3, W, H), cut(7, 3, W - 1, H);
        ASSERT_EQ(inPlace.gfx.DrawImage(whole, image), 1);
        ASSERT_EQ(scratch.gfx.DrawImage(cut, image), 1);
        // A decode in place makes no Blt, so the changed area is checked by itself; it has to be
        // exactly the destination.
        EXPECT_EQ(inPlace.surface.getDirtyRect(), whole);
        const std::vector<uint32_t> a = inPlace.Pixels(), c = scratch.Pixels();
        for (unsigned y = 0; y < 20; ++y)
            for (unsigned x = 0; x < 40; ++x) {
                const size_t i = size_t{y} * 40 + x;
                // Splits the surface in three: pixels outside must be unchanged, columns 7 to 17
                // must agree on both surfaces, and column 18, which cut leaves out, must still be
                // blank on the scratch one.
                const bool inside = x >= 7 && x < 7 + W && y >= 3 && y < 3 + H;
                if (!inside) {
                    ASSERT_EQ(a[i], blank[i]) << "outside, " << x << "," << y;
                } else if (x < 7 + W - 1) {
                    ASSERT_EQ(a[i], c[i]) << x << "," << y;
                } else {
                    ASSERT_EQ(c[i], blank[i]) << "cut off, " << y;
                }
            }
        const size_t corner = size_t{3} * 40 + 7;  // top-left pixel: red 0x40, green 0, blue 0
        const uint8_t* px = reinterpret_cast<const uint8_t*>(&a[corner]);
        // At 16 bits red 0x40 keeps its upper five bits, 8, and widens to 8 << 3 | 8 >> 2 = 0x42.
        // The other depths keep 0x40.
        EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}),
                  (std::vector<int>{b.bpp == 16 ? 0x42 : 0x40, 0, 0, 0xFF}));
    }
}

// A bitmap too large for the scratch buffer is drawn a band of rows at a time: every codec and depth
// must show exactly what a decode of the whole bitmap gives, across band edges too (RLE orders read
// the row below, runs go on from one row to the next), at the usual band height and at the two rows
// a very wide bitmap gets. A stream that fails shows the bands finished before its fault, nothing
// else.
TEST(UserGraphicsMemorySurface, BitmapsDrawnInBandsShowWhatAWholeDecodeGives) {
    // 700 x 260 takes 728,000 bytes decoded and has many rows to a band; 43700 x 4 takes 699,200
    // and is so wide that it falls to the minimum of two.
    struct Size {
        unsigned w, h;
    } sizes[] = {{700, 260}, {43700, 4}};
    for (const Size& size : sizes) {
        const unsigned W = size.w, H = size.h;
        // Guards the test's premise: if the scratch buffer grew past these sizes, no bands would
        // be used and the test would prove nothing.
        ASSERT_GT(size_t{W} * H * 4, RDP::CUserGraphics::kScratchBytes);
        // Rows top first: flat stretches, a gradient, rows repeating the one below, noise.
        uint32_t seed = 7;
        // A fixed seed gives the same noise on each run, so a failure can be repeated. The comma
        // operator first steps the generator and then returns bits 16 to 23.
        auto noise = [&seed] { return seed = seed * 1103515245u + 12345u, static_cast<uint8_t>(seed >> 16); };
        qeltest::PlanarImage rgb;
        rgb.width = W, rgb.height = H;
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x) {
                // Cells of 97 x 23 pixels cycle through the four kinds: x 200, y 30 gives (2 + 1)
                // % 4 = 3, noise. Kind 2 depends on x alone, so its rows repeat the one below.
                const unsigned kind = (x / 97 + y / 23) % 4;
                uint8_t r = 0x40, g = 0x80, b = 0xC0;
                if (kind == 1) r = static_cast<uint8_t>(x), g = static_cast<uint8_t>(x + y), b = static_cast<uint8_t>(y);
                if (kind == 2) r = static_cast<uint8_t>(x * 3), g = static_cast<uint8_t>(x * 5), b = 0x11;
                if (kind == 3) r = noise(), g = noise(), b = noise();
                rgb.r.push_back(r), rgb.g.push_back(g), rgb.b.push_back(b), rgb.a.push_back(noise());
            }
        // Turns a stream row, counted from the bottom, into an index in the top-first planes.
        auto at = [&](unsigned k, unsigned x) { return size_t{H - 1 - k} * W + x; };  // stream row k
        std::vector<uint32_t> wire8, wire16, wire24;
        std::vector<uint8_t> raw24, null32, rgbRows;
        for (unsigned k = 0; k < H; ++k)
            for (unsigned x = 0; x < W; ++x) {
                const size_t i = at(k, x);
                wire8.push_back(rgb.r[i]);
                wire16.push_back((rgb.r[i] >> 3) << 11 | (rgb.g[i] >> 2) << 5 | rgb.b[i] >> 3);
                wire24.push_back(uint32_t{rgb.r[i]} << 16 | rgb.g[i] << 8 | rgb.b[i]);
                // Raw rows need padding to four bytes, but 700 * 3 = 2100 and 43700 * 3 = 131100
                // are multiples of four already. A new width that isn't would need the padding
                // added here.
                raw24.insert(raw24.end(), {rgb.b[i], rgb.g[i], rgb.r[i]});
                null32.insert(null32.end(), {rgb.b[i], rgb.g[i], rgb.r[i], 0});
                rgbRows.insert(rgbRows.end(), {rgb.r[i], rgb.g[i], rgb.b[i]});
            }
        // codec and compressed choose both the direct decode used as the reference and the fields
        // of the image handed to DrawImage, so the two must describe the same bytes.
        struct Case {
            const char* what;
            uint16_t codec, bpp;
            bool compressed;
            std::vector<uint8_t> bytes;
        } cases[] = {
            {"interleaved 8", RDP::CRdpImage::kCodecClassic, 8, true, qeltest::EncodeInterleavedRle(wire8, W, H, 1)},
            {"interleaved 16", RDP::CRdpImage::kCodecClassic, 16, true, qeltest::EncodeInterleavedRle(wire16, W, H, 2)},
            {"interleaved 24", RDP::CRdpImage::kCodecClassic, 24, true, qeltest::EncodeInterleavedRle(wire24, W, H, 3)},
            {"raw 24", RDP::CRdpImage::kCodecClassic, 24, false, raw24},
            {"planar", RDP::CRdpImage::kCodecClassic, 32, true, qeltest::EncodePlanar(rgb, true, true)},
            {"planar raw planes", RDP::CRdpImage::kCodecClassic, 32, true, qeltest::EncodePlanar(rgb, false, false)},
            {"uncompressed", RDP::CRdpImage::kCodecUncompressed, 32, false, null32},
            {"NSCodec", RDP::CRdpImage::kCodecNSCodec, 32, false,
             qeltest::EncodeNSCodec(qeltest::MakeNSCodecPlanes(rgbRows, W, H, 1, false))},
            {"NSCodec subsampled", RDP::CRdpImage::kCodecNSCodec, 32, false,
             qeltest::EncodeNSCodec(qeltest::MakeNSCodecPlanes(rgbRows, W, H, 3, true))},
        };
        for (Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(W) + "x" + std::to_string(H));
            // The surface is 8 columns and 4 rows larger than the bitmap, which leaves a margin
            // where stray writes would show. This one supplies the palette, the decompressor and
            // the blank picture; nothing is drawn on it.
            MemorySurfaceHarness m(W + 8, H + 4);
            RDP::CRdpColorQuad quads[256];
            // The three channels of an entry follow different rules, so swapped channels or a
            // wrong index show: entry 5 is 5, 250, 35.
            for (unsigned i = 0; i < 256; ++i)
                quads[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 0};
            std::unique_ptr<RDP::INativeObject, void (*)(RDP::INativeObject*)> table(
                m.surface.CreateColorTable(quads, 256), [](RDP::INativeObject* o) {
                    o->Release();
                    delete o;
                });
            m.surface.SetColorTable(table.get());
            // The reference comes from calling the decompressor directly, with a buffer for the
            // whole bitmap and no bands.
            RDP::IRdpImageDecompressor& decompressor = *m.surface.GetImageDecompressor();
            std::vector<uint32_t> whole(size_t{W} * H);
            unsigned char* out = reinterpret_cast<unsigned char*>(whole.data());
            const uint32_t n = static_cast<uint32_t>(c.bytes.size());
            int decoded = 0;
            if (c.codec == RDP::CRdpImage::kCodecClassic)
                decoded = decompressor.DecompressRLEBitmapStream(out, whole.size() * 4, uint16_t(W), uint16_t(H),
                                                                 c.bytes.data(), n, c.bpp, c.compressed);
            else if (c.codec == RDP::CRdpImage::kCodecNSCodec)
                decoded = decompressor.DecompressNScodec(RdpReader(c.bytes.data(), n), W, H, whole.data(),
                                                         whole.size() * 4, 0);
            else
                decoded = decompressor.DecompressNullCodec(out, whole.size() * 4, uint16_t(W), uint16_t(H),
                                                           c.bytes.data(), n, true);
            // Stops here on failure, since comparing with a half-filled reference would say
            // nothing.
            ASSERT_EQ(decoded, 1);

            RDP::CRdpImage image;
            image.width = uint16_t(W), image.height = uint16_t(H), image.bpp = c.bpp, image.codecId = c.codec;
            image.flags = c.compressed ? RDP::CRdpImage::kCompressed : 0;
            const std::vector<uint32_t> blank = m.Pixels();
            // Cut by one column, so that nothing decodes in place.
            for (bool cutShort : {false, true}) {
                // A fresh copy for each pass, as the short one cuts it; the image's length and
                // pointer are set again below to match.
                std::vector<uint8_t> bytes(c.bytes);
                if (cutShort) {
                    // Only the interleaved depths 8, 16 and 24 have a short pass. They decode row
                    // after row and can finish some bands before the data runs out.
                    if (c.codec != RDP::CRdpImage::kCodecClassic || !c.compressed || c.bpp == 32) continue;
                    bytes.resize(bytes.size() - 2);  // the top band cannot finish
                }
                // A new surface and scratch buffer for each pass, so bands from the whole stream
                // can't stand in for ones the short stream failed to draw.
                MemorySurfaceHarness fresh(W + 8, H + 4);
                fresh.surface.SetColorTable(table.get());
                image.dataLength = static_cast<uint32_t>(bytes.size());
                image.data = RdpBuffer(bytes.data(), bytes.size());
                RDP::CRdpRect cut(3, 2, static_cast<int32_t>(W - 1), static_cast<int32_t>(H));
                // The short stream returns 0 even though its lower bands have been drawn.
                ASSERT_EQ(fresh.gfx.DrawImage(cut, image), cutShort ? 0 : 1);
                // The bound is kMaxScratchBytes here and not kScratchBytes, because a band has at
                // least two rows however wide the bitmap is.
                EXPECT_LE(fresh.gfx.getScratchBytes(), RDP::CUserGraphics::kMaxScratchBytes);
                const std::vector<uint32_t> got = fresh.Pixels();
                const unsigned bandRows = std::max(2u, unsigned(RDP::CUserGraphics::kScratchBytes / 4 / W) - 1);
                // First row shown by a short stream: the rows of the top band stay blank. With 4
                // rows in bands of two it is 4 - 3 / 2 * 2 = 2. Using H - 1 keeps this right when
                // the bands divide the height evenly; H would give 0.
                const unsigned firstShown = cutShort ? H - (H - 1) / bandRows * bandRows : 0;
                unsigned wrong = 0;
                for (unsigned y = 0; y < H + 4; ++y)
                    for (unsigned x = 0; x < W + 8; ++x) {
                        const size_t i = size_t{y} * (W + 8) + x;
                        const bool inside = x >= 3 && x < 3 + W - 1 && y >= 2 && y < 2 + H;
                        const bool shown = inside && y - 2 >= firstShown;
                        // The reference is top row first like the surface, so only the
                        // destination's offset of (3,2) is taken off.
                        const uint32_t want = shown ? whole[size_t{y - 2} * W + (x - 3)] : blank[i];
                        // Counts each difference but reports only the first three, or one bad band
                        // would print thousands of lines.
                        if (got[i] != want && wrong++ < 3)
                            ADD_FAILURE() << (cutShort ? "short stream" : "whole stream") << " at " << x << "," << y;
                    }
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
}

TEST(UserGraphicsMemorySurface, AFailedDecodeShowsNothingButItsOwnData) {
    MemorySurfaceHarness h;
    const std::vector<uint32_t> blank = h.Pixels();
    // whole fits the 4 x 2 bitmap and can be decoded in place; cut is a column short and takes the
    // scratch buffer.
    RDP::CRdpRect whole(0, 0, 4, 2), cut(0, 0, 3, 2);
    // A planar stream one byte short is refused before a pixel is written, in place or not.
    qeltest::PlanarImage p;
    p.width = 4, p.height = 2;
    p.r.assign(8, 0x11), p.g.assign(8, 0x22), p.b.assign(8, 0x33);
    EncodedBitmap planar{"planar", 32, qeltest::EncodePlanar(p, true, false)};
    planar.bytes.pop_back();
    EXPECT_EQ(h.gfx.DrawImage(whole, planar.Image(4, 2)), 0);
    EXPECT_EQ(h.Pixels(), blank);

    // A good bitmap through the scratch buffer, then a bad one: the scratch's old pixels stay unseen.
    EncodedBitmap good{"raw", 32, std::vector<uint8_t>(4 * 2 * 4, 0x77)};
    good.bytes.resize(good.bytes.size());
    RDP::CRdpImage raw = good.Image(4, 2);
    // Image() marks the bitmap as compressed, but these are 32 bytes of raw pixels.
    raw.flags = 0;
    // Three columns for a bitmap of four, so that it passes through the scratch buffer and leaves
    // its 0x77 pixels there. It lies away from the origin, where the bad bitmap goes next.
    RDP::CRdpRect elsewhere(10, 10, 3, 2);
    ASSERT_EQ(h.gfx.DrawImage(elsewhere, raw), 1);
    // From here on the picture to keep is this one and no longer the blank surface.
    const std::vector<uint32_t> drawn = h.Pixels();
    // If the scratch buffer were blitted despite the failure, the pixels left from the good bitmap
    // would appear at the origin.
    EXPECT_EQ(h.gfx.DrawImage(cut, planar.Image(4, 2)), 0);
    EXPECT_EQ(h.Pixels(), drawn);

    // 8-bit pixels are palette indices until the whole bitmap has decoded: never decoded in place.
    const std::vector<uint32_t> indices(4 * 2, 5);
    EncodedBitmap eight{"interleaved 8", 8, qeltest::EncodeInterleavedRle(indices, 4, 2, 1)};
    eight.bytes.push_back(0x60);  // a colour run whose colour is missing
    // The eight indices are decoded before the fault is met, so a decode in place would have left
    // raw indices on the desktop although the call fails.
    EXPECT_EQ(h.gfx.DrawImage(whole, eight.Image(4, 2)), 0);
    EXPECT_EQ(h.Pixels(), drawn);
}

// DecompressImage is called without a CUserGraphics object: it gets the decompressor and the
// target image as arguments and leaves the surface alone.
TEST_F(UserGraphicsTest, DecompressImageFillsTheTarget) {
    RawBitmap bitmap(2, 1, 24, RDP::CRdpImage::kCodecClassic, 0);
    // Raw rows are blue, green, red.
    const uint8_t row[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0};
    // Two pixels of three bytes make 6, padded to a row of 8, which is just the size of the copied
    // array.
    std::memcpy(bitmap.bytes.data(), row, sizeof row);
    RDPTest::CRecordingRdpGraphics::CImage target(h.surface.counters, "target", 2, 1);
    ASSERT_EQ(RDP::CUserGraphics::DecompressImage(bitmap.image, h.decompressor, &target), 1);
    const uint32_t first = target.pixels[0];
    const uint8_t* px = reinterpret_cast<const uint8_t*>(&first);
    // The first pixel's bytes 01 02 03 are blue, green, red and come out as 03 02 01. Alpha isn't
    // compared.
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{0x03, 0x02, 0x01})) << "RGBA bytes";
    // Without a target the call reports failure by returning 0.
    EXPECT_EQ(RDP::CUserGraphics::DecompressImage(bitmap.image, h.decompressor, nullptr), 0);
}

}  // namespace
