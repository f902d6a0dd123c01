#include "RDPHelpers/Rop3.h"

#include <gtest/gtest.h>

#include "RawSurfaceFixture.h"

using RawSurfaceTest::CCountingImage;
using RawSurfaceTest::CTestSurface;
using RawSurfaceTest::FillNoise;

namespace {

template <class P>
class Rop3Test : public ::testing::Test {};
using PixelTypes = ::testing::Types<RdpColorRGBA, RdpColorBGRA, RdpColorRGB565, RdpColorBGR565>;
TYPED_TEST_SUITE(Rop3Test, PixelTypes);

template <class P>
RDPHelpers::PixelArea<P> AreaOf(CCountingImage<P>& image) {
    RdpBuffer bytes;
    image.LockImageBytes(bytes);
    return RDPHelpers::PixelArea<P>::FromLock(image, bytes);
}

template <class P>
RDPHelpers::Rop3Brush<P> SolidBrush(typename P::Word fill, typename P::Word stroke) {
    RDPHelpers::Rop3Brush<P> b{fill, stroke, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0};
    return b;
}

// A word whose colour bits are all `byte` and whose alpha (32-bit types) is `alpha`.
template <class P>
typename P::Word Spread(uint8_t byte, uint8_t alpha) {
    if (P::kBytes == 4) return static_cast<typename P::Word>(uint32_t{alpha} << 24 | uint32_t{byte} * 0x010101u);
    return static_cast<typename P::Word>(byte | byte << 8);
}

}  // namespace

// With D = 0xAA, S = 0xCC and P = 0xF0 in every colour byte, each code's result is the code itself:
// the formulas must match the truth tables. Run on a row long enough for the eight-pixel loop and
// its tail, through both paths.
TYPED_TEST(Rop3Test, TruthTableGivesEachCodeInEveryColourByte) {
    using P = TypeParam;
    using Word = typename P::Word;
    for (unsigned rop : RDPHelpers::Rop3::kSupported) {
        for (bool reference : {false, true}) {
            CCountingImage<P> dst(19, 2), src(19, 2);
            for (Word& w : dst.Words()) w = Spread<P>(0xAA, 0x12);
            for (Word& w : src.Words()) w = Spread<P>(0xCC, 0x34);
            const auto brush = SolidBrush<P>(Spread<P>(0xF0, 0x56), 0);
            const auto da = AreaOf(dst), sa = AreaOf(src);
            const RDP::CRdpRect all{0, 0, 19, 2};
            const bool drawn = reference ? RDPHelpers::Rop3FillReference<P>(da, all, &sa, 0, 0, brush, rop)
                                         : RDPHelpers::Rop3Fill<P>(da, all, &sa, 0, 0, brush, rop);
            ASSERT_TRUE(drawn);
            const uint8_t alpha = rop == RDPHelpers::Rop3::kSrcCopy ? 0x34 : 0xFF;
            for (Word w : dst.Words())
                ASSERT_EQ(w, Spread<P>(static_cast<uint8_t>(rop), alpha))
                    << std::hex << "rop " << rop << (reference ? " reference" : " fast");
        }
    }
}

