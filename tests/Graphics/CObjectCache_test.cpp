#include "Graphics/CObjectCache.h"

#include <gtest/gtest.h>

#include "CountedObject.h"

using GraphicsTest::CCountedObject;
using GraphicsTest::DisposalCounters;

// The cache owns what it is given, also what it refuses. Objects here are plain heap objects, so
// LeakSanitizer reports any that an ownership path forgets.
TEST(CObjectCache, OwnsWhatItIsGivenIncludingWhatItRefuses) {
    DisposalCounters c;
    {
        RDP::CObjectCache cache(25);
        EXPECT_EQ(cache.getCount(), 25u);
        cache.Set(25, new CCountedObject(c));  // no such slot
        EXPECT_EQ(c.releases, 1);
        EXPECT_EQ(c.deletes, 1);
        EXPECT_EQ(cache.Get(25), nullptr);

        auto* first = new CCountedObject(c);
        cache.Set(3, first);
        EXPECT_EQ(cache.Get(3), first);
        cache.Set(3, first);  // the same object again: nothing happens
        EXPECT_EQ(c.deletes, 1);
        EXPECT_EQ(cache.Get(3), first);

        cache.Set(3, new CCountedObject(c));  // replaces: the old one is disposed of
        EXPECT_EQ(c.releases, 2);
        EXPECT_EQ(c.deletes, 2);
        cache.Set(3, nullptr);  // empties the slot
        EXPECT_EQ(c.deletes, 3);
        EXPECT_EQ(cache.Get(3), nullptr);
        cache.Set(0, new CCountedObject(c));
        cache.Set(24, new CCountedObject(c));
    }
    EXPECT_EQ(c.releases, 5);
    EXPECT_EQ(c.deletes, 5);
}

TEST(CObjectCache, ResetDisposesAndResizes) {
    DisposalCounters c;
    RDP::CObjectCache cache(2);
    cache.Set(0, new CCountedObject(c));
    cache.Set(1, new CCountedObject(c));
    cache.ResetCacheSize(0);
    EXPECT_EQ(c.deletes, 2);
    EXPECT_EQ(cache.getCount(), 0u);
    EXPECT_EQ(cache.Get(0), nullptr);
    cache.Set(0, new CCountedObject(c));  // nowhere to keep it
    EXPECT_EQ(c.deletes, 3);

    cache.ResetCacheSize(7);
    EXPECT_EQ(cache.getCount(), 7u);
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(cache.Get(i), nullptr);
    cache.ResetCacheSize(RDP::CObjectCache::kMaxSlots + 1);
    EXPECT_EQ(cache.getCount(), 0u);
    cache.ResetCacheSize(0xFFFFFFFFu);
    EXPECT_EQ(cache.getCount(), 0u);
}
