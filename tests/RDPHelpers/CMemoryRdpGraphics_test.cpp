#include "RDPHelpers/CMemoryRdpGraphics.h"

#include <gtest/gtest.h>

#include "RDPHelpers/CRawCachedImage.h"
#include "RDPHelpers/CRawColorTable.h"

using RDPHelpers::CMemoryRdpGraphics;

namespace {

RDP::CRdpRectList One(const RDP::CRdpRect& r) {
    RDP::CRdpRectList list(1);
    list.rects[0] = r;
    return list;
}

uint32_t PixelAt(const CMemoryRdpGraphics& s, uint32_t x, uint32_t y) {
    std::vector<uint8_t> bytes;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(s.CopyPixels(bytes, w, h));
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + (size_t(y) * w + x) * 4, 4);
    return v;
}

}  // namespace

TEST(CMemoryRdpGraphics, StartsOpaqueBlackWithThePlatformsCapabilities) {
    CMemoryRdpGraphics s(64, 48);
    ASSERT_TRUE(s.isValid());
    std::vector<uint8_t> bytes;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(s.CopyPixels(bytes, w, h));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    EXPECT_EQ(PixelAt(s, 63, 47), 0xFF000000u);
    const auto* caps = s.getPlatformCapabilities();
    for (unsigned i = 0; i < RDP::CRdpPlatformCapabilities::kCount; ++i)
        EXPECT_EQ(caps->words[i] != 0, i == 0 || i == 3 || i == 10 || i == 11 || i == 13) << i;
    EXPECT_EQ(s.OnShutdown(), 1);
    EXPECT_EQ(s.GetMonitorsInfo(nullptr), 0u);
}

