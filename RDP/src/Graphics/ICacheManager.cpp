#include "Graphics/ICacheManager.h"

#include <new>

#include "Codecs/RdpImageLimits.h"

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

bool ICacheManager::CreateNineGridEntry(unsigned id, unsigned short width, unsigned short height) {
    if (id >= kNineGridEntries) return false;
    tagNineGridCacheElement& entry = m_nineGrid[id];
    entry.pixels.reset();
    entry.bytes.reset();
    const uint64_t size = uint64_t{width} * height * 4;
    if (size > kMaxImageBytes) return false;
    const size_t n = static_cast<size_t>(size);
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[n ? n : 1]());
    std::unique_ptr<RdpBuffer> pixels(bytes ? new (std::nothrow) RdpBuffer(bytes.get(), n) : nullptr);
    if (!pixels) return false;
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
        entry.image = nullptr;
        entry.key = 0;
        DisposeNativeObject(image);
    }
}

}  // namespace RDP
