#pragma once
// ICacheManager: every drawing cache of a session: the pointer caches, the colour-table cache, the
// three bitmap caches with their persistent keys, the bitmap waiting list and the nine-grid bitmaps.
// It belongs to the drawing surface, which makes it once and keeps it across connection attempts.
// Whatever the caches hold they own, and they dispose of it (Release(), then delete) when a slot is
// replaced or emptied.
//
// Budgets, counted in decoded 32-bit pixels (what the software surface keeps): a bitmap cache holds
// at most its entries x its cell (the 256, 1024 and 4096 pixels this client announces for caches 0
// to 2), 6184960 bytes for the three; the nine-grid cache at most the 2560 KB this client's Draw
// Nine Grid record announces; the pointer caches at most kMaxPointerSlots shapes each (of at most
// 96 x 96, which CRdpGraphics enforces); the colour-table cache at most kMaxColortableSlots tables
// of 1 KB. A server that keeps to what it was told never reaches them; an order that would pass one
// is refused rather than an entry evicted, because the server goes on drawing from every entry it
// filled.
// Thread: the graphics thread, or the receive thread while the event loops are paused; never two at
// once, so no locks.
#include <cstdint>
#include <memory>

#include "Graphics/CObjectCache.h"
#include "Graphics/INativeImage.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class IRdpGraphics;

struct tagBitmapCacheElement {
    INativeImage* image = nullptr;  // owned by the cache
    uint64_t key = 0;               // persistent key, 0 when none
};

struct tagBitmapCache {
    std::unique_ptr<tagBitmapCacheElement[]> entries;
    unsigned count = 0;
};

struct tagNineGridCacheElement {
    uint32_t flFlags = 0;
    uint32_t stride = 0;  // width x 4
    uint16_t height = 0;
    uint16_t width = 0;
    uint16_t leftWidth = 0;
    uint16_t rightWidth = 0;
    uint16_t topHeight = 0;
    uint16_t bottomHeight = 0;
    uint8_t transparent[3] = {};  // blue, green, red
    // width x height 32-bit pixels, or null; `bytes` holds them and `pixels` is the cursor over them.
    std::unique_ptr<RdpBuffer> pixels;
    std::unique_ptr<unsigned char[]> bytes;
};

class ICacheManager {
public:
    static constexpr unsigned kPointerCacheSize = 25;
    static constexpr unsigned kColortableCacheSize = 6;
    static constexpr unsigned kBitmapCacheCount = 3;
    static constexpr unsigned kBitmapCacheSizes[kBitmapCacheCount] = {120, 120, 340};
    static constexpr unsigned kNineGridEntries = 256;
    static constexpr unsigned kDesktopSaveSize = 230400;
    static constexpr unsigned kBitmapCellPixels[kBitmapCacheCount] = {256, 1024, 4096};
    static constexpr uint64_t kNineGridBudget = uint64_t{2560} * 1024;
    static constexpr unsigned kMaxPointerSlots = 64;
    static constexpr unsigned kMaxColortableSlots = 256;  // a colour table's cacheIndex is one byte
    // The bytes an entry of width x height takes in the budgets.
    static uint64_t EntryBytes(uint64_t width, uint64_t height) { return width * height * 4; }

    explicit ICacheManager(IRdpGraphics* owner);
    virtual ~ICacheManager();
    ICacheManager(const ICacheManager&) = delete;
    ICacheManager& operator=(const ICacheManager&) = delete;

    IRdpGraphics* getOwner() const { return m_owner; }
    CObjectCache* getColorPointerCache() { return &m_colorPointerCache; }
    CObjectCache* getPointerCache() { return &m_pointerCache; }
    CObjectCache* getColortableCache() { return &m_colortableCache; }
    unsigned getDesktopSaveSize() const { return m_desktopSaveSize; }
    bool isColorPatternSupported() const { return m_colorPatternMode == 2; }
    bool isColorPatternSmallSupported() const { return m_colorPatternMode == 1; }

