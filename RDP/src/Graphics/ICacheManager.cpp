/*
 * Holds the images and pixel buffers that drawing orders refer to by cache number and index, and
 * keeps their memory within fixed budgets. A bitmap cache's count doubles as its bounds check, so
 * a cache whose array could not be allocated behaves as one with no entries. Budgets are not
 * enforced on storing a bitmap: BitmapFits must be asked before SetBitmapCacheEntry, while
 * CreateNineGridEntry makes its own check. Usage is summed from the live entries at each question,
 * so no running total has to be kept in step.
 */
#include "Graphics/ICacheManager.h"

#include <new>


namespace RDP {

ICacheManager::ICacheManager(IRdpGraphics* owner) : m_owner(owner) {
    for (unsigned i = 0; i < kBitmapCacheCount; ++i) {
        tagBitmapCache& cache = m_bitmapCaches[i];
        cache.entries.reset(new (std::nothrow) tagBitmapCacheElement[kBitmapCacheSizes[i]]());
        cache.count = cache.entries ? kBitmapCacheSizes[i] : 0;
    }
}

ICacheManager::~ICacheManager() {
    for (tagNineGridCacheElement& entry : m_nineGrid) {
        entry.pixels.reset();
        entry.bytes.reset();
    }
    m_waitingList.ResetCacheSize(0);
    for (unsigned i = kBitmapCacheCount; i-- > 0;) {
        // The entries hold raw image pointers, so freeing the array alone would leak the images;
        // they are disposed of first.
        EmptyBitmapCache(m_bitmapCaches[i]);
        m_bitmapCaches[i].entries.reset();
        m_bitmapCaches[i].count = 0;
    }
    m_colortableCache.ResetCacheSize(0);
    m_pointerCache.ResetCacheSize(0);
    m_colorPointerCache.ResetCacheSize(0);
}

tagBitmapCache* ICacheManager::getBitmapCache(unsigned id) { return &m_bitmapCaches[id < 2 ? id : 2]; }

bool ICacheManager::SetBitmapCacheEntry(unsigned cacheId, unsigned index, INativeImage* image, uint64_t key) {
    tagBitmapCache* cache = getBitmapCache(cacheId);
    if (index >= cache->count) {
        DisposeNativeObject(image);
        return false;
    }
    tagBitmapCacheElement& entry = cache->entries[index];
    entry.key = key;
    // Without this test the code below would dispose of the image it had just stored and leave a
    // dangling pointer.
    if (entry.image == image) return true;
    INativeImage* previous = entry.image;
    entry.image = image;
    DisposeNativeObject(previous);
    return true;
}

INativeImage* ICacheManager::GetBitmapCacheImage(unsigned cacheId, unsigned index) {
    tagBitmapCache* cache = getBitmapCache(cacheId);
    return index < cache->count ? cache->entries[index].image : nullptr;
}

uint64_t ICacheManager::BitmapCacheBudget(unsigned cacheId) {
    // Must select the same cache as getBitmapCache, or count and cell size would belong to
    // different caches. For cache 2 the budget is 340 x 4096 x 4 = 5570560 bytes; it is 0 if the
    // array was not allocated.
    const unsigned which = cacheId < 2 ? cacheId : 2;
    return EntryBytes(getBitmapCache(cacheId)->count, kBitmapCellPixels[which]);
}

uint64_t ICacheManager::BitmapCacheBytes(unsigned cacheId) {
    const tagBitmapCache* cache = getBitmapCache(cacheId);
    uint64_t bytes = 0;
    for (unsigned i = 0; i < cache->count; ++i)
        if (const INativeImage* image = cache->entries[i].image) bytes += EntryBytes(image->width, image->height);
    return bytes;
}

bool ICacheManager::BitmapFits(unsigned cacheId, unsigned index, uint32_t width, uint32_t height) {
    const uint64_t budget = BitmapCacheBudget(cacheId);
    const uint64_t bytes = EntryBytes(width, height);
    if (bytes > budget) return false;
    const tagBitmapCache* cache = getBitmapCache(cacheId);
    if (index >= cache->count) return true;
    const INativeImage* replaced = cache->entries[index].image;
    // The sum already includes the replaced image, so the subtraction cannot go below zero.
    const uint64_t others = BitmapCacheBytes(cacheId) - (replaced ? EntryBytes(replaced->width, replaced->height) : 0);
    return others + bytes <= budget;
}

uint64_t ICacheManager::NineGridEntryBytes(const tagNineGridCacheElement& entry) {
    return entry.pixels ? entry.pixels->remaining() : 0;
}

uint64_t ICacheManager::NineGridBytes() const {
    uint64_t bytes = 0;
    for (const tagNineGridCacheElement& entry : m_nineGrid) bytes += NineGridEntryBytes(entry);
    return bytes;
}

bool ICacheManager::NineGridFits(unsigned id, unsigned short width, unsigned short height) const {
    if (id >= kNineGridEntries) return false;
    const uint64_t bytes = EntryBytes(width, height);
    // A 256 x 256 entry takes 262144 bytes, so ten fill the 2621440-byte budget: an eleventh in an
    // empty slot is refused, but one replacing any of the ten fits.
    return bytes <= kNineGridBudget && NineGridBytes() - NineGridEntryBytes(m_nineGrid[id]) + bytes <= kNineGridBudget;
}

void ICacheManager::ReleaseNineGridEntry(unsigned id) {
    if (id >= kNineGridEntries) return;
    m_nineGrid[id].pixels.reset();
    m_nineGrid[id].bytes.reset();
}

bool ICacheManager::CreateNineGridEntry(unsigned id, unsigned short width, unsigned short height) {
    if (!NineGridFits(id, width, height)) return false;
    tagNineGridCacheElement& entry = m_nineGrid[id];
    // Freed before the allocation so that the old and new buffers never exist together. The other
    // fields of the entry are not touched here.
    entry.pixels.reset();
    entry.bytes.reset();
    const size_t n = static_cast<size_t>(EntryBytes(width, height));
    // Zero-filled, and at least one byte long so that an empty size still gets a real buffer.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[n ? n : 1]());
    std::unique_ptr<RdpBuffer> pixels(bytes ? new (std::nothrow) RdpBuffer(bytes.get(), n) : nullptr);
    if (!pixels) return false;
    // Moving the pointer leaves the bytes at the same address, so the cursor made over them stays
    // valid.
    entry.bytes = std::move(bytes);
    entry.pixels = std::move(pixels);
    return true;
}

tagNineGridCacheElement* ICacheManager::getNineGridEntry(unsigned id) {
    return id < kNineGridEntries ? &m_nineGrid[id] : nullptr;
}

void ICacheManager::ResetCaches() {
    for (tagBitmapCache& cache : m_bitmapCaches) EmptyBitmapCache(cache);
    m_waitingList.ResetCacheSize(m_waitingList.getCount());
    m_colortableCache.ResetCacheSize(m_colortableCache.getCount());
    m_pointerCache.ResetCacheSize(m_pointerCache.getCount());
    m_colorPointerCache.ResetCacheSize(m_colorPointerCache.getCount());
}

void ICacheManager::EmptyBitmapCache(tagBitmapCache& cache) {
    for (unsigned i = 0; i < cache.count; ++i) {
        tagBitmapCacheElement& entry = cache.entries[i];
        INativeImage* image = entry.image;
        // The slot is cleared before disposal so it never points at a deleted image. Array and
        // count stay, leaving the cache ready for refilling.
        entry.image = nullptr;
        entry.key = 0;
        DisposeNativeObject(image);
    }
}

}  // namespace RDP
