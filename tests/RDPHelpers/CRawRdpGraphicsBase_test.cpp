#include "RDPHelpers/CRawRdpGraphicsBase.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "RawSurfaceFixture.h"

using RawSurfaceTest::CCountingImage;
using RawSurfaceTest::CTestSurface;
using RawSurfaceTest::FillNoise;
using RawSurfaceTest::MakeList;
using RDP::CRdpRect;

namespace {

constexpr uint32_t kW = 23, kH = 17;

// A surface over a noise-filled image plus the plain model the expectations are computed on: every
// operation is restated per pixel on `model` and the image must equal it afterwards.
template <class P>
class RendererTest : public ::testing::Test {
protected:
    using Word = typename P::Word;

    RendererTest() : image(new CCountingImage<P>(kW, kH, &counters, 3)), surface(image) {
        FillNoise(image->Words(), 11);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) model.push_back(image->At(x, y));
    }

    Word& M(int32_t x, int32_t y) { return model[size_t(y) * kW + x]; }
    static bool Inside(const CRdpRect& r, int64_t x, int64_t y) {
        return x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
    }
    // Applies f to every model pixel inside rect (and the image).
    template <class F>
    void ModelEach(const CRdpRect& rect, F f) {
        for (int32_t y = 0; y < int32_t(kH); ++y)
            for (int32_t x = 0; x < int32_t(kW); ++x)
                if (Inside(rect, x, y)) f(x, y, M(x, y));
    }
    void ExpectModel(const char* what) {
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                ASSERT_EQ(image->At(x, y), M(x, y)) << what << " at " << x << "," << y;
    }
    void ExpectReset() {
        EXPECT_FALSE(surface.isClipActive());
        EXPECT_EQ(surface.getFillColor(), P::kReset);
        EXPECT_EQ(surface.getStrokeColor(), P::kReset);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(surface.getBrush()[i], 0);
    }

    typename CCountingImage<P>::Counters counters;
    CCountingImage<P>* image;  // owned by the surface
    CTestSurface<P> surface;
    std::vector<Word> model;
};

using PixelTypes = ::testing::Types<RdpColorRGBA, RdpColorBGRA, RdpColorRGB565, RdpColorBGR565>;
TYPED_TEST_SUITE(RendererTest, PixelTypes);

const RDP::CRdpColor kRed{0xF8, 0x10, 0x08, 0xFF};
const RDP::CRdpColor kBlue{0x08, 0x20, 0xF0, 0xFF};

}  // namespace

// Solid fills: rectangles inside, across every edge and wholly outside, with and without a clip,
// one and several per list; the pixels are the fill colour (or opaque black) exactly where the
// rectangle, the clip and the image meet, and the drawing state is reset afterwards.
TYPED_TEST(RendererTest, SolidFillsDrawExactlyInsideClipAndImage) {
    using P = TypeParam;
    struct Case {
        std::vector<CRdpRect> rects;
        bool clip;
        CRdpRect clipRect;
        unsigned rop;
    } cases[] = {
        {{{2, 3, 5, 4}}, false, {}, 0xF0},
        {{{-3, -2, 6, 5}, {20, 14, 10, 10}, {-100, 5, 1000, 1}}, false, {}, 0xF0},
        {{{0, 0, 23, 17}, {5, 5, 0, 3}, {4, 4, -3, 2}}, true, {4, 2, 9, 8}, 0xF0},
        {{{1, 1, 600, 3}}, false, {}, 0x00},
        {{{1, 1, 5, 5}, {10, 10, 4, 4}}, true, {3, 3, 9, 9}, 0x00},
        {{{30, 30, 4, 4}}, false, {}, 0xF0},
    };
    for (const Case& c : cases) {
        this->surface.SetFillColor(kRed);
        RDP::CRdpRectList list(static_cast<unsigned>(c.rects.size()));
        for (unsigned i = 0; i < list.count; ++i) list.rects[i] = c.rects[i];
        if (c.clip) this->surface.ClipToRect(c.clipRect);
        this->surface.FillRects(list, c.rop);
        const typename P::Word value = c.rop == 0 ? P::kReset : P::FromColor(kRed);
        for (const CRdpRect& r : c.rects) {
            const CRdpRect drawn = c.clip ? CRdpRect::Intersect(r, c.clipRect) : r;
            this->ModelEach(drawn, [&](int32_t, int32_t, typename P::Word& m) { m = value; });
        }
        this->ExpectModel("fill");
        this->ExpectReset();
    }
    EXPECT_EQ(this->counters.locks, this->counters.unlocks);
}

