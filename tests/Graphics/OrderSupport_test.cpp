// What the client's capability record announces, order kind by order kind, and the order decoder
// refusing every kind that is not announced before its reader runs.
#include "Graphics/OrderSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/DispatcherFixture.h"
#include "Graphics/ICacheManager.h"
#include "Graphics/RecordingOrderHandler.h"
#include "Graphics/SecondaryOrderRecords.h"
#include "PublishedVectors.h"
#include "Session/Capabilities/ClientCapabilities.h"

using namespace RDP;
using RDPTest::CRecordingRdpGraphics;
using RDPTest::NegotiateAsConnected;
using RDPTest::RecordingOrderHandler;
using RDPTest::RecordingSocket;

namespace {

std::string Bits(uint32_t mask) {
    std::string s;
    for (unsigned i = 0; i < 32; ++i)
        if ((mask >> i) & 1u) s += (s.empty() ? "" : ",") + std::to_string(i);
    return s;
}

// The record as a connection sends it in its Confirm Active.
ClientCapabilities AsSent() {
    RecordingSocket socket;
    CRecordingRdpGraphics surface;
    CRdpConnecter connecter(socket);
    NegotiateAsConnected(connecter, surface);
    ClientCapabilities caps = *connecter.getClientCapabilities();
    connecter.setUserGraphics(nullptr);
    return caps;
}

TEST(OrderSupport, TheRecordAnnouncesWhatItsConfirmActiveCarries) {
    ClientCapabilities caps = AsSent();
    ASSERT_EQ(0u, caps.brush.brushSupportLevel) << "no surface caches brushes";
    OrderSupport s = OrderSupport::Announced(caps);
    // DstBlt, PatBlt, ScrBlt, OpaqueRect, MemBlt and the four Multi orders, by encoding number, and
    // the glyph orders xrdp sends unannounced (FastIndex, GlyphIndex).
    EXPECT_EQ("0,1,2,10,13,15,16,17,18,19,27", Bits(s.primary));
    // The bitmap caches (revisions 1 to 3) and the colour table cache; the glyph cache as above. No
    // brush cache (7): brush support level 0.
    EXPECT_EQ("0,1,2,3,4,5,8", Bits(s.secondary));
    EXPECT_FALSE(s.hasSecondary(SecondaryOrderType::CacheBrush));
    EXPECT_EQ("13", Bits(s.altSec)) << "frame markers only";
    EXPECT_EQ(0u, s.nineGridBytes);
    EXPECT_EQ(0u, s.offscreenEntries);

    // Each capability that would announce more.
    caps.order.orderSupport[8] = 1;   // LineTo
    caps.order.orderSupport[27] = 1;  // GlyphIndex
    caps.order.orderSupport[7] = 1;   // DrawNineGrid: not without its cache set
    caps.glyphCache.glyphSupportLevel = 3;
    caps.brush.brushSupportLevel = 1;
    caps.present[ClientCapabilities::OffscreenCache] = true;
    caps.offscreen.offscreenSupportLevel = 1;
    s = OrderSupport::Announced(caps);
    EXPECT_EQ("0,1,2,9,10,13,15,16,17,18,19,27", Bits(s.primary));
    EXPECT_EQ("0,1,2,3,4,5,7,8", Bits(s.secondary));
    EXPECT_EQ("0,1,13", Bits(s.altSec));
    EXPECT_EQ(1024u * 1024, s.offscreenBytes);
    EXPECT_EQ(20u, s.offscreenEntries);
    caps.present[ClientCapabilities::DrawNineGrid] = true;
    s = OrderSupport::Announced(caps);
    EXPECT_EQ("0,1,2,7,9,10,13,15,16,17,18,19,27", Bits(s.primary));
    EXPECT_EQ("0,1,2,3,4,13", Bits(s.altSec));
    EXPECT_EQ(2560u * 1024, s.nineGridBytes);

    // And each that takes away.
    caps = AsSent();
    caps.present[ClientCapabilities::BitmapCache] = false;
    caps.present[ClientCapabilities::BitmapCacheRev2] = false;
    caps.present[ClientCapabilities::ColorTableCache] = false;
    caps.order.orderSupportExFlags = 0;
    s = OrderSupport::Announced(caps);
    EXPECT_EQ("3", Bits(s.secondary));
    EXPECT_EQ("", Bits(s.altSec));
    caps.present[ClientCapabilities::BitmapCacheRev2] = true;
    caps.order.orderSupportExFlags = 0x0006;
    caps.order.orderFlags = 0x002A;  // no ORDERFLAGS_EXTRA_FLAGS: the extra flags do not count
    s = OrderSupport::Announced(caps);
    EXPECT_EQ("0,2,3,4,5", Bits(s.secondary));
    EXPECT_EQ("", Bits(s.altSec));
}

TEST(OrderSupport, UnannouncedOrdersReachNeitherTheirReaderNorTheHandler) {
    RecordingOrderHandler handler;
    CRdpOrderDecoder decoder(handler);
    decoder.setOrderSupport(OrderSupport());
    struct Case {
        const char* what;
        const char* hex;
        OrderResult::xcode_enum result;
    } cases[] = {
        {"DstBlt", "09 00 00", OrderResult::Unsupported},
        {"GlyphIndex", "09 1b 00 00 00", OrderResult::Unsupported},
        {"primary type 3 has no decoder", "09 03 00", OrderResult::Failed},
        {"Cache Bitmap", "03 00 00 00 00 00 00 00 01 01 20 00 00 00 00", OrderResult::Unsupported},
        {"Cache Color Table", "03 fc ff 00 00 01 00 00 00", OrderResult::Unsupported},
        {"secondary type 6 has no decoder", "03 fa ff 00 00 06 00", OrderResult::Failed},
        {"Stream Bitmap First", "0a 00 20 01 00 00 10 00 10 04 00 04 00 01 02 03 04", OrderResult::Unsupported},
        {"Frame Marker", "36 00 00 00 00", OrderResult::Unsupported},
        {"alternate secondary type 14 is unknown", "3a", OrderResult::Failed},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = PublishedVectors::Hex(c.hex);
        RdpReader data(bytes.data(), bytes.size());
        EXPECT_EQ(c.result, decoder.ProcessUpdateOrders(1, data, static_cast<unsigned>(bytes.size()))) << c.what;
    }
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
}

TEST(OrderSupport, OutsideASessionEveryKindIsTakenWithTheDefaultCacheSizes) {
    const OrderSupport all = OrderSupport::All();
    EXPECT_EQ(0xFFFFFFFFu, all.primary);
    EXPECT_EQ(ICacheManager::kNineGridBudget, all.nineGridBytes) << "the cache budgets what the record announces";
    EXPECT_EQ(1024u * 1024, all.offscreenBytes);
    EXPECT_EQ(20u, all.offscreenEntries);
}

}  // namespace