// Sizes are taken in 64 bits and capped: huge requests fail cleanly.
TEST(CMemoryRdpGraphics, HugeSizesFailCleanly) {
    CMemoryRdpGraphics huge(32768, 32768);
    EXPECT_FALSE(huge.isValid());
    huge.FillRects(One({0, 0, 10, 10}), 0xF0);  // nothing to draw into, nothing breaks

    CMemoryRdpGraphics s(16, 16);
    EXPECT_EQ(s.CreateImage(32768, 32768), nullptr);
    EXPECT_EQ(s.CreateImage(65535, 65535), nullptr);
    EXPECT_EQ(s.ResizeSurface(0, 32768, 32768), 0);
    EXPECT_EQ(s.ResizeSurface(0, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
    std::vector<uint8_t> bytes;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(s.CopyPixels(bytes, w, h));
    EXPECT_EQ(w, 16u);  // the old desktop stays

    RDP::NativeObjectPtr<RDP::INativeImage> image(s.CreateImage(3, 2));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->stride, 12u);
    // A new image starts cleared (ASan fills fresh heap blocks, so a missing clear shows here).
    RdpBuffer bits;
    ASSERT_TRUE(image->LockImageBytes(bits));
    EXPECT_EQ(std::vector<uint8_t>(bits.p, bits.p + bits.remaining()), std::vector<uint8_t>(24, 0));
    image->UnlockImageBytes();
    EXPECT_EQ(s.ResizeSurface(0, 40, 30), 1);
    ASSERT_TRUE(s.CopyPixels(bytes, w, h));
    EXPECT_EQ(bytes.size(), 40u * 30 * 4);
}

TEST(CMemoryRdpGraphics, FlushPresentsOnlyWhatWasDrawn) {
    CMemoryRdpGraphics s(32, 32);
    s.Flush();
    EXPECT_EQ(s.getFlushCount(), 0u);
    s.SetFillColor(RDP::CRdpColor{1, 2, 3, 255});
    s.FillRects(One({30, 30, 5, 5}), 0xF0);
    EXPECT_EQ(PixelAt(s, 31, 31), RdpColorRGBA::Make(1, 2, 3));
    s.Flush();
    EXPECT_EQ(s.getFlushCount(), 1u);
    EXPECT_EQ(s.getLastPresented(), (RDP::CRdpRect{30, 30, 2, 2}));
    EXPECT_TRUE(s.getDirtyRect().isEmpty());
}

// The surface keeps a copy of the selected table: replacing the cached table (which disposes of
// it) leaves nothing dangling, and null or released tables change nothing.
TEST(CMemoryRdpGraphics, ColourTablesAreCopiedWhenSelected) {
    CMemoryRdpGraphics s(8, 8);
    RDP::CObjectCache* cache = s.getCacheManager()->getColortableCache();
    RDP::CRdpColorQuad quads[2] = {{0x30, 0x20, 0x10, 0}, {0x03, 0x02, 0x01, 0}};
    cache->Set(0, s.CreateColorTable(quads, 2));
    s.SetColorTable(cache->Get(0));
    EXPECT_EQ(s.getColorTable()[0], RdpColorRGBA::Make(0x10, 0x20, 0x30));
    EXPECT_EQ(s.getColorTable()[2], 0xFF000000u);

    cache->Set(0, s.CreateColorTable(&quads[1], 1));  // the selected table is disposed of
    EXPECT_EQ(s.getColorTable()[0], RdpColorRGBA::Make(0x10, 0x20, 0x30));
    s.SetColorTable(nullptr);
    EXPECT_EQ(s.getColorTable()[0], RdpColorRGBA::Make(0x10, 0x20, 0x30));
    RDP::INativeObject* released = s.CreateColorTable(&quads[1], 1);
    released->Release();
    s.SetColorTable(released);
    delete released;
    EXPECT_EQ(s.getColorTable()[0], RdpColorRGBA::Make(0x10, 0x20, 0x30));

    RDP::CRdpPaletteEntry entries[256] = {};
    entries[5] = RDP::CRdpPaletteEntry{0xAA, 0xBB, 0xCC};
    RDP::NativeObjectPtr<RDP::INativeObject> palette(s.CreateColorTable(entries, 256));
    s.SetColorTable(palette.get());
    RdpReader words;
    s.GetColorTableBytes(words);
    EXPECT_EQ(words.remaining(), 1024u);
    EXPECT_EQ(s.getColorTable()[5], RdpColorRGBA::Make(0xAA, 0xBB, 0xCC));
}

// 8-bit pointers take the selected (RGBA) table and come out as 0xAARRGGBB; the shown shape is a
// copy, so disposing of the cached pointer does not affect it; an empty slot shows the default.
TEST(CMemoryRdpGraphics, PointersShowTheRightColoursAndSurviveTheirCacheSlot) {
    CMemoryRdpGraphics s(8, 8);
    RDP::CRdpPaletteEntry entries[256] = {};
    entries[1] = RDP::CRdpPaletteEntry{0x12, 0x34, 0x56};
    RDP::NativeObjectPtr<RDP::INativeObject> palette(s.CreateColorTable(entries, 256));
    s.SetColorTable(palette.get());

    uint8_t xorMask[4] = {1, 0, 1, 0};  // 1 x 2 pixels, rows padded to 2 bytes
    uint8_t andMask[4] = {0, 0, 0, 0};
    RDP::CRdpCursor cursor;
    cursor.width = 1;
    cursor.height = 2;
    cursor.xHotSpot = 0;
    cursor.yHotSpot = 1;
    cursor.xorBpp = 8;
    cursor.xorLength = 4;
    cursor.xorMask = RdpBuffer(xorMask, 4);
    cursor.andLength = 4;
    cursor.andMask = RdpBuffer(andMask, 4);

    RDP::CObjectCache* pointers = s.getCacheManager()->getPointerCache();
    pointers->Set(3, s.CreateMousePointer(cursor));
    s.SetMousePointer(pointers->Get(3));
    pointers->ResetCacheSize(pointers->getCount());
    const auto shown = s.getPointer();
    EXPECT_EQ(shown.kind, CMemoryRdpGraphics::PointerState::kShape);
    EXPECT_EQ(shown.pixels, (std::vector<uint32_t>{0xFF123456, 0xFF123456}));
    EXPECT_EQ(shown.hotY, 1);

    s.SetMousePointer(pointers->Get(3));  // the emptied slot
    EXPECT_EQ(s.getPointer().kind, CMemoryRdpGraphics::PointerState::kDefault);
    s.HideMousePointer();
    EXPECT_EQ(s.getPointer().kind, CMemoryRdpGraphics::PointerState::kHidden);
    s.MousePointerPositionUpdate(-3, 7);
    EXPECT_EQ(s.getPointer().x, -3);

    // A shape the converter refuses still makes a (transparent) pointer.
    cursor.xorBpp = 15;
    RDP::NativeObjectPtr<RDP::INativeObject> odd(s.CreateMousePointer(cursor));
    s.SetMousePointer(odd.get());
    EXPECT_EQ(s.getPointer().pixels, (std::vector<uint32_t>{0, 0}));
}

// A cached bitmap drawn onto the desktop the way the execution layer does it.
TEST(CMemoryRdpGraphics, DrawsCachedImages) {
    CMemoryRdpGraphics s(16, 16);
    RDP::ICacheManager* caches = s.getCacheManager();
    auto* image = static_cast<RDPHelpers::CRawCachedImage*>(s.CreateImage(2, 2));
    ASSERT_NE(image, nullptr);
    const uint32_t px[4] = {1, 2, 3, 4};
    std::memcpy(image->Bits(), px, sizeof px);
    EXPECT_TRUE(caches->SetBitmapCacheEntry(0, 5, image, 77));
    s.BitBlt(RDP::CRdpRect{14, 14, 2, 2}, caches->GetBitmapCacheImage(0, 5), RDP::CRdpPoint{0, 0}, 0xCC);
    EXPECT_EQ(PixelAt(s, 15, 15), 4u);
    s.EnableUserInput(1);
    EXPECT_TRUE(s.isInputEnabled());
    s.SetServerStatusInfo(0x301);
    EXPECT_EQ(s.getServerStatus(), 0x301u);
}

// 8-bit bitmaps decode through the surface's decompressor with the selected table, also after the
// cached table object was replaced (the decoder reads the surface's copy, never a freed table).
TEST(CMemoryRdpGraphics, EightBitBitmapsUseTheSelectedTable) {
    CMemoryRdpGraphics s(8, 8);
    RDP::IRdpImageDecompressor* decoder = s.GetImageDecompressor();
    ASSERT_NE(decoder, nullptr);
    RDP::CObjectCache* tables = s.getCacheManager()->getColortableCache();
    RDP::CRdpColorQuad quads[3] = {{0, 0, 0, 0}, {0x33, 0x22, 0x11, 0}, {0x66, 0x55, 0x44, 0}};
    tables->Set(2, s.CreateColorTable(quads, 3));
    s.SetColorTable(tables->Get(2));
    tables->Set(2, nullptr);

    RDP::NativeObjectPtr<RDP::INativeImage> image(s.CreateImage(4, 1));
    RdpBuffer pixels;
    ASSERT_TRUE(image->LockImageBytes(pixels));
    const unsigned char row[4] = {1, 2, 0, 1};
    ASSERT_EQ(decoder->DecompressRLEBitmapStream(pixels.out_ptr(), pixels.remaining(), 4, 1, row, 4, 8, 0), 1);
    image->UnlockImageBytes();
    uint32_t out[4];
    std::memcpy(out, pixels.p, sizeof out);
    EXPECT_EQ(out[0], RdpColorRGBA::Make(0x11, 0x22, 0x33));
    EXPECT_EQ(out[1], RdpColorRGBA::Make(0x44, 0x55, 0x66));
    EXPECT_EQ(out[2], RdpColorRGBA::Make(0, 0, 0));
}
