#include "TestSupport/CRecordingRdpGraphics.h"

#include <gtest/gtest.h>

// The recording surface is what later tests of the dispatcher and the execution layer read; its
// lines and its object accounting must be right.
TEST(CRecordingRdpGraphics, RecordsCallsAndAccountsForObjects) {
    RDPTest::CRecordingRdpGraphics g;
    RDP::CRdpRectList list(2);
    list.rects[0] = RDP::CRdpRect{1, 2, 3, 4};
    list.rects[1] = RDP::CRdpRect{5, 6, 7, 8};
    g.ClipToRect(RDP::CRdpRect{0, 0, 10, 10});
    g.SetFillColor(RDP::CRdpColor{0x11, 0x22, 0x33, 0xFF});
    g.FillRects(list, 0xF0);
    RDP::INativeImage* image = g.CreateImage(4, 2);
    g.BitBlt(RDP::CRdpRect{0, 0, 4, 2}, image, RDP::CRdpPoint{1, 0}, 0xCC);
    g.BitBlt(RDP::CRdpRect{0, 0, 4, 2}, nullptr, RDP::CRdpPoint{}, 0xCC);
    g.getCacheManager()->getBitmapCacheWaitingList()->Set(0, image);
    g.getCacheManager()->getPointerCache()->Set(30, g.CreateMousePointer(*std::make_unique<RDP::CRdpCursor>()));
    EXPECT_EQ(g.Joined(),
              "ClipToRect (0,0,10,10)\n"
              "SetFillColor 112233ff\n"
              "FillRects rop=0xf0 [(1,2,3,4) (5,6,7,8)]\n"
              "CreateImage 4x2 -> image#1\n"
              "BitBlt (0,0,4,2) image#1 from (1,0) rop=0xcc\n"
              "BitBlt (0,0,4,2) null from (0,0) rop=0xcc\n"
              "CreateMousePointer 0x0 bpp=0 hot=(0,0) xor=0 and=0 -> pointer#2\n");
    EXPECT_EQ(g.counters->created, 2);
    EXPECT_EQ(g.counters->deleted, 1);  // the pointer had no slot to go to
    EXPECT_EQ(g.counters->released, 1);
    EXPECT_EQ(image->stride, 16u);
}
