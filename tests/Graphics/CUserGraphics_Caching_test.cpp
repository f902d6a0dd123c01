// The cache side of the execution layer: bitmap caches and the waiting list, colour tables, nine-grid
// bitmaps, frame markers and the persistent cache through a fake store. Ownership is checked with the
// recording surface's disposal counters (and by LeakSanitizer in the asan stage).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Graphics/CRdpGraphics.h"
#include "Graphics/IPersistentCacheManager.h"
#include "Graphics/UserGraphicsHarness.h"
#include "TestSupport/HeapInUse.h"

namespace {

using GraphicsTest::UserGraphicsHarness;
using RDP::OrderResult;
using Image = RDPTest::CRecordingRdpGraphics::CImage;

// A classic raw 32-bit bitmap whose pixels are all `value` (bytes blue, green, red, x).
struct Bitmap32 {
    std::vector<uint8_t> bytes;
    RDP::CRdpImage image;
    Bitmap32(uint16_t width, uint16_t height, uint32_t value, uint16_t codec = RDP::CRdpImage::kCodecClassic) {
        bytes.resize(size_t{width} * height * 4);
        for (size_t i = 0; i < bytes.size(); i += 4) std::memcpy(&bytes[i], &value, 4);
        image.width = width;
        image.height = height;
        image.bpp = 32;
        image.codecId = codec;
        image.dataLength = static_cast<uint32_t>(bytes.size());
        image.data = RdpBuffer(bytes.data(), bytes.size());
    }
};

std::string NameAt(RDP::ICacheManager& cache, unsigned id, unsigned index) {
    return RDPTest::CRecordingRdpGraphics::NameOf(cache.GetBitmapCacheImage(id, index));
}

class UserGraphicsCachingTest : public ::testing::Test {
protected:
    UserGraphicsHarness h;
    RDP::ICacheManager& cache = h.surface.cache;
};

TEST_F(UserGraphicsCachingTest, CacheImageStoresDecodedBitmapsAndOwnsWhatItDrops) {
    Bitmap32 red(2, 2, 0x00FF0000);
    ASSERT_EQ(h.gfx.CacheImage(red.image, 0, 5, 0, 0x1122334455667788ull), OrderResult::Ok);
    auto* stored = dynamic_cast<Image*>(cache.GetBitmapCacheImage(0, 5));
    ASSERT_NE(stored, nullptr);
    const uint8_t* px = reinterpret_cast<const uint8_t*>(stored->pixels.data());
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{0xFF, 0, 0})) << "decoded, not copied";
    EXPECT_EQ(cache.getBitmapCache(0)->entries[5].key, 0x1122334455667788ull);
    EXPECT_EQ(h.connecter.getColorDepth(), 32u) << "cached bitmaps count in the display statistics";
    EXPECT_EQ(h.connecter.getCodec(), unsigned{RDP::CRdpGraphics::CodecSeen::Classic32});

    // Replacing an occupied entry disposes of the previous image first.
    const int deletedBefore = h.surface.counters->deleted;
    ASSERT_EQ(h.gfx.CacheImage(red.image, 0, 5, 0, 0), OrderResult::Ok);
    EXPECT_EQ(h.surface.counters->deleted, deletedBefore + 1);
    EXPECT_EQ(h.surface.counters->live(), 1);

    struct Case {
        const char* what;
        uint16_t cacheId, cacheIndex, codec;
        uint32_t flags;
        OrderResult::xcode_enum result;
    } dropped[] = {
        {"index beyond cache 0 (120 entries)", 0, 120, RDP::CRdpImage::kCodecClassic, 0, OrderResult::Ok},
        {"index beyond cache 2", 7, 340, RDP::CRdpImage::kCodecClassic, 0, OrderResult::Ok},
        {"waiting list of a cache id that does not exist", 3, 0, RDP::CRdpImage::kCodecClassic, 0x10, OrderResult::Ok},
        {"RemoteFX cannot be cached", 0, 6, RDP::CRdpImage::kCodecRemoteFX, 0, OrderResult::Failed},
        {"unknown codec", 1, 6, 9, 0, OrderResult::Failed},
    };
    for (const Case& k : dropped) {
        Bitmap32 b(2, 2, 0, k.codec);
        EXPECT_EQ(h.gfx.CacheImage(b.image, k.cacheId, k.cacheIndex, k.flags, 1), k.result) << k.what;
        EXPECT_EQ(h.surface.counters->live(), 1) << k.what << ": the new image is disposed of";
        EXPECT_EQ(h.surface.counters->released, h.surface.counters->deleted) << k.what;
    }
    EXPECT_EQ(NameAt(cache, 0, 6), "null");
    EXPECT_EQ(NameAt(cache, 1, 6), "null");

    // An image too large to make fails before anything is created.
    Bitmap32 small(1, 1, 0);
    small.image.width = small.image.height = 32768;
    const int createdBefore = h.surface.counters->created;
    EXPECT_EQ(h.gfx.CacheImage(small.image, 0, 1, 0, 0), OrderResult::Failed);
    EXPECT_EQ(h.surface.counters->created, createdBefore);
    h.surface.failCreateImage = true;
    EXPECT_EQ(h.gfx.CacheImage(red.image, 0, 1, 0, 0), OrderResult::Failed);
}