// Any ROP but BLACKNESS and PATCOPY goes through the pattern path with an all-ones brush.
TYPED_TEST(RendererTest, FillWithPatInvertXorsTheFillColour) {
    using P = TypeParam;
    this->surface.SetFillColor(kBlue);
    this->surface.SetPattern(RDP::CRdpPattern{{0x0F, 0, 0, 0, 0, 0, 0, 0}});  // overridden
    this->surface.FillRects(MakeList({{-2, 4, 9, 30}}), 0x5A);
    const typename P::Word force = P::kBytes == 4 ? static_cast<typename P::Word>(0xFF000000u) : 0;
    this->ModelEach(CRdpRect{-2, 4, 9, 30}, [&](int32_t, int32_t, typename P::Word& m) {
        m = static_cast<typename P::Word>((m ^ P::FromColor(kBlue)) | force);
    });
    this->ExpectModel("patinvert");
    this->ExpectReset();
}

TYPED_TEST(RendererTest, PatternFillWithBlacknessFillsBlackThroughTheFastFill) {
    using P = TypeParam;
    this->surface.SetFillColor(kRed);
    this->surface.PatternFillRects(MakeList({{3, 3, 4, 4}}), 0x00);
    this->ModelEach(CRdpRect{3, 3, 4, 4}, [&](int32_t, int32_t, typename P::Word& m) { m = P::kReset; });
    this->ExpectModel("blackness");
    this->ExpectReset();
}

// A list of many patterned rectangles: the first ones make the brush pixels they read, the rest
// (once as many have been made as the brush holds) read the brush made once for the list; every
// pixel is the brush's at its place from the origin either way.
TYPED_TEST(RendererTest, PatternListDrawsTheBrushFromItsOriginInEveryRectangle) {
    using P = TypeParam;
    using Word = typename P::Word;
    const RDP::CRdpPattern pattern{{0x81, 0x42, 0x24, 0x18, 0xF0, 0x0F, 0xAA, 0x55}};
    const auto rects = {CRdpRect{-1, 0, 3, 2},  CRdpRect{4, 3, 4, 3},   CRdpRect{9, 6, 5, 4},   CRdpRect{14, 9, 3, 5},
                        CRdpRect{19, 12, 4, 2}, CRdpRect{3, 0, 5, 3},   CRdpRect{8, 3, 3, 4},   CRdpRect{13, 6, 4, 5},
                        CRdpRect{18, 9, 5, 2},  CRdpRect{2, 12, 3, 3},  CRdpRect{7, 0, 4, 4},   CRdpRect{12, 3, 5, 5},
                        CRdpRect{17, 6, 3, 2},  CRdpRect{1, 14, 4, 3}};
    this->surface.SetFillColor(kBlue);
    this->surface.SetStrokeColor(kRed);
    this->surface.SetPattern(pattern);
    this->surface.SetPatternOrigin(3, -5);
    this->surface.PatternFillRects(MakeList(rects), 0xA5);
    const Word force = P::kBytes == 4 ? static_cast<Word>(0xFF000000u) : 0;
    for (const CRdpRect& r : rects)
        this->ModelEach(r, [&](int32_t x, int32_t y, Word& m) {
            // The pattern's rows run bottom to top: row (y - originY) mod 8 is rows[7 - that].
            const uint8_t bits = pattern.rows[7 - ((y + 5) & 7)];
            const Word p = ((bits >> (7 - ((x - 3) & 7))) & 1) ? P::FromColor(kBlue) : P::FromColor(kRed);
            m = static_cast<Word>(~(p ^ m) | force);
        });
    this->ExpectModel("pdxn list");
    this->ExpectReset();
}

