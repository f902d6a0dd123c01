/*
 * Checks the cache manager's starting sizes, its limits on requested sizes, and who frees what is
 * cached. Counted objects stand in for images, pointers and colour tables: DisposalCounters adds
 * up their releases and deletes, so a leak or a double free shows as a wrong total. The totals run
 * on through the ownership test, so adding or moving a store there shifts the later expectations.
 */
#include "Graphics/ICacheManager.h"

#include <gtest/gtest.h>

#include "CountedObject.h"

using GraphicsTest::CCountedImage;
using GraphicsTest::CCountedObject;
using GraphicsTest::DisposalCounters;

TEST(ICacheManager, StartsWithTheAnnouncedSizes) {
    RDP::ICacheManager m(nullptr);
    EXPECT_EQ(m.getPointerCache()->getCount(), 25u);
    EXPECT_EQ(m.getColorPointerCache()->getCount(), 0u);
    EXPECT_EQ(m.getColortableCache()->getCount(), 6u);
    EXPECT_EQ(m.getBitmapCacheWaitingList()->getCount(), 3u);
    EXPECT_EQ(m.getBitmapCache(0)->count, 120u);
    EXPECT_EQ(m.getBitmapCache(1)->count, 120u);
    EXPECT_EQ(m.getBitmapCache(2)->count, 340u);
    // A high cache id is mapped rather than refused: 7 here and 9 in the next tests both land in
    // the last bitmap cache.
    EXPECT_EQ(m.getBitmapCache(7), m.getBitmapCache(2));
    EXPECT_EQ(m.getBitmapCache(2)->entries[339].image, nullptr);
    EXPECT_EQ(m.getBitmapCache(2)->entries[339].key, 0u);
    EXPECT_EQ(m.getDesktopSaveSize(), 230400u);
    EXPECT_FALSE(m.isColorPatternSupported());
    EXPECT_FALSE(m.isColorPatternSmallSupported());
    m.setPointerCacheSize(40);
    m.setColorPointerCacheSize(20);
    m.setColortableCacheSize(2);
    EXPECT_EQ(m.getPointerCache()->getCount(), 40u);
    EXPECT_EQ(m.getColorPointerCache()->getCount(), 20u);
    EXPECT_EQ(m.getColortableCache()->getCount(), 2u);
}

TEST(ICacheManager, ServerSizedCachesStayWithinTheirSlotBudgets) {
    // The pointer sizes come from the server; a colour table's index is one byte.
    RDP::ICacheManager m(nullptr);
    // Oversized requests are clamped, not rejected: 65535 and 1000 both end at 64 pointer slots,
    // and 1000 colour tables end at 256, the number of values one byte can index.
    m.setPointerCacheSize(65535);
    m.setColorPointerCacheSize(1000);
    m.setColortableCacheSize(1000);
    EXPECT_EQ(m.getPointerCache()->getCount(), 64u);
    EXPECT_EQ(m.getColorPointerCache()->getCount(), 64u);
    EXPECT_EQ(m.getColortableCache()->getCount(), 256u);
}

