#include "Codecs/CRfxRegionBands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace RDP::Codecs;

namespace {

RfxRect Rect(int x, int y, int w, int h) {
    RfxRect r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

const int kSide = 96;  // every case lives in a 96 x 96 field

// The pixels of the field the rectangles cover, counted one by one.
std::vector<int> Covered(const std::vector<RfxRect>& rects) {
    std::vector<int> field(kSide * kSide, 0);
    for (const RfxRect& r : rects)
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                if (x >= 0 && y >= 0 && x < kSide && y < kSide) field[y * kSide + x] = 1;
    return field;
}

// Draws `area` through the bands: every piece must lie in the area, and no pixel may be written twice.
// Returns the field written, or an empty vector after a fault (reported).
std::vector<int> Drawn(CRfxRegionBands& bands, const RfxRect& area, size_t* pieces = nullptr) {
    std::vector<int> field(kSide * kSide, 0);
    bool fault = false;
    size_t n = 0;
    bands.ForEachPiece(area, [&](const RfxRect& p) {
        ++n;
        if (p.width < 0 || p.height < 0 || p.x < area.x || p.y < area.y || p.x + p.width > area.x + area.width ||
            p.y + p.height > area.y + area.height) {
            ADD_FAILURE() << "piece {" << p.x << "," << p.y << "," << p.width << "," << p.height << "} outside the area";
            fault = true;
        }
        for (int y = p.y; y < p.y + p.height; ++y)
            for (int x = p.x; x < p.x + p.width; ++x) {
                if (x < 0 || y < 0 || x >= kSide || y >= kSide) continue;
                if (field[y * kSide + x]++) fault = true;
            }
    });
    if (pieces) *pieces = n;
    if (fault) return {};
    return field;
}

std::vector<int> Within(const std::vector<int>& field, const RfxRect& area) {
    std::vector<int> out(field.size(), 0);
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            if (x >= 0 && y >= 0 && x < kSide && y < kSide) out[y * kSide + x] = field[y * kSide + x];
    return out;
}

}  // namespace

// The union drawn through any area is the rectangles' pixels in that area, each once, whatever the
// rectangles' overlaps, repeats, crossings and empty ones.
TEST(CRfxRegionBands, PiecesAreTheUnionOnceThroughEveryArea) {
    struct Case {
        const char* what;
        std::vector<RfxRect> rects;
    };
    std::vector<Case> cases = {
        {"one", {Rect(3, 5, 40, 20)}},
        {"repeated", std::vector<RfxRect>(500, Rect(10, 10, 64, 64))},
        {"nested", {Rect(0, 0, 90, 90), Rect(10, 10, 20, 20), Rect(40, 5, 3, 80)}},
        {"side by side", {Rect(0, 0, 32, 64), Rect(32, 0, 32, 32), Rect(64, 0, 10, 64)}},
        {"stacked", {Rect(0, 0, 64, 10), Rect(0, 10, 64, 10), Rect(0, 20, 30, 10)}},
        {"crossing", {Rect(0, 40, 96, 8), Rect(40, 0, 8, 96), Rect(20, 20, 50, 50)}},
        {"corners touch", {Rect(0, 0, 10, 10), Rect(10, 10, 10, 10), Rect(20, 0, 10, 10)}},
        {"empty ones", {Rect(5, 5, 0, 30), Rect(5, 5, 30, 0), Rect(5, 5, -3, 4), Rect(50, 50, 5, 5)}},
    };
    // A staircase and a grid of strips, made rather than written out.
    Case stairs{"staircase", {}};
    for (int i = 0; i < 60; ++i) stairs.rects.push_back(Rect(i, i / 2, 30, 7 + i % 5));
    cases.push_back(stairs);
    Case grid{"grid", {}};
    for (int i = 0; i < 20; ++i) {
        grid.rects.push_back(Rect(0, 3 * i + 1, kSide, 1));
        grid.rects.push_back(Rect(4 * i + 2, 0, 2, kSide));
    }
    cases.push_back(grid);
    // Pseudo-random rectangles, the same on every run.
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int c = 0; c < 20; ++c) {
        Case random{"random", {}};
        const int n = 1 + next(40);
        for (int i = 0; i < n; ++i) random.rects.push_back(Rect(next(90), next(90), next(50), next(50)));
        cases.push_back(random);
    }
    const RfxRect areas[] = {Rect(0, 0, kSide, kSide), Rect(0, 0, 64, 64), Rect(32, 16, 64, 64), Rect(7, 9, 13, 50),
                             Rect(20, 20, 0, 30), Rect(95, 0, 64, 64)};
    for (const Case& c : cases) {
        CRfxRegionBands bands;
        ASSERT_TRUE(bands.Build(c.rects)) << c.what;
        const std::vector<int> want = Covered(c.rects);
        for (const RfxRect& a : areas) {
            EXPECT_EQ(Within(want, a), Drawn(bands, a))
                << c.what << " through {" << a.x << "," << a.y << "," << a.width << "," << a.height << "}";
        }
    }
}