TEST_F(UserGraphicsCachingTest, BitmapCachesHoldTheirCellsWorthAndNothingLargerThanTheDesktop) {
    // Cache 0 holds 120 cells of 256 pixels: 122880 bytes of 32-bit pixels.
    Bitmap32 cell(16, 16, 1);
    for (unsigned i = 0; i < 120; ++i) ASSERT_EQ(h.gfx.CacheImage(cell.image, 0, i, 0, 0), OrderResult::Ok) << i;
    Bitmap32 wider(17, 16, 1);
    EXPECT_EQ(h.gfx.CacheImage(wider.image, 0, 5, 0, 0), OrderResult::Failed) << "one pixel row past the budget";
    EXPECT_EQ(h.gfx.CacheImage(cell.image, 0, 5, 0, 0), OrderResult::Ok) << "a replacement of the same size";

    // One bitmap larger than a whole cache is refused wherever it goes, before anything is made.
    struct Case {
        const char* what;
        uint16_t cacheId, cacheIndex;
        uint32_t flags;
    } tooLarge[] = {
        {"an empty cache", 1, 0, 0},
        {"an index beyond the cache", 0, 200, 0},
        {"the waiting list", 0, 0, 0x10},
    };
    Bitmap32 large(176, 176, 1);  // 30976 pixels; cache 0 and 1 hold 30720 and 122880
    Bitmap32 larger(352, 352, 1);
    for (const Case& k : tooLarge) {
        const Bitmap32& b = k.cacheId == 0 ? large : larger;
        const int created = h.surface.counters->created;
        const size_t before = qeltest::HeapInUse();
        EXPECT_EQ(h.gfx.CacheImage(b.image, k.cacheId, k.cacheIndex, k.flags, 0), OrderResult::Failed) << k.what;
        EXPECT_EQ(h.surface.counters->created, created) << k.what;
        EXPECT_LT(qeltest::HeapInUse() - before, size_t{4096}) << k.what << ": heap growth in bytes";
    }

    // Within its cache's budget but larger than the desktop (200 x 200: 256 x 256 in whole tiles).
    RDP::CRdpAdvancedSettings& advanced = h.connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(200);
    advanced.setDesktopHeight(200);
    Bitmap32 beyondDesktop(257, 256, 1), desktop(256, 256, 1);
    EXPECT_EQ(h.gfx.CacheImage(beyondDesktop.image, 2, 0, 0, 0), OrderResult::Failed);
    EXPECT_EQ(h.gfx.CacheImage(desktop.image, 2, 0, 0, 0), OrderResult::Ok);
}

TEST_F(UserGraphicsCachingTest, CacheTwoHoldsAtMostItsEntriesTimesItsCell) {
    // 340 cells of 64 x 64: 5570560 bytes, which a server that keeps to the cells fills exactly.
    Bitmap32 cell(64, 64, 1), taller(64, 65, 1);
    const size_t before = qeltest::HeapInUse();
    for (unsigned i = 0; i < 340; ++i) ASSERT_EQ(h.gfx.CacheImage(cell.image, 2, i, 0, 0), OrderResult::Ok) << i;
    const size_t full = qeltest::HeapInUse() - before;
    EXPECT_GE(full, size_t{5570560});
    // the allocator's and the entries' own overhead differ between builds
    EXPECT_LE(full, size_t{5570560} + 340 * 512) << "heap growth in bytes";
    EXPECT_EQ(h.gfx.CacheImage(taller.image, 2, 17, 0, 0), OrderResult::Failed);
    EXPECT_LT(qeltest::HeapInUse() - before - full, size_t{4096}) << "the refused bitmap is not kept";
}

