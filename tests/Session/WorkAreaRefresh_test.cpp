// The strips of a grown work area that are asked for again.
#include <gtest/gtest.h>

#include <vector>

#include "Session/WorkAreaRefresh.h"

using RDP::CRdpRect;

// Rectangles are x, y, width, height. The right strip takes the full new height and the lower one
// stops at the old width, so the corner is covered once: 224x768 and 800x168 for the larger case.
TEST(WorkAreaRefresh, EveryGrownStripIsCovered) {
    struct Case {
        const char* what;
        CRdpRect before;
        CRdpRect after;
        std::vector<CRdpRect> strips;
    } cases[] = {
        {"wider", {0, 0, 800, 600}, {0, 0, 1024, 600}, {{800, 0, 224, 600}}},
        {"taller", {0, 0, 800, 600}, {0, 0, 800, 900}, {{0, 600, 800, 300}}},
        {"both: the corner is covered too", {0, 0, 800, 600}, {0, 0, 1024, 768}, {{800, 0, 224, 768}, {0, 600, 800, 168}}},
        {"wider but shorter", {0, 0, 800, 600}, {0, 0, 1024, 500}, {{800, 0, 224, 500}}},
        {"narrower but taller", {0, 0, 800, 600}, {0, 0, 700, 900}, {{0, 600, 700, 300}}},
        {"shrunk", {0, 0, 800, 600}, {0, 0, 640, 480}, {}},
        {"same", {0, 0, 800, 600}, {0, 0, 800, 600}, {}},
        {"from nothing", {0, 0, 0, 0}, {0, 0, 320, 200}, {{0, 0, 320, 200}}},
    };
    for (const Case& k : cases) {
        CRdpRect out[2];
        // Growth has two directions, hence two slots; the comparison also fixes their order, right
        // before below.
        const unsigned n = RDP::WorkAreaRefreshStrips(k.before, k.after, out);
        EXPECT_EQ(std::vector<CRdpRect>(out, out + n), k.strips) << k.what;
    }
}
