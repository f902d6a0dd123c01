// What the drawing surface reports to the negotiation, and the server's pointer cache sizes
// reaching its cache manager.
#include <gtest/gtest.h>

#include "Graphics/CObjectCache.h"
#include "Session/Capabilities/SurfaceCapabilitiesQuery.h"
#include "TestSupport/CRecordingRdpGraphics.h"

TEST(SurfaceCapabilitiesQuery, ReadsTheSurfaceAndSizesThePointerCaches) {
    RDPTest::CRecordingRdpGraphics surface;
    surface.capabilities.words[RDP::CRdpPlatformCapabilities::kBrushes] = 0;
    surface.capabilities.words[RDP::CRdpPlatformCapabilities::kScreenBlits] = 7;
    RDP::ServerCapabilityRecord server;
    server.hasPointer = true;
    server.colorPointerCacheSize = 25;
    server.hasPointerCacheSize = true;
    server.pointerCacheSize = 30;
    const RDP::SurfaceCapabilities s = RDP::QuerySurfaceCapabilities(&surface, server);
    EXPECT_EQ(s.words[RDP::SurfaceCapabilities::Brushes], 0u);
    EXPECT_EQ(s.words[RDP::SurfaceCapabilities::ScreenBlits], 7u);
    EXPECT_EQ(s.colorPointerSlots, 25u);
    EXPECT_EQ(s.pointerSlots, 30u);
    EXPECT_EQ(surface.cache.getPointerCache()->getCount(), 30u);
    // the cache manager's own sizes, as a server of the published examples expects them
    EXPECT_EQ(s.colorTableSlots, 6u);
    EXPECT_EQ(s.desktopSaveSize, 230400u);

    // An 8-byte Pointer set leaves the pointer cache as it was.
    RDP::ServerCapabilityRecord older;
    older.hasPointer = true;
    older.colorPointerCacheSize = 10;
    EXPECT_EQ(RDP::QuerySurfaceCapabilities(&surface, older).pointerSlots, 30u);

    const RDP::SurfaceCapabilities none = RDP::QuerySurfaceCapabilities(nullptr, server);
    EXPECT_EQ(none.words[0], 1u) << "no surface: the defaults";
}
