// The parts of the Android surface that need no Java: colour tables, cached images, and the desktop
// image's lock without a Bitmap (no VM in this process, so every Java call is skipped).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Android/CRdpAndroidGraphics.h"
#include "Android/CThreadLock.h"
#include "Graphics/RdpColorTableEntries.h"
#include "Utils/ErrorInfo.h"

namespace {

uint32_t Word(const RdpReader& bytes, unsigned i) {
    uint32_t w;
    std::memcpy(&w, bytes.p + 4 * i, 4);
    return w;
}

struct Released {
    void operator()(RDP::INativeObject* o) const {
        o->Release();
        delete o;
    }
};
using Owned = std::unique_ptr<RDP::INativeObject, Released>;

}  // namespace

TEST(CRdpAndroidGraphics, ColourTablesConvertTheirEntriesAndZeroTheRest) {
    RDP::CRdpColorQuad quads[300] = {};
    quads[0] = {0x10, 0x20, 0x30, 0x40};
    quads[255] = {1, 2, 3, 0};
    quads[256] = {9, 9, 9, 0};  // past the 256 a table holds
    Owned full(g_rdpGraphX.CreateColorTable(quads, 300));
    const RDP::CRdpPaletteEntry entries[2] = {{0xAA, 0xBB, 0xCC}, {1, 2, 3}};
    Owned shortTable(g_rdpGraphX.CreateColorTable(entries, 2));
    ASSERT_TRUE(full && shortTable);

    RdpReader bytes;
    g_rdpGraphX.SetColorTable(full.get());
    g_rdpGraphX.GetColorTableBytes(bytes);
    ASSERT_EQ(bytes.remaining(), 1024u);
    EXPECT_EQ(Word(bytes, 0), 0xFF102030u) << "blue 0x10, green 0x20, red 0x30; the reserved byte ignored";
    EXPECT_EQ(Word(bytes, 255), 0xFF010203u);

    g_rdpGraphX.SetColorTable(shortTable.get());
    g_rdpGraphX.GetColorTableBytes(bytes);
    EXPECT_EQ(Word(bytes, 0), 0xFFCCBBAAu);
    EXPECT_EQ(Word(bytes, 1), 0xFF030201u);
    EXPECT_EQ(Word(bytes, 2), 0u) << "entries past the count are zero, not left over";
    EXPECT_EQ(Word(bytes, 255), 0u);

    g_rdpGraphX.SetColorTable(nullptr);
    g_rdpGraphX.GetColorTableBytes(bytes);
    EXPECT_EQ(bytes.p, nullptr);
}

TEST(CRdpAndroidGraphics, CachedImages) {
    std::unique_ptr<RDP::INativeImage> empty(g_rdpGraphX.CreateImage(0, 0));
    ASSERT_TRUE(empty);
    RdpBuffer bytes;
    EXPECT_TRUE(empty->LockImageBytes(bytes));
    EXPECT_EQ(bytes.remaining(), 0u);
    empty->UnlockImageBytes();
    empty->Release();

    std::unique_ptr<RDP::INativeImage> image(g_rdpGraphX.CreateImage(3, 2));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->stride, 12u);
    EXPECT_TRUE(image->LockImageBytes(bytes));
    EXPECT_EQ(bytes.remaining(), 24u);
    image->UnlockImageBytes();
    image->Release();
}

TEST(CRdpAndroidGraphics, DesktopWithoutABitmapRefusesTheLockAndLeavesTheDrawingLockFree) {
    RDP::INativeImage* desktop = g_rdpGraphX.getDestinationImage();
    ASSERT_NE(desktop, nullptr);
    RdpBuffer bytes;
    EXPECT_FALSE(desktop->LockImageBytes(bytes));
    EXPECT_EQ(bytes.p, nullptr);
    EXPECT_EQ(g_DrawingLock.Lock("test"), 0) << "the failed lock released the drawing lock";
    g_DrawingLock.Unlock();
    // No graphics object yet: nothing is taken, setUserGraphics would drop it again.
    EXPECT_EQ(g_rdpGraphX.SetDesktopImage(nullptr, nullptr), static_cast<int>(RDP::ErrorInfo::NoGraphicsObject));
    EXPECT_EQ(g_rdpGraphX.ResizeSurface(0, 1280, 800), 1);
}

// The phone takes no desktop above the image cap the renderer and the host surface apply (64 MiB of
// 32-bit pixels): the engine then ends the session with 0x20006 instead of drawing into nothing.
TEST(CRdpAndroidGraphics, ResizeRefusesADesktopAboveTheImageCap) {
    struct Case {
        unsigned width, height;
        int result;
    } cases[] = {
        {1280, 800, 1}, {4096, 4096, 1}, {8192, 2048, 1}, {8192, 8192, 0}, {4097, 4096, 0}, {65535, 65535, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(g_rdpGraphX.ResizeSurface(0, c.width, c.height), c.result) << c.width << "x" << c.height;
}
