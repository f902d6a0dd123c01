// Published drawing orders decoded by the order decoder and executed by CUserGraphics: the primary
// order's surface calls, and the published Cache Bitmap (Revision 2) decoded through the real
// decompressor into the waiting list, pixel for pixel against its published decompressed form.
#include <gtest/gtest.h>

#include <vector>

#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/UserGraphicsHarness.h"
#include "PublishedVectors.h"

namespace {

using GraphicsTest::UserGraphicsHarness;
using RDP::OrderResult;

OrderResult::xcode_enum Execute(RDP::CRdpOrderDecoder& decoder, std::vector<uint8_t> bytes) {
    RdpBuffer update(bytes.data(), bytes.size());
    return decoder.ProcessUpdateOrders(1, update, static_cast<unsigned>(bytes.size()));
}

TEST(UserGraphicsPublished, OpaqueRectAtSixteenBits) {
    UserGraphicsHarness h;
    h.gfx.UpdateSettings(16, 0);
    RDP::CRdpOrderDecoder decoder(h.gfx);
    const std::vector<uint8_t> order = PublishedVectors::HexBlock("ms-rdpegdi.md", "] 4.1.5 OpaqueRect");
    ASSERT_FALSE(order.empty());
    ASSERT_EQ(Execute(decoder, order), OrderResult::Ok);
    // Colour 0x0273 in RGB565: red 0, green 0x13, blue 0x13.
    EXPECT_EQ(h.surface.Joined(), "SetFillColor 004d9cff\nFillRects rop=0xf0 [(0,0,1024,768)]\n");
}

TEST(UserGraphicsPublished, CacheBitmapRevisionTwoLandsInTheWaitingList) {
    UserGraphicsHarness h;
    h.gfx.UpdateSettings(16, 0);
    RDP::CRdpOrderDecoder decoder(h.gfx);
    const std::vector<uint8_t> order = PublishedVectors::HexBlock("ms-rdpegdi.md", "] 4.2.2 Cache Bitmap (Revision 2)");
    const std::vector<uint8_t> expected =
        PublishedVectors::HexBlock("ms-rdpegdi.md", "] 4.2.2 Cache Bitmap (Revision 2)", 2);
    ASSERT_EQ(expected.size(), 32u * 32 * 2);
    ASSERT_EQ(Execute(decoder, order), OrderResult::Ok);

    auto* image = dynamic_cast<RDPTest::CRecordingRdpGraphics::CImage*>(h.surface.cache.getBitmapCacheWaitingList()->Get(1));
    ASSERT_NE(image, nullptr) << "CBR2_DO_NOT_CACHE for cache id 1";
    ASSERT_EQ(image->pixels.size(), 32u * 32);
    int wrong = 0;
    for (unsigned y = 0; y < 32; ++y) {
        for (unsigned x = 0; x < 32; ++x) {
            // The published rows run bottom-up.
            const size_t at = ((31 - y) * 32 + x) * 2;
            const unsigned v = expected[at] | expected[at + 1] << 8;
            const uint8_t want[4] = {RdpExpand5(v >> 11), RdpExpand6((v >> 5) & 0x3F), RdpExpand5(v & 0x1F), 0xFF};
            const uint8_t* got = reinterpret_cast<const uint8_t*>(&image->pixels[y * 32 + x]);
            for (int c = 0; c < 4; ++c) wrong += got[c] != want[c];
        }
    }
    EXPECT_EQ(wrong, 0);

    // A MemBlt from the waiting list draws it.
    h.surface.calls.clear();
    RDP::tagMEMBLT_ORDER_STATE mem = {};
    mem.cacheId = 1;
    mem.cacheIndex = RDP::CUserGraphics::kWaitingListIndex;
    mem.nWidth = 32, mem.nHeight = 32, mem.bRop = 0xCC;
    h.gfx.MemBlt(nullptr, mem);
    EXPECT_EQ(h.surface.Joined(), "BitBlt (0,0,32,32) " + image->name + " from (0,0) rop=0xcc\n");
}

}  // namespace