TEST(CRfxRegionBands, RepeatsAndCoverFoldIntoOnePiece) {
    CRfxRegionBands bands;
    std::vector<RfxRect> rects(65535, Rect(0, 0, 64, 64));
    ASSERT_TRUE(bands.Build(rects));
    EXPECT_EQ(1u, bands.bandCount());
    EXPECT_EQ(1u, bands.spanCount());
    // Rectangles inside a larger one, and two halves side by side, are one piece too.
    ASSERT_TRUE(bands.Build({Rect(0, 0, 32, 64), Rect(32, 0, 32, 64), Rect(5, 5, 10, 10), Rect(20, 30, 40, 2)}));
    EXPECT_EQ(1u, bands.bandCount());
    size_t pieces = 0;
    EXPECT_EQ(Within(Covered({Rect(0, 0, 64, 64)}), Rect(0, 0, 64, 64)), Drawn(bands, Rect(0, 0, 64, 64), &pieces));
    EXPECT_EQ(1u, pieces);
}

TEST(CRfxRegionBands, TouchingAreaGivesOneEmptyPiece) {
    CRfxRegionBands bands;
    ASSERT_TRUE(bands.Build({Rect(64, 0, 5, 5)}));
    std::vector<RfxRect> got;
    bands.ForEachPiece(Rect(0, 0, 64, 64), [&](const RfxRect& p) { got.push_back(p); });
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(64, got[0].x);
    EXPECT_EQ(0, got[0].width);
    EXPECT_EQ(5, got[0].height);
    got.clear();
    bands.ForEachPiece(Rect(0, 6, 64, 64), [&](const RfxRect& p) { got.push_back(p); });
    EXPECT_TRUE(got.empty());
}

// Crossing strips fold n rectangles into about n^2 / 4 spans: past the limit the region is refused
// and nothing is kept; below it the same pattern is accepted.
TEST(CRfxRegionBands, FinelyFoldedRegionsAreRefused) {
    auto strips = [](int n) {
        std::vector<RfxRect> rects;
        for (int i = 0; i < n; ++i) {
            rects.push_back(Rect(0, 2 * i, 2 * n, 1));
            rects.push_back(Rect(2 * i, 0, 1, 2 * n));
        }
        return rects;
    };
    CRfxRegionBands bands;
    ASSERT_TRUE(bands.Build(strips(40)));
    EXPECT_FALSE(bands.empty());
    EXPECT_LE(bands.spanCount(), CRfxRegionBands::MaxSpans(80));
    EXPECT_FALSE(bands.Build(strips(300)));
    EXPECT_TRUE(bands.empty());
    EXPECT_EQ(0u, bands.spanCount());
    // The largest region a message can carry, every rectangle a strip: refused, having collected no
    // more than the limit.
    EXPECT_FALSE(bands.Build(strips(32767)));
    EXPECT_TRUE(bands.empty());
}