// A clip set before a list of three rectangles applies to all three, for each list operation.
TYPED_TEST(RendererTest, ClipAppliesToEveryRectangleOfAListThenEnds) {
    using P = TypeParam;
    const CRdpRect clip{5, 0, 10, 12};
    const auto rects = {CRdpRect{0, 0, 8, 3}, CRdpRect{12, 4, 8, 3}, CRdpRect{6, 10, 3, 6}};
    for (int op = 0; op < 3; ++op) {
        this->surface.SetFillColor(kBlue);
        this->surface.SetStrokeColor(kRed);
        this->surface.SetPattern(RDP::CRdpPattern::GetSolidFillPattern());
        this->surface.ClipToRect(clip);
        if (op == 0) this->surface.FillRects(MakeList(rects), 0x55);
        if (op == 1) this->surface.PatternFillRects(MakeList(rects), 0x55);
        if (op == 2) this->surface.StrokeRects(MakeList(rects), 0x55);
        for (const CRdpRect& r : rects)
            this->ModelEach(CRdpRect::Intersect(r, clip), [&](int32_t, int32_t, typename P::Word& m) {
                m = static_cast<typename P::Word>(~m | (P::kBytes == 4 ? 0xFF000000u : 0));
            });
        this->ExpectModel("dstinvert");
        this->ExpectReset();
    }
}

// Blits from an image: SRCCOPY (pixels as they are) and a computed code, clipped and cut at every
// edge; the clip is consumed, colours and brush stay.
TYPED_TEST(RendererTest, BitBltCopiesAndCombinesWithClipAndEdges) {
    using P = TypeParam;
    using Word = typename P::Word;
    CCountingImage<P> source(9, 7);
    FillNoise(source.Words(), 21);
    struct Case {
        CRdpRect dst;
        RDP::CRdpPoint from;
        bool clip;
        CRdpRect clipRect;
        unsigned rop;
    } cases[] = {
        {{3, 2, 9, 7}, {0, 0}, false, {}, 0xCC},
        {{-4, -3, 9, 7}, {0, 0}, false, {}, 0xCC},
        {{18, 12, 9, 7}, {0, 0}, false, {}, 0x66},
        {{2, 2, 20, 20}, {1, 2}, true, {4, 3, 5, 5}, 0x88},
        {{0, 0, 4, 4}, {-2, 5}, false, {}, 0xCC},  // source area partly outside the source
    };
    for (const Case& c : cases) {
        this->surface.SetFillColor(kRed);
        if (c.clip) this->surface.ClipToRect(c.clipRect);
        this->surface.BitBlt(c.dst, &source, c.from, c.rop);
        const CRdpRect area = c.clip ? CRdpRect::Intersect(c.dst, c.clipRect) : c.dst;
        this->ModelEach(area, [&](int32_t x, int32_t y, Word& m) {
            const int64_t sx = c.from.x + (x - c.dst.x), sy = c.from.y + (y - c.dst.y);
            if (sx < 0 || sy < 0 || sx >= 9 || sy >= 7) return;
            m = RDPHelpers::Rop3ReferencePixel<P>(c.rop, m, source.At(uint32_t(sx), uint32_t(sy)), 0);
        });
        this->ExpectModel("bitblt");
        EXPECT_FALSE(this->surface.isClipActive());
        EXPECT_EQ(this->surface.getFillColor(), P::FromColor(kRed));
    }
}

TYPED_TEST(RendererTest, BitBltWithoutSourceDrawsNothingAndKeepsTheClip) {
    this->surface.ClipToRect(CRdpRect{0, 0, 2, 2});
    this->surface.BitBlt(CRdpRect{0, 0, 5, 5}, nullptr, RDP::CRdpPoint{}, 0xCC);
    this->ExpectModel("null source");
    EXPECT_TRUE(this->surface.isClipActive());
    EXPECT_TRUE(this->surface.getDirtyRect().isEmpty());
    EXPECT_EQ(this->counters.locks, 0);
}