    // Cache 0 for id 0, cache 1 for id 1, cache 2 for any other id.
    tagBitmapCache* getBitmapCache(unsigned id);
    // One slot per bitmap cache id: bitmaps the server marks as not to be kept.
    CObjectCache* getBitmapCacheWaitingList() { return &m_waitingList; }

    // Takes ownership of image: entry `index` of the cache that getBitmapCache(cacheId) selects takes
    // it and the key, its previous image disposed of. An index beyond the cache disposes of image
    // and gives false. Setting the image already in the entry only changes its key.
    bool SetBitmapCacheEntry(unsigned cacheId, unsigned index, INativeImage* image, uint64_t key);
    // The image of that entry (still owned by the cache), or null for an empty entry or a bad index.
    INativeImage* GetBitmapCacheImage(unsigned cacheId, unsigned index);
    // The budget of the cache that getBitmapCache(cacheId) selects, and what its entries take now.
    uint64_t BitmapCacheBudget(unsigned cacheId);
    uint64_t BitmapCacheBytes(unsigned cacheId);
    // Whether a bitmap of width x height may go into entry `index` of that cache (replacing what the
    // entry holds) within its budget. An index beyond the cache (nothing kept) and the waiting list
    // (kWaitingList) ask only that the one bitmap fits the budget.
    static constexpr unsigned kWaitingList = 0xFFFFFFFFu;
    bool BitmapFits(unsigned cacheId, unsigned index, uint32_t width, uint32_t height);

    // At most kMaxColortableSlots and kMaxPointerSlots slots: the pointer sizes come from the server
    // and go back to it as this client's.
    void setColortableCacheSize(unsigned n) { m_colortableCache.ResetCacheSize(AtMost(n, kMaxColortableSlots)); }
    void setPointerCacheSize(unsigned n) { m_pointerCache.ResetCacheSize(AtMost(n, kMaxPointerSlots)); }
    void setColorPointerCacheSize(unsigned n) { m_colorPointerCache.ResetCacheSize(AtMost(n, kMaxPointerSlots)); }

    // Gives nine-grid entry `id` a fresh pixel buffer of width x height 32-bit pixels (its old one
    // freed first); false for an id of 256 or more or a size the budget cannot take (nothing
    // touched), or when the memory is not there (the entry is then left without pixels).
    bool CreateNineGridEntry(unsigned id, unsigned short width, unsigned short height);
    // Whether entry `id` may take width x height pixels, in place of what it holds, within the budget.
    bool NineGridFits(unsigned id, unsigned short width, unsigned short height) const;
    // The bytes the nine-grid entries hold.
    uint64_t NineGridBytes() const;
    // Frees the entry's pixels (an id of 256 or more: nothing).
    void ReleaseNineGridEntry(unsigned id);
    // The entry, or null for an id of 256 or more.
    tagNineGridCacheElement* getNineGridEntry(unsigned id);

    // The platform's clean-up between connections: every bitmap cache entry emptied (images disposed
    // of, keys 0), the waiting list and the three object caches emptied at their current sizes. The
    // nine-grid entries stay until destruction.
    void ResetCaches();

private:
    static void EmptyBitmapCache(tagBitmapCache& cache);
    static unsigned AtMost(unsigned n, unsigned cap) { return n < cap ? n : cap; }
    static uint64_t NineGridEntryBytes(const tagNineGridCacheElement& entry);

    IRdpGraphics* m_owner;
    CObjectCache m_colorPointerCache{0};
    CObjectCache m_pointerCache{kPointerCacheSize};
    CObjectCache m_colortableCache{kColortableCacheSize};
    unsigned m_desktopSaveSize = kDesktopSaveSize;
    unsigned m_colorPatternMode = 0;
    tagBitmapCache m_bitmapCaches[kBitmapCacheCount];
    CObjectCache m_waitingList{kBitmapCacheCount};
    tagNineGridCacheElement m_nineGrid[kNineGridEntries];
};

}  // namespace RDP