TEST_F(UserGraphicsCachingTest, BitmapsThatDoNotDecodeAreNotKept) {
    // A compressed bitmap whose run-length data ends at once, for a cache entry and the waiting list.
    Bitmap32 broken(16, 16, 0);
    broken.image.flags = RDP::CRdpImage::kCompressed;
    broken.image.dataLength = 1;
    EXPECT_EQ(h.gfx.CacheImage(broken.image, 1, 3, 0, 0), OrderResult::Failed);
    EXPECT_EQ(NameAt(cache, 1, 3), "null");
    EXPECT_EQ(h.gfx.CacheImage(broken.image, 1, 3, 0x10, 0), OrderResult::Failed);
    EXPECT_EQ(cache.getBitmapCacheWaitingList()->Get(1), nullptr);
    EXPECT_EQ(h.surface.counters->live(), 0);

    // Nine-grid bitmaps of 64 x 64 with 4 bytes of data, raw and planar; the entry held one before.
    RDP::CCreateNineGridOrder order = {};
    order.bitmapId = 9;
    order.cx = order.cy = 2;
    Bitmap32 good(2, 2, 0);
    good.image.codecId = RDP::CRdpImage::kCodecUncompressed;
    for (uint8_t flags : {uint8_t{0}, uint8_t{RDP::CRdpImage::kCompressed}}) {
        SCOPED_TRACE(flags ? "planar" : "raw");
        ASSERT_EQ(h.gfx.CacheNineGrid(good.image, order), OrderResult::Ok);
        Bitmap32 b(64, 64, 0x01020304);
        b.image.codecId = RDP::CRdpImage::kCodecUncompressed;
        b.image.flags = flags;
        b.image.dataLength = 4;
        const size_t before = qeltest::HeapInUse();
        EXPECT_EQ(h.gfx.CacheNineGrid(b.image, order), OrderResult::Failed);
        EXPECT_EQ(cache.getNineGridEntry(9)->pixels.get(), nullptr);
        EXPECT_LE(qeltest::HeapInUse(), before) << "heap growth in bytes: " << qeltest::HeapInUse() - before;
    }
}

TEST_F(UserGraphicsCachingTest, NineGridEntriesStayWithinTheDesktopAndTheirBudget) {
    RDP::CCreateNineGridOrder order = {};
    order.cx = order.cy = 2;
    Bitmap32 tile(256, 256, 0), strip(257, 256, 0);
    tile.image.codecId = strip.image.codecId = RDP::CRdpImage::kCodecUncompressed;

    // Larger than the desktop (200 x 200: 256 x 256 in whole tiles), yet within the budget.
    RDP::CRdpAdvancedSettings& advanced = h.connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(200);
    advanced.setDesktopHeight(200);
    EXPECT_EQ(h.gfx.CacheNineGrid(strip.image, order), OrderResult::Failed);
    EXPECT_EQ(cache.getNineGridEntry(0)->pixels.get(), nullptr);
    EXPECT_EQ(h.gfx.CacheNineGrid(tile.image, order), OrderResult::Ok);
    advanced.setDesktopWidth(4096);
    advanced.setDesktopHeight(2048);

    // 2560 KB: ten entries of 256 x 256, then nothing more until one goes.
    const size_t before = qeltest::HeapInUse();
    for (uint16_t id = 1; id < 10; ++id) {
        order.bitmapId = id;
        ASSERT_EQ(h.gfx.CacheNineGrid(tile.image, order), OrderResult::Ok) << id;
    }
    order.bitmapId = 10;
    EXPECT_EQ(h.gfx.CacheNineGrid(tile.image, order), OrderResult::Failed);
    EXPECT_EQ(cache.getNineGridEntry(10)->pixels.get(), nullptr);
    // Each entry may be mapped on its own, rounded up to whole pages: glibc maps blocks of this size
    // until a large block freed earlier in the process (another test's) raises its threshold. Still
    // well short of a tenth entry.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_LE(qeltest::HeapInUse() - before, 9 * ((size_t{256} << 10) + page) + (size_t{16} << 10))
        << "heap growth in bytes";
    order.bitmapId = 4;
    EXPECT_EQ(h.gfx.CacheNineGrid(tile.image, order), OrderResult::Ok) << "a replacement";
    EXPECT_EQ(h.gfx.CacheNineGrid(strip.image, order), OrderResult::Failed) << "a larger replacement";
}