// Decoded pixels: a larger rectangle is cut to the image's size, a clip reads the image from the
// offset it cut, and rows the data does not hold are not read.
TYPED_TEST(RendererTest, BltCopiesDecodedPixelsWithinImageAndData) {
    using P = TypeParam;
    using Word = typename P::Word;
    std::vector<Word> pixels(8 * 6);
    FillNoise(pixels, 31);
    RDP::CRdpImage image;
    image.width = 8;
    image.height = 6;
    image.data = RdpReader(pixels.data(), pixels.size() * sizeof(Word));
    struct Case {
        CRdpRect dst;
        bool clip;
        CRdpRect clipRect;
        size_t bytes;  // of the data the cursor spans
    } cases[] = {
        {{1, 1, 8, 3}, false, {}, 48 * sizeof(Word)},    // 3 of 6 rows
        {{4, 4, 20, 6}, false, {}, 48 * sizeof(Word)},   // 8 of 20 columns
        {{18, -2, 8, 6}, false, {}, 48 * sizeof(Word)},  // cut right and top
        {{2, 2, 8, 6}, true, {5, 4, 3, 10}, 48 * sizeof(Word)},
        {{0, 9, 8, 6}, false, {}, 21 * sizeof(Word)},    // data holds 2 whole rows
    };
    for (const Case& c : cases) {
        image.data = RdpReader(pixels.data(), c.bytes);
        if (c.clip) this->surface.ClipToRect(c.clipRect);
        this->surface.Blt(c.dst, image);
        const size_t rows = c.bytes / (8 * sizeof(Word));
        const CRdpRect area = c.clip ? CRdpRect::Intersect(c.dst, c.clipRect) : c.dst;
        this->ModelEach(area, [&](int32_t x, int32_t y, Word& m) {
            const int32_t ix = x - c.dst.x, iy = y - c.dst.y;
            if (ix < 8 && size_t(iy) < rows) m = pixels[size_t(iy) * 8 + ix];
        });
        this->ExpectModel("blt");
        EXPECT_FALSE(this->surface.isClipActive());
    }
    image.data = RdpBuffer();
    this->surface.Blt(CRdpRect{0, 0, 8, 6}, image);
    this->ExpectModel("no data");
}