// The fast loops against the per-pixel reference: noise images, a real brush with odd origins
// (negative ones too), rectangles at every alignment, all codes and a few unsupported ones.
// Every width from 1 to 40 (a narrow rectangle, rows of whole eights and a rest, rows wide enough to
// hold their brush row), at random places, brushes and origins, with the brush made for the
// rectangle and read from a list's grid.
TYPED_TEST(Rop3Test, FastPathMatchesReference) {
    using P = TypeParam;
    std::mt19937 rng(7);
    std::vector<unsigned> codes(std::begin(RDPHelpers::Rop3::kSupported), std::end(RDPHelpers::Rop3::kSupported));
    codes.insert(codes.end(), {0x01u, 0x99u, 0xFEu});
    constexpr int32_t kW = 47, kH = 21, kSrcW = 43, kSrcH = 17;
    for (unsigned rop : codes) {
        for (int32_t w = 1; w <= 40; ++w) {
            for (bool grid : {false, true}) {
                CCountingImage<P> fast(kW, kH), ref(kW, kH), src(kSrcW, kSrcH);
                FillNoise(fast.Words(), 100 + w);
                ref.Words() = fast.Words();
                FillNoise(src.Words(), 200 + w);
                RDPHelpers::Rop3Brush<P> brush;
                brush.fill = static_cast<typename P::Word>(rng());
                brush.stroke = static_cast<typename P::Word>(rng());
                for (uint8_t& row : brush.rows) row = static_cast<uint8_t>(rng());
                brush.originX = static_cast<int32_t>(rng() % 23) - 11;
                brush.originY = static_cast<int32_t>(rng() % 23) - 11;
                typename RDPHelpers::Rop3Brush<P>::Grid made;
                brush.MakeGrid(made);
                RDPHelpers::Rop3Brush<P> used = brush;
                if (grid) used.grid = &made;
                const int32_t h = 1 + rng() % 17;
                const RDP::CRdpRect rect{static_cast<int32_t>(rng() % (kW - w + 1)),
                                         static_cast<int32_t>(rng() % (kH - h + 1)), w, h};
                const int32_t sx = rng() % (kSrcW - w + 1), sy = rng() % (kSrcH - h + 1);
                const auto sa = AreaOf(src);
                const bool a = RDPHelpers::Rop3Fill<P>(AreaOf(fast), rect, &sa, sx, sy, used, rop);
                const bool b = RDPHelpers::Rop3FillReference<P>(AreaOf(ref), rect, &sa, sx, sy, brush, rop);
                EXPECT_EQ(a, b);
                ASSERT_EQ(fast.Words(), ref.Words()) << std::hex << "rop " << rop << std::dec << " width " << w
                                                     << (grid ? " from the grid" : "");
            }
        }
    }
}

TYPED_TEST(Rop3Test, SourceOperationsWithoutSourceDrawNothing) {
    using P = TypeParam;
    for (unsigned rop : RDPHelpers::Rop3::kSupported) {
        CCountingImage<P> dst(9, 3);
        FillNoise(dst.Words(), 3);
        const auto before = dst.Words();
        const bool drawn = RDPHelpers::Rop3Fill<P>(AreaOf(dst), RDP::CRdpRect{0, 0, 9, 3}, nullptr, 0, 0,
                                                   SolidBrush<P>(1, 2), rop);
        EXPECT_EQ(drawn, !RDPHelpers::Rop3::UsesSource(rop)) << std::hex << rop;
        if (!drawn) {
            EXPECT_EQ(dst.Words(), before) << std::hex << rop;
        }
    }
}

TEST(Rop3, WhichCodesUseSourceAndPattern) {
    using namespace RDPHelpers::Rop3;
    for (unsigned rop : {0x00u, 0x55u, 0x5Au, 0xA5u, 0xF0u, 0xFFu}) EXPECT_FALSE(UsesSource(rop)) << std::hex << rop;
    for (unsigned rop : {0x0Cu, 0x11u, 0x22u, 0x33u, 0x44u, 0x66u, 0x6Cu, 0x88u, 0xB8u, 0xBBu, 0xC0u, 0xCCu, 0xE2u,
                         0xEEu, 0xFBu})
        EXPECT_TRUE(UsesSource(rop)) << std::hex << rop;
    EXPECT_TRUE(UsesPattern(0x5A));
    EXPECT_FALSE(UsesPattern(0x66));
    EXPECT_FALSE(UsesPattern(0x00));
    EXPECT_EQ(std::size(kSupported), 21u);
    EXPECT_FALSE(IsSupported(0x99));
}

// The renderer's PerformROP3: cutting, the source point, and the vectors of the 32-bit form.
TEST(PerformROP3, PatInvertInvertsColourAndForcesAlpha) {
    auto* image = new CCountingImage<RdpColorRGBA>(4, 1);
    CTestSurface<RdpColorRGBA> surface(image);
    image->At(2, 0) = 0x12345678;
    surface.SetFillColor(RDP::CRdpColor{0xFF, 0xFF, 0xFF, 0x00});  // the word 0x00FFFFFF
    surface.SetPattern(RDP::CRdpPattern::GetSolidFillPattern());
    RDP::CRdpRect rect{2, 0, 1, 1};
    surface.PerformROP3(rect, 0x5A, nullptr, 0, 0);
    EXPECT_EQ(image->At(2, 0), 0xFFCBA987u);
}