TEST(ICacheManager, BitmapEntriesOwnTheirImages) {
    DisposalCounters c;
    {
        RDP::ICacheManager m(nullptr);
        // Cache 0 has 120 entries, so 119 is its last index. A refused store still takes ownership
        // and frees the image, so the caller must not use it afterwards.
        EXPECT_FALSE(m.SetBitmapCacheEntry(0, 120, new CCountedImage(c), 5));  // out of range
        EXPECT_EQ(c.deletes, 1);
        EXPECT_FALSE(m.SetBitmapCacheEntry(9, 340, new CCountedImage(c), 5));
        EXPECT_EQ(c.releases, 2);

        auto* image = new CCountedImage(c);
        EXPECT_TRUE(m.SetBitmapCacheEntry(9, 339, image, 0x1122334455667788ull));
        EXPECT_EQ(m.GetBitmapCacheImage(2, 339), image);
        EXPECT_EQ(m.getBitmapCache(2)->entries[339].key, 0x1122334455667788ull);
        // Storing the image a slot already holds must not free it first, or the slot would keep a
        // dangling pointer.
        EXPECT_TRUE(m.SetBitmapCacheEntry(2, 339, image, 9));  // the same image: only the key changes
        EXPECT_EQ(c.deletes, 2);
        EXPECT_EQ(m.getBitmapCache(2)->entries[339].key, 9u);
        EXPECT_TRUE(m.SetBitmapCacheEntry(2, 339, new CCountedImage(c), 10));
        EXPECT_EQ(c.deletes, 3);
        EXPECT_EQ(m.GetBitmapCacheImage(0, 500), nullptr);

        m.SetBitmapCacheEntry(0, 0, new CCountedImage(c), 1);
        m.SetBitmapCacheEntry(1, 119, new CCountedImage(c), 2);
        m.getBitmapCacheWaitingList()->Set(1, new CCountedImage(c));
        m.getBitmapCacheWaitingList()->Set(3, new CCountedImage(c));  // no such cache id
        EXPECT_EQ(c.deletes, 4);
        m.getPointerCache()->Set(0, new CCountedObject(c));
        m.getColortableCache()->Set(5, new CCountedObject(c));

        m.ResetCaches();  // the platform's clean-up between connections
        // Four earlier deletes plus six live objects make 10: bitmap slots (2,339), (0,0) and
        // (1,119), waiting slot 1, pointer 0 and colour table 5.
        EXPECT_EQ(c.deletes, 10);
        EXPECT_EQ(m.GetBitmapCacheImage(0, 0), nullptr);
        EXPECT_EQ(m.getBitmapCache(1)->entries[119].key, 0u);
        EXPECT_EQ(m.getPointerCache()->getCount(), 25u);
        EXPECT_EQ(m.getBitmapCacheWaitingList()->Get(1), nullptr);

        m.SetBitmapCacheEntry(0, 1, new CCountedImage(c), 1);
        m.getColorPointerCache()->ResetCacheSize(4);
        m.getColorPointerCache()->Set(3, new CCountedObject(c));
    }
    // The two objects stored after the reset go when the inner scope destroys the manager: 10 + 2
    // = 12, one for each object created.
    EXPECT_EQ(c.releases, 12);
    EXPECT_EQ(c.deletes, 12);
}

TEST(ICacheManager, NineGridEntriesHoldTheirPixels) {
    RDP::ICacheManager m(nullptr);
    ASSERT_TRUE(m.CreateNineGridEntry(255, 4, 4));
    RDP::tagNineGridCacheElement* e = m.getNineGridEntry(255);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->pixels);
    // 4 x 4 pixels at four bytes each make 64, and so do the 8 x 2 pixels below.
    EXPECT_EQ(e->pixels->remaining(), 64u);
    EXPECT_FALSE(m.CreateNineGridEntry(256, 4, 4));
    EXPECT_EQ(m.getNineGridEntry(256), nullptr);

    // Again: the old pixels go first (LeakSanitizer would see them otherwise).
    ASSERT_TRUE(m.CreateNineGridEntry(255, 8, 2));
    EXPECT_EQ(e->pixels->remaining(), 64u);
    // A size beyond the budget is refused before the entry is touched.
    EXPECT_FALSE(m.CreateNineGridEntry(255, 65535, 65535));
    ASSERT_TRUE(e->pixels);
    EXPECT_EQ(e->pixels->remaining(), 64u);
    m.ReleaseNineGridEntry(255);
    EXPECT_FALSE(e->pixels);
    // An empty size is accepted: the entry gets a pixel buffer that exists but holds nothing,
    // while a released entry has none.
    EXPECT_TRUE(m.CreateNineGridEntry(0, 0, 0));
    EXPECT_EQ(m.getNineGridEntry(0)->pixels->remaining(), 0u);
}
