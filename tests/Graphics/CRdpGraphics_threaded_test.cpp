// The dispatcher on its own loop: a reset before a new connection attempt waits until the graphics
// thread has finished what it holds, so nothing it uses is reset under it.
#include <gtest/gtest.h>

#include <string>

#include "Graphics/DispatcherFixture.h"
#include "Utils/CEventLoop.h"

using namespace RDP;
using namespace RDPTest;

TEST_F(DispatcherTest, ResetStateWaitsForTheGraphicsLoop) {
    Utils::CEventLoop loop(12, "gfx_loop");
    loop.SetHandler(graphics.get());
    uint8_t mask[4] = {0x80, 0, 0, 0};
    tagCACHE_GLYPH_ORDER glyph{};
    glyph.cGlyphs = 1;
    glyph.glyphData[0] = {5, 0, 0, 1, 1, RdpBuffer(mask, sizeof mask)};
    ASSERT_EQ(OrderResult::Ok, graphics->getExecutionLayer().CacheGlyph(glyph));
    ASSERT_EQ(1, loop.Start());
    graphics->setPendingKeys(7);
    graphics->getExecutionLayer().setKeyListSent();
    const int kUpdates = 40;
    for (int i = 0; i < kUpdates; ++i) ASSERT_EQ(1, FastPath(0, "01 00 09 00 0c 48 00 37 01"));
    graphics->ResetState();

    // Every queued update was drawn before the reset went on.
    int drawn = 0;
    for (const std::string& call : surface.calls) drawn += call.rfind("StrokeRects", 0) == 0;
    EXPECT_EQ(kUpdates, drawn);
    EXPECT_EQ(0, graphics->getPendingKeys());
    EXPECT_FALSE(graphics->getExecutionLayer().isKeyListSent());
    EXPECT_EQ(nullptr, graphics->getExecutionLayer().getGlyphCache().Get(0, 5)) << "the last server's glyphs are gone";

    // The history starts again: a short order without a type is a PatBlt now.
    surface.calls.clear();
    ASSERT_EQ(1, FastPath(0, "01 00 01 00 00"));
    loop.ExitLoop();
    EXPECT_EQ(1, loop.Join());
    EXPECT_FALSE(surface.Joined().find("StrokeRects") != std::string::npos) << surface.Joined();
    EXPECT_FALSE(aborted());
}