TEST(PerformROP3, SrcCopyKeepsAlphaNotSrcCopyMakesItOpaque) {
    auto* image = new CCountingImage<RdpColorRGBA>(2, 1);
    CTestSurface<RdpColorRGBA> surface(image);
    CCountingImage<RdpColorRGBA> source(1, 1);
    source.At(0, 0) = 0x00102030;
    RDP::CRdpRect a{0, 0, 1, 1}, b{1, 0, 1, 1};
    surface.PerformROP3(a, 0xCC, &source, 0, 0);
    surface.PerformROP3(b, 0x33, &source, 0, 0);
    EXPECT_EQ(image->At(0, 0), 0x00102030u);
    EXPECT_EQ(image->At(1, 0), 0xFFEFDFCFu);
}

TEST(PerformROP3, BlacknessIgnoresTheFillColour) {
    auto* image = new CCountingImage<RdpColorRGB565>(3, 2);
    CTestSurface<RdpColorRGB565> surface(image);
    for (auto& w : image->Words()) w = 0x1234;
    surface.SetFillColor(RDP::CRdpColor{0xFF, 0xFF, 0xFF, 0xFF});
    RDP::CRdpRect rect{0, 0, 3, 2};
    surface.PerformROP3(rect, 0x00, nullptr, 0, 0);
    for (auto w : image->Words()) EXPECT_EQ(w, 0x0000);
}