TEST_F(UserGraphicsCachingTest, TheWaitingListHoldsOneBitmapPerCacheId) {
    Bitmap32 a(2, 2, 0), b(2, 2, 0);
    ASSERT_EQ(h.gfx.CacheImage(a.image, 0, 9, 0x10, 0), OrderResult::Ok);
    ASSERT_EQ(h.gfx.CacheImage(b.image, 1, 9, 0x10, 0), OrderResult::Ok);
    EXPECT_EQ(NameAt(cache, 1, 9), "null") << "the index is not used";
    const std::string slot0 = RDPTest::CRecordingRdpGraphics::NameOf(cache.getBitmapCacheWaitingList()->Get(0));
    const std::string slot1 = RDPTest::CRecordingRdpGraphics::NameOf(cache.getBitmapCacheWaitingList()->Get(1));
    ASSERT_NE(slot1, "null");

    // A second one for id 1 replaces only that slot.
    ASSERT_EQ(h.gfx.CacheImage(a.image, 1, 0, 0x10, 0), OrderResult::Ok);
    EXPECT_EQ(RDPTest::CRecordingRdpGraphics::NameOf(cache.getBitmapCacheWaitingList()->Get(0)), slot0);
    const std::string replaced = RDPTest::CRecordingRdpGraphics::NameOf(cache.getBitmapCacheWaitingList()->Get(1));
    EXPECT_NE(replaced, slot1);
    EXPECT_EQ(h.surface.counters->live(), 2);

    RDP::tagMEMBLT_ORDER_STATE mem = {};
    mem.cacheId = 1;
    mem.cacheIndex = RDP::CUserGraphics::kWaitingListIndex;
    mem.nWidth = 2, mem.nHeight = 2, mem.bRop = 0xCC;
    h.surface.calls.clear();
    h.gfx.MemBlt(nullptr, mem);
    EXPECT_EQ(h.surface.Joined(), "BitBlt (0,0,2,2) " + replaced + " from (0,0) rop=0xcc\n");
}

