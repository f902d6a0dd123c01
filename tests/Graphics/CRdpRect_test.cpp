/*
 * Checks rectangle intersection and union, and rectangle list creation, at their edges: empty,
 * touching and overflowing input.
 */
#include "Graphics/CRdpRect.h"

#include <gtest/gtest.h>

#include "Graphics/CRdpRectList.h"

using RDP::CRdpRect;

TEST(CRdpRect, IntersectAndUnion) {
    struct Case {
        CRdpRect a, b, meet;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
        {{0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5}},  // touching keeps a zero width
        {{0, 0, 10, 10}, {11, 0, 5, 5}, {0, 0, 0, 0}},
        {{0, 0, 10, 10}, {2, 2, -1, 3}, {0, 0, 0, 0}},   // negative sizes are empty
        {{INT32_MAX - 1, 0, INT32_MAX, 4}, {0, 0, INT32_MAX, 2}, {INT32_MAX - 1, 0, 1, 2}},
    };
    // In the last row a's right edge exceeds INT32_MAX, so a 32-bit sum would overflow; b ends at
    // INT32_MAX, leaving width 1.
    for (const Case& c : cases) EXPECT_EQ(CRdpRect::Intersect(c.a, c.b), c.meet);
    EXPECT_EQ(CRdpRect::Union({1, 2, 3, 4}, {10, 0, 1, 1}), (CRdpRect{1, 0, 10, 6}));
    // A zero-width operand adds nothing, not even its position.
    EXPECT_EQ(CRdpRect::Union({1, 2, 3, 4}, {10, 0, 0, 1}), (CRdpRect{1, 2, 3, 4}));
    EXPECT_EQ(CRdpRect::Union({0, 0, 0, 0}, {10, 0, 2, 1}), (CRdpRect{10, 0, 2, 1}));
    // The true span is 4294967295, so the width saturates.
    EXPECT_EQ(CRdpRect::Union({INT32_MIN, 0, 1, 1}, {INT32_MAX - 1, 0, 1, 1}).width, INT32_MAX);
}

TEST(CRdpRectList, ZeroedRectanglesOrNone) {
    RDP::CRdpRectList list(3);
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.rects[2], CRdpRect{});
    EXPECT_EQ(RDP::CRdpRectList(0).count, 0u);
    // An unobtainable count reads back as 0.
    EXPECT_EQ(RDP::CRdpRectList(0xFFFFFFFFu).count, 0u);
}