// Pattern byte 0 = 0x80 is stored as brush row 7: with origin (0, 0) exactly the pixels with
// y mod 8 = 7 and x mod 8 = 0 take the fill colour.
TEST(PerformROP3, PatCopyWalksTheBrushFromItsOrigin) {
    auto* image = new CCountingImage<RdpColorBGRA>(20, 18);
    CTestSurface<RdpColorBGRA> surface(image);
    const RDP::CRdpColor fill{1, 2, 3, 255}, stroke{9, 8, 7, 255};
    surface.SetFillColor(fill);
    surface.SetStrokeColor(stroke);
    surface.SetPattern(RDP::CRdpPattern{{0x80, 0, 0, 0, 0, 0, 0, 0}});
    RDP::CRdpRect rect{0, 0, 20, 18};
    surface.PerformROP3(rect, 0xF0, nullptr, 0, 0);
    for (uint32_t y = 0; y < 18; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_EQ(image->At(x, y), RdpColorBGRA::FromColor(y % 8 == 7 && x % 8 == 0 ? fill : stroke)) << x << "," << y;

    // Origin (3, 0): column 0 uses bit 7 - 5 = 2 of the row, the same bit as column 8.
    surface.SetFillColor(fill);
    surface.SetStrokeColor(stroke);
    surface.SetPattern(RDP::CRdpPattern{{0, 0, 0, 0, 0, 0, 0, 0x04}});  // row 0 of the brush: bit 2
    surface.SetPatternOrigin(3, 0);
    rect = RDP::CRdpRect{0, 0, 16, 1};
    surface.PerformROP3(rect, 0xF0, nullptr, 0, 0);
    for (uint32_t x = 0; x < 16; ++x)
        EXPECT_EQ(image->At(x, 0), RdpColorBGRA::FromColor(x % 8 == 0 ? fill : stroke)) << x;
}

TEST(PerformROP3, CutsToTheImageAndMovesTheSourcePoint) {
    auto* image = new CCountingImage<RdpColorRGBA>(8, 4);
    CTestSurface<RdpColorRGBA> surface(image);
    CCountingImage<RdpColorRGBA> source(20, 4);
    for (uint32_t x = 0; x < 20; ++x) source.At(x, 0) = 0xFF000000u | x;

    RDP::CRdpRect rect{-4, 0, 6, 1};
    surface.PerformROP3(rect, 0xCC, &source, 10, 0);
    EXPECT_EQ(rect, (RDP::CRdpRect{0, 0, 2, 1}));
    EXPECT_EQ(image->At(0, 0), 0xFF00000Eu);  // source column 14
    EXPECT_EQ(image->At(1, 0), 0xFF00000Fu);

    RDP::CRdpRect empty{3, 2, 0, 5};
    surface.PerformROP3(empty, 0xFF, nullptr, 0, 0);
    EXPECT_EQ(empty, (RDP::CRdpRect{3, 2, 0, 5}));
    RDP::CRdpRect outside{100, 100, 5, 5};
    surface.PerformROP3(outside, 0xFF, nullptr, 0, 0);
    EXPECT_EQ(outside, RDP::CRdpRect{});
}

// A source area reaching past the source image is cut on both sides: nothing outside the source is
// read, and the destination keeps what the source could not cover.
TEST(PerformROP3, SourceAreaIsCutToTheSourceImage) {
    auto* image = new CCountingImage<RdpColorRGBA>(10, 10);
    CTestSurface<RdpColorRGBA> surface(image);
    CCountingImage<RdpColorRGBA> source(4, 4);
    for (auto& w : source.Words()) w = 0xFF0000FF;
    RDP::CRdpRect rect{1, 1, 8, 8};
    surface.PerformROP3(rect, 0xCC, &source, 2, -1);
    EXPECT_EQ(rect, (RDP::CRdpRect{1, 2, 2, 4}));
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(image->At(x, y), (x >= 1 && x < 3 && y >= 2 && y < 6) ? 0xFF0000FFu : 0u) << x << "," << y;

    RDP::CRdpRect far{0, 0, 4, 4};
    surface.PerformROP3(far, 0xCC, &source, 0x7FFFFFF0, 0);
    EXPECT_EQ(far, RDP::CRdpRect{});
}

TEST(PerformROP3, UnsupportedCodeDrawsNothingButKeepsTheCut) {
    auto* image = new CCountingImage<RdpColorRGBA>(4, 4);
    CTestSurface<RdpColorRGBA> surface(image);
    FillNoise(image->Words(), 5);
    const auto before = image->Words();
    RDP::CRdpRect rect{-1, -1, 3, 3};
    surface.PerformROP3(rect, 0x99, nullptr, 0, 0);
    EXPECT_EQ(image->Words(), before);
    EXPECT_EQ(rect, (RDP::CRdpRect{0, 0, 2, 2}));
}

// Destination locked first and unlocked last; a failing source leaves no lock behind.
TEST(PerformROP3, LocksArePairedAndNested) {
    CCountingImage<RdpColorRGBA>::Counters dc, sc;
    auto* image = new CCountingImage<RdpColorRGBA>(4, 4, &dc);
    CTestSurface<RdpColorRGBA> surface(image);
    CCountingImage<RdpColorRGBA> source(4, 4, &sc);
    RDP::CRdpRect rect{0, 0, 4, 4};
    surface.PerformROP3(rect, 0x66, &source, 0, 0);
    EXPECT_EQ(dc.locks, 1);
    EXPECT_EQ(dc.unlocks, 1);
    EXPECT_EQ(sc.locks, 1);
    EXPECT_EQ(sc.unlocks, 1);

    source.failLock = true;
    rect = RDP::CRdpRect{0, 0, 4, 4};
    surface.PerformROP3(rect, 0x66, &source, 0, 0);
    EXPECT_EQ(dc.unlocks, 2);
    EXPECT_EQ(sc.locks, 2);
    EXPECT_EQ(sc.unlocks, 1);

    image->noPixels = true;
    rect = RDP::CRdpRect{0, 0, 4, 4};
    surface.PerformROP3(rect, 0xFF, nullptr, 0, 0);
    EXPECT_EQ(dc.locks, 3);
    EXPECT_EQ(dc.unlocks, 3);
    EXPECT_EQ(rect, RDP::CRdpRect{});

    image->noPixels = false;
    image->failLock = true;
    rect = RDP::CRdpRect{0, 0, 4, 4};
    surface.PerformROP3(rect, 0xFF, nullptr, 0, 0);
    EXPECT_EQ(dc.locks, 4);
    EXPECT_EQ(dc.unlocks, 3);
}