// Screen to screen in every direction, overlapping, cut at the edges, with source areas partly
// outside the screen: the result equals a copy through a separate buffer of what the source held.
TYPED_TEST(RendererTest, CopyAreaMovesOverlappingAreasExactly) {
    using Word = typename TypeParam::Word;
    struct Case {
        CRdpRect dst;
        RDP::CRdpPoint from;
    } cases[] = {
        {{2, 3, 15, 10}, {2, 2}},    // down by one row
        {{2, 2, 15, 10}, {2, 3}},    // up by one row
        {{3, 2, 15, 10}, {2, 2}},    // right by one column
        {{2, 2, 15, 10}, {3, 2}},    // left
        {{4, 5, 15, 10}, {1, 1}},    // down and right
        {{1, 1, 15, 10}, {5, 6}},    // up and left
        {{-3, 10, 30, 12}, {0, 0}},  // cut on every side
        {{0, 0, 8, 8}, {19, 14}},    // source runs off the screen
        {{0, 0, 5, 5}, {-3, -2}},    // source starts before it
        // rows narrow enough to move through registers, and the first that does not
        {{3, 2, 1, 6}, {2, 2}},
        {{3, 2, 7, 6}, {2, 2}},
        {{2, 2, 7, 6}, {3, 2}},
        {{3, 2, 16, 6}, {2, 2}},
        {{2, 2, 16, 6}, {3, 3}},
        {{3, 2, 17, 6}, {2, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<Word> before = this->model;
        this->surface.CopyArea(c.dst, CRdpRect{c.from.x, c.from.y, 99, 99}, 0xCC);
        this->ModelEach(c.dst, [&](int32_t x, int32_t y, Word& m) {
            const int64_t sx = c.from.x + (x - c.dst.x), sy = c.from.y + (y - c.dst.y);
            if (sx < 0 || sy < 0 || sx >= kW || sy >= kH) return;
            m = before[size_t(sy) * kW + size_t(sx)];
        });
        this->ExpectModel("copyarea");
    }
    EXPECT_EQ(this->counters.locks, this->counters.unlocks);
}

TYPED_TEST(RendererTest, CopyAreaWithOtherRopDrawsNothingAndKeepsTheClip) {
    this->surface.ClipToRect(CRdpRect{0, 0, 4, 4});
    this->surface.CopyArea(CRdpRect{0, 0, 5, 5}, CRdpRect{1, 1, 5, 5}, 0x66);
    this->ExpectModel("0x66");
    EXPECT_TRUE(this->surface.isClipActive());
    this->surface.CopyArea(CRdpRect{0, 0, 5, 5}, CRdpRect{1, 1, 5, 5}, 0xCC);
    EXPECT_FALSE(this->surface.isClipActive());
    EXPECT_EQ(this->surface.getDirtyRect(), (CRdpRect{0, 0, 4, 4}));
}

TYPED_TEST(RendererTest, CopyAreaToImageCopiesTheScreenArea) {
    using Word = typename TypeParam::Word;
    CCountingImage<TypeParam> target(6, 4);
    this->surface.CopyAreaToImage(CRdpRect{20, 15, 6, 4}, &target);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            const bool on = 20 + x < kW && 15 + y < kH;
            EXPECT_EQ(target.At(x, y), on ? this->M(20 + x, 15 + y) : Word{0}) << x << "," << y;
        }
    CCountingImage<TypeParam> small(2, 2);
    this->surface.CopyAreaToImage(CRdpRect{0, 0, 3, 3}, &small);
    EXPECT_EQ(small.At(0, 0), Word{0});
}

// The dirty rectangle: the first rectangle after Flush, even an empty one; later empty ones change
// nothing; non-empty ones grow the bounding box; it never leaves the image.
TYPED_TEST(RendererTest, DirtyRectangleFollowsWhatWasDrawn) {
    auto& s = this->surface;
    s.FillRects(MakeList({{4, 4, 0, 3}}), 0xF0);
    EXPECT_EQ(s.getDirtyRect(), (CRdpRect{4, 4, 0, 3}));
    s.FillRects(MakeList({{2, 3, 4, 5}}), 0xF0);
    EXPECT_EQ(s.getDirtyRect(), (CRdpRect{2, 3, 4, 5}));
    s.FillRects(MakeList({{7, 7, 0, 0}}), 0xF0);
    EXPECT_EQ(s.getDirtyRect(), (CRdpRect{2, 3, 4, 5}));
    s.StrokeRects(MakeList({{10, 1, 2, 2}}), 0x55);
    EXPECT_EQ(s.getDirtyRect(), (CRdpRect{2, 1, 10, 7}));
    s.CopyArea(CRdpRect{20, 14, 10, 10}, CRdpRect{0, 0, 1, 1}, 0xCC);
    EXPECT_EQ(s.getDirtyRect(), (CRdpRect{2, 1, 21, 16}));
    s.Flush();
    EXPECT_EQ(s.getDirtyRect(), CRdpRect{});
    s.FillRects(MakeList({{-5, -5, 100, 100}}), 0x00);
    EXPECT_EQ(s.getDirtyRect(), (CRdpRect{0, 0, int32_t(kW), int32_t(kH)}));
    s.Flush();
    s.FillRects(MakeList({{3, 3, -4, 2}}), 0xF0);
    EXPECT_EQ(s.getDirtyRect(), CRdpRect{});
}

// The pixel count adds up the areas actually written, overdraw included, and survives Flush;
// what falls outside the image, empty rectangles and unlockable destinations add nothing.
TYPED_TEST(RendererTest, PixelsDrawnCountsTheAreaWritten) {
    auto& s = this->surface;
    s.FillRects(MakeList({{2, 3, 4, 5}, {2, 3, 4, 5}}), 0xF0);
    EXPECT_EQ(s.getPixelsDrawn(), 40u);
    s.Flush();
    s.FillRects(MakeList({{-5, -5, 100, 100}, {3, 3, -4, 2}, {7, 7, 0, 0}}), 0x00);
    EXPECT_EQ(s.getPixelsDrawn(), 40u + kW * kH);
    s.CopyArea(CRdpRect{20, 14, 10, 10}, CRdpRect{0, 0, 10, 10}, 0xCC);
    EXPECT_EQ(s.getPixelsDrawn(), 40u + kW * kH + 3 * 3);
    this->image->failLock = true;
    s.FillRects(MakeList({{0, 0, 5, 5}}), 0xF0);
    EXPECT_EQ(s.getPixelsDrawn(), 40u + kW * kH + 3 * 3);
}

// A destination that cannot be locked draws nothing and, for the fast fill, resets nothing; one
// without pixels is unlocked once.
TYPED_TEST(RendererTest, DestinationLockFailuresDrawNothing) {
    auto& s = this->surface;
    this->image->failLock = true;
    s.SetFillColor(kRed);
    s.ClipToRect(CRdpRect{0, 0, 5, 5});
    s.FillRects(MakeList({{0, 0, 5, 5}}), 0xF0);
    EXPECT_TRUE(s.isClipActive());
    EXPECT_EQ(s.getFillColor(), TypeParam::FromColor(kRed));
    s.Blt(CRdpRect{0, 0, 1, 1}, RDP::CRdpImage{});
    s.CopyArea(CRdpRect{0, 0, 3, 3}, CRdpRect{1, 1, 3, 3}, 0xCC);
    s.StrokeRects(MakeList({{0, 0, 3, 3}}), 0x55);
    EXPECT_EQ(this->counters.unlocks, 0);
    EXPECT_TRUE(s.getDirtyRect().isEmpty());

    this->image->failLock = false;
    this->image->noPixels = true;
    const int locks = this->counters.locks;
    s.FillRects(MakeList({{0, 0, 5, 5}}), 0xF0);
    s.PatternFillRects(MakeList({{0, 0, 5, 5}}), 0x5A);
    s.CopyArea(CRdpRect{0, 0, 3, 3}, CRdpRect{1, 1, 3, 3}, 0xCC);
    EXPECT_EQ(this->counters.locks - locks, 3);
    EXPECT_EQ(this->counters.unlocks, 3);
    this->image->noPixels = false;
    this->ExpectModel("nothing drawn");
}

TEST(Renderer, SetDestinationImageDisposesOfThePreviousOne) {
    CCountingImage<RdpColorRGBA>::Counters a, b;
    auto* first = new CCountingImage<RdpColorRGBA>(2, 2, &a);
    auto* second = new CCountingImage<RdpColorRGBA>(2, 2, &b);
    {
        CTestSurface<RdpColorRGBA> surface(first);
        surface.SetDestinationImage(first);
        EXPECT_EQ(a.deletes, 0);
        surface.SetDestinationImage(second);
        EXPECT_EQ(a.releases, 1);
        EXPECT_EQ(a.deletes, 1);
        EXPECT_EQ(surface.getDestinationImage(), second);
        EXPECT_NE(surface.getCacheManager(), nullptr);
        EXPECT_EQ(surface.getCacheManager()->getOwner(), &surface);
    }
    EXPECT_EQ(b.releases, 1);
    EXPECT_EQ(b.deletes, 1);
}

TEST(Renderer, ConstructionStateAndBrushOrder) {
    CTestSurface<RdpColorRGB565> surface(nullptr);
    for (uint32_t w : surface.getPlatformCapabilities()->words) EXPECT_EQ(w, 0u);
    EXPECT_EQ(surface.getFillColor(), 0);
    surface.SetPattern(RDP::CRdpPattern{{1, 2, 3, 4, 5, 6, 7, 8}});
    EXPECT_EQ(surface.getBrush()[0], 8);
    EXPECT_EQ(surface.getBrush()[7], 1);
    surface.SetFillColor(RDP::CRdpColor{0xFF, 0x00, 0x00, 0x00});
    EXPECT_EQ(surface.getFillColor(), 0x001F);
    // No destination: drawing does nothing and nothing breaks.
    surface.FillRects(MakeList({{0, 0, 4, 4}}), 0xF0);
    surface.BitBlt(CRdpRect{0, 0, 4, 4}, nullptr, RDP::CRdpPoint{}, 0xCC);
    RdpBuffer bytes;
    EXPECT_FALSE(surface.LockDestImage(bytes));
}

// Images whose pixels cannot be drawn safely count as images without pixels.
TEST(Renderer, MisalignedOrShortLocksAreNotDrawnInto) {
    struct CBadImage : RDP::INativeImage {
        std::vector<uint32_t> words = std::vector<uint32_t>(64, 7);
        size_t offset = 0, bytes = 0;
        int unlocks = 0;
        void Release() override {}
        bool LockImageBytes(RdpBuffer& b) override {
            b = RdpBuffer(reinterpret_cast<unsigned char*>(words.data()) + offset, bytes);
            return true;
        }
        void UnlockImageBytes() override { ++unlocks; }
    };
    struct Case {
        uint32_t stride;
        size_t offset, bytes;
    } cases[] = {{32, 1, 200}, {30, 0, 250}, {16, 0, 250}, {32, 0, 32 * 7 + 31}};
    for (const Case& c : cases) {
        auto* image = new CBadImage();
        image->width = 8;
        image->height = 8;
        image->stride = c.stride;
        image->offset = c.offset;
        image->bytes = c.bytes;
        CTestSurface<RdpColorRGBA> surface(image);
        surface.FillRects(MakeList({{0, 0, 8, 8}}), 0x00);
        for (uint32_t w : image->words) EXPECT_EQ(w, 7u);
        EXPECT_EQ(image->unlocks, 1);
    }
}