TEST_F(UserGraphicsCachingTest, ColourTablesReplaceWithoutLeavingTheSurfaceADisposedOne) {
    RDP::CRdpColorQuad quads[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    const RDP::tagCACHE_COLOR_TABLE_ORDER order = {5, 2, quads};
    ASSERT_EQ(h.gfx.CacheColorTable(order), OrderResult::Ok);
    RDP::INativeObject* first = cache.getColortableCache()->Get(5);
    ASSERT_NE(first, nullptr);

    // Not selected: replacing only disposes of it.
    ASSERT_EQ(h.gfx.CacheColorTable(order), OrderResult::Ok);
    EXPECT_EQ(h.surface.counters->deleted, 1);
    EXPECT_EQ(h.surface.counters->released, 1);

    // Selected by a MemBlt: the replacement is selected before the old one goes.
    cache.SetBitmapCacheEntry(0, 0, h.surface.CreateImage(1, 1), 0);
    RDP::tagMEMBLT_ORDER_STATE mem = {};
    mem.colorIndex = 5;
    h.gfx.MemBlt(nullptr, mem);
    const std::string selected = RDPTest::CRecordingRdpGraphics::NameOf(cache.getColortableCache()->Get(5));
    EXPECT_EQ(RDPTest::CRecordingRdpGraphics::NameOf(h.gfx.getSelectedColorTable()), selected);
    h.surface.calls.clear();
    ASSERT_EQ(h.gfx.CacheColorTable(order), OrderResult::Ok);
    const std::string now = RDPTest::CRecordingRdpGraphics::NameOf(cache.getColortableCache()->Get(5));
    ASSERT_EQ(h.surface.calls.size(), 2u);
    EXPECT_EQ(h.surface.calls[1], "SetColorTable " + now);
    EXPECT_EQ(h.gfx.getSelectedColorTable(), cache.getColortableCache()->Get(5));

    // A slot beyond the six disposes of the new table and leaves the selection alone.
    const RDP::tagCACHE_COLOR_TABLE_ORDER beyond = {6, 2, quads};
    const int live = h.surface.counters->live();
    EXPECT_EQ(h.gfx.CacheColorTable(beyond), OrderResult::Ok);
    EXPECT_EQ(h.surface.counters->live(), live);
    EXPECT_EQ(h.gfx.getSelectedColorTable(), cache.getColortableCache()->Get(5));
}

TEST_F(UserGraphicsCachingTest, NineGridBitmapsNeedThirtyTwoBitsAndACompleteStream) {
    RDP::CCreateNineGridOrder order = {};
    order.bitmapId = 7;
    order.cx = 2, order.cy = 2;
    order.flFlags = 0x04;
    order.ulLeftWidth = 1, order.ulRightWidth = 1, order.ulTopHeight = 1, order.ulBottomHeight = 1;
    order.crTransparent = 0x00112233;

    struct Case {
        const char* what;
        uint16_t width, height, bpp;
        int cut;
    } refused[] = {
        {"24 bits per pixel", 2, 2, 24, 0},
        {"narrower than cx", 1, 2, 32, 0},
        {"shorter than cy", 2, 1, 32, 0},
        {"stream cut short", 2, 2, 32, 1},
    };
    for (const Case& k : refused) {
        Bitmap32 b(k.width, k.height, 0);
        b.image.bpp = k.bpp;
        b.image.codecId = RDP::CRdpImage::kCodecUncompressed;
        b.image.data.end -= k.cut;
        EXPECT_EQ(h.gfx.CacheNineGrid(b.image, order), OrderResult::Failed) << k.what;
    }
    Bitmap32 empty(2, 2, 0);
    empty.image.dataLength = 0;
    EXPECT_EQ(h.gfx.CacheNineGrid(empty.image, order), OrderResult::Failed);
    order.bitmapId = 256;
    Bitmap32 good(3, 2, 0x00A0B0C0);
    EXPECT_EQ(h.gfx.CacheNineGrid(good.image, order), OrderResult::Failed) << "id beyond the 256 entries";

    order.bitmapId = 7;
    ASSERT_EQ(h.gfx.CacheNineGrid(good.image, order), OrderResult::Ok);
    const RDP::tagNineGridCacheElement* e = cache.getNineGridEntry(7);
    EXPECT_EQ(e->width, 2);
    EXPECT_EQ(e->height, 2);
    EXPECT_EQ(e->stride, 12u);
    EXPECT_EQ(e->flFlags, 0x04u);
    EXPECT_EQ((std::vector<int>{e->leftWidth, e->rightWidth, e->topHeight, e->bottomHeight}),
              (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ((std::vector<int>{e->transparent[0], e->transparent[1], e->transparent[2]}),
              (std::vector<int>{0x11, 0x22, 0x33}));
    ASSERT_TRUE(e->pixels && e->pixels->has(24));
    // Source bytes blue, green, red become the surface's red, green, blue.
    EXPECT_EQ((std::vector<int>{e->pixels->p[0], e->pixels->p[1], e->pixels->p[2]}),
              (std::vector<int>{0xA0, 0xB0, 0xC0}));
}

TEST_F(UserGraphicsCachingTest, FrameMarkersDriveTheInFrameFlag) {
    h.gfx.FrameMarker(0);
    EXPECT_TRUE(h.gfx.isInFrame());
    EXPECT_TRUE(h.surface.calls.empty());
    h.gfx.FrameMarker(1);
    EXPECT_FALSE(h.gfx.isInFrame());
    EXPECT_EQ(h.surface.Joined(), "Flush\n");
}

// A store that keeps its entries' images by name and gives back images it makes on the surface.
class CFakeStore : public RDP::IPersistentCacheManager {
public:
    explicit CFakeStore(RDPTest::CRecordingRdpGraphics& surface) : m_surface(surface) {}
    int Open(const RDP::RdpString& name) override {
        opened.push_back(name.ToUtf8());
        return 1;
    }
    unsigned Load(RDP::tagBitmapCacheElement* entries, unsigned count) override {
        ++loads;
        loadCount = count;
        for (unsigned i = 0; i < count; ++i)
            if (entries[i].image || entries[i].key) ++occupiedOnLoad;
        for (unsigned i = 0; i < toLoad && i < count; ++i) {
            entries[i].image = m_surface.CreateImage(1, 1);
            entries[i].key = 1000 + i;
        }
        return reported;
    }
    void Store(RDP::tagBitmapCacheElement* entries, unsigned count) override {
        storeCount = count;
        for (unsigned i = 0; i < count; ++i)
            if (entries[i].image && entries[i].key) stored.push_back(entries[i].key);
    }

    std::vector<std::string> opened;
    int loads = 0;
    unsigned loadCount = 0, storeCount = 0, occupiedOnLoad = 0;
    unsigned toLoad = 0, reported = 0;
    std::vector<uint64_t> stored;

private:
    RDPTest::CRecordingRdpGraphics& m_surface;
};

class CSurfaceWithStore : public RDPTest::CRecordingRdpGraphics {
public:
    RDP::IPersistentCacheManager* GetPersistentCacheManager() override { return store; }
    RDP::IPersistentCacheManager* store = nullptr;
};

TEST(UserGraphicsPersistentCache, LoadsOncePerConnectionAndStoresCacheTwo) {
    UserGraphicsHarness h;
    CSurfaceWithStore surface;
    CFakeStore store(surface);
    surface.store = &store;
    h.connecter.setUserGraphics(&surface);

    RDP::CPersistentCacheNameParams params;
    params.colorDepth = 16;
    params.serverName = "srv";

    // An entry of cache 2 from before is disposed of before the store fills the cache; until then
    // the cache holds nothing of the store's, and nothing goes back to it.
    surface.cache.SetBitmapCacheEntry(2, 3, surface.CreateImage(1, 1), 77);
    h.gfx.StorePersistentCache();
    EXPECT_EQ(store.storeCount, 0u);
    store.toLoad = store.reported = 2;
    EXPECT_EQ(h.gfx.LoadPersistentCache(params), 2);
    EXPECT_EQ(store.opened, std::vector<std::string>{"bmpcache_srv_2_16.kex"});
    EXPECT_EQ(store.loadCount, 340u);
    EXPECT_EQ(store.occupiedOnLoad, 0u);
    EXPECT_EQ(surface.counters->deleted, 1);
    EXPECT_TRUE(h.gfx.isPersistentCacheLoaded());

    // A second capability exchange of the same connection loads nothing.
    EXPECT_EQ(h.gfx.LoadPersistentCache(params), 0);
    EXPECT_EQ(store.loads, 1);

    h.gfx.setKeyListSent();
    EXPECT_EQ(h.gfx.getPersistentCacheFlags(), RDP::CUserGraphics::kKeyListSent | RDP::CUserGraphics::kCacheLoaded);
    h.gfx.StorePersistentCache();
    EXPECT_EQ(store.storeCount, 340u);
    EXPECT_EQ(store.stored, (std::vector<uint64_t>{1000, 1001}));
    EXPECT_EQ(surface.counters->live(), 2) << "the store takes no image";

    // A store that claims more than it filled offers only the keys that came with an image.
    h.gfx.ResetPersistentCacheFlags();
    store.toLoad = 1;
    store.reported = 100000;
    EXPECT_EQ(h.gfx.LoadPersistentCache(params), 1);
    EXPECT_EQ(surface.counters->live(), 1);

    h.gfx.ResetPersistentCacheFlags();
    store.toLoad = store.reported = 0;
    EXPECT_EQ(h.gfx.LoadPersistentCache(params), 0) << "an empty store announces no keys";
}

TEST(UserGraphicsPersistentCache, WithoutAStoreNothingIsKept) {
    UserGraphicsHarness h;
    RDP::CPersistentCacheNameParams params;
    params.serverName = "srv";
    EXPECT_EQ(h.gfx.LoadPersistentCache(params), 0);
    EXPECT_TRUE(h.gfx.isPersistentCacheLoaded());
    h.gfx.StorePersistentCache();
    EXPECT_TRUE(h.surface.calls.empty());
}

}  // namespace
