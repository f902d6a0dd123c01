// The cache side of the execution layer: bitmap and colour-table caches, nine-grid bitmaps and the
// persistent bitmap cache.
#include "Codecs/IRdpImageDecompressor.h"
#include "Graphics/CRdpGraphics.h"
#include "Graphics/CUserGraphics.h"
#include "Graphics/ICacheManager.h"
#include "Graphics/IPersistentCacheManager.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"

namespace RDP {

namespace {

const uint32_t kCacheFlagDoNotCache = 0x10;
const unsigned kPersistentCacheId = 2;
// Per-pixel alpha without a transparent colour.
const uint32_t kNineGridAlphaMask = 0x0C;
const uint32_t kNineGridAlpha = 0x04;

}  // namespace

OrderResult::xcode_enum CUserGraphics::CacheImage(const CRdpImage& image, uint16_t cacheId, uint16_t cacheIndex,
                                                  uint32_t flags, uint64_t key) {
    IRdpGraphics* surface = Surface();
    ICacheManager* caches = surface ? surface->getCacheManager() : nullptr;
    if (!caches) return OrderResult::Failed;
    // Checked before anything is allocated for it.
    const bool waiting = (flags & kCacheFlagDoNotCache) != 0;
    if (!FitsDesktop(image.width, image.height) ||
        !caches->BitmapFits(cacheId, waiting ? ICacheManager::kWaitingList : cacheIndex, image.width, image.height)) {
        RdpTrace::print(1, "Cache bitmap: %ux%u for cache %u index %u is larger than the desktop or its cache allows",
                        image.width, image.height, cacheId, cacheIndex);
        return OrderResult::Failed;
    }
    if (!ChargeCaching(CDrawingBudget::kCallCost + CDrawingBudget::kImageCost + DecodeWork(image)))
        return OrderResult::Failed;
    NativeObjectPtr<INativeImage> decoded = DecodeImage(*surface, image);
    if (!decoded) {
        if (m_connecter) m_connecter->noteFailedUpdate();
        return OrderResult::Failed;
    }
    // Sessions drawn from cached bitmaps alone (xrdp's) report their depth and codec like any other.
    CRdpGraphics::NoteBitmapSeen(*m_connecter, image);
    // Both caches own what they are given, also what they cannot keep.
    if (waiting) {
        caches->getBitmapCacheWaitingList()->Set(cacheId, decoded.release());
        return OrderResult::Ok;
    }
    caches->SetBitmapCacheEntry(cacheId, cacheIndex, decoded.release(), key);
    RdpTrace::print(8, "Storing cacheId = %d, bmpId = %d key %llu", cacheId, cacheIndex,
                    static_cast<unsigned long long>(key));
    return OrderResult::Ok;
}

OrderResult::xcode_enum CUserGraphics::CacheColorTable(const tagCACHE_COLOR_TABLE_ORDER& order) {
    IRdpGraphics* surface = Surface();
    ICacheManager* caches = surface ? surface->getCacheManager() : nullptr;
    if (!caches) return OrderResult::Failed;
    INativeObject* table = surface->CreateColorTable(order.colorTable, order.numberColors);
    if (!table) return OrderResult::Failed;
    CObjectCache* cache = caches->getColortableCache();
    // The surface must not be left holding the table the cache is about to dispose of.
    INativeObject* previous = cache->Get(order.cacheIndex);
    if (previous && previous == m_selectedColorTable) SelectColorTable(table);
    cache->Set(order.cacheIndex, table);
    return OrderResult::Ok;
}

OrderResult::xcode_enum CUserGraphics::CacheNineGrid(const CRdpImage& image, const CCreateNineGridOrder& order) {
    IRdpGraphics* surface = Surface();
    ICacheManager* caches = surface ? surface->getCacheManager() : nullptr;
    IRdpImageDecompressor* decompressor = surface ? surface->GetImageDecompressor() : nullptr;
    if (!caches || !decompressor) return OrderResult::Failed;
    if (image.bpp != 32 || !image.dataLength || image.width < order.cx || image.height < order.cy) {
        RdpTrace::print(1, "Nine-grid bitmap %u refused: %ux%u at %u bpp for %ux%u", order.bitmapId, image.width,
                        image.height, image.bpp, order.cx, order.cy);
        return OrderResult::Failed;
    }
    // A stream cut short would leave the decoder reading past what arrived.
    if (!image.data.has(image.dataLength)) return OrderResult::Failed;
    // Checked before anything is allocated for it.
    if (!FitsDesktop(image.width, image.height) || !caches->NineGridFits(order.bitmapId, image.width, image.height)) {
        RdpTrace::print(1, "Nine-grid bitmap %u refused: %ux%u is larger than the desktop or the cache allows",
                        order.bitmapId, image.width, image.height);
        return OrderResult::Failed;
    }
    if (!ChargeCaching(CDrawingBudget::kCallCost + DecodeWork(image))) return OrderResult::Failed;
    if (!caches->CreateNineGridEntry(order.bitmapId, image.width, image.height)) return OrderResult::Failed;
    tagNineGridCacheElement* entry = caches->getNineGridEntry(order.bitmapId);
    if (!entry || !entry->pixels) return OrderResult::Failed;

    const bool alpha = (order.flFlags & kNineGridAlphaMask) == kNineGridAlpha;
    RdpBuffer pixels = *entry->pixels;
    const RdpReader source(image.data.p, image.dataLength);
    const int decoded =
        (image.flags & CRdpImage::kCompressed)
            ? decompressor->DecompressPlanarCodec(pixels, image.width, image.height, source, image.dataLength, alpha)
            : decompressor->DecompressNullCodec(pixels.out_ptr(), pixels.remaining(), image.width, image.height,
                                                source.p, image.dataLength, true);
    // The server now takes the entry for this bitmap; an empty one draws nothing, a blank one would.
    if (!decoded) {
        RdpTrace::print(1, "Nine-grid bitmap %u: %ux%u did not decode", order.bitmapId, image.width, image.height);
        caches->ReleaseNineGridEntry(order.bitmapId);
        return OrderResult::Failed;
    }

    entry->flFlags = order.flFlags;
    entry->stride = uint32_t{image.width} * 4;
    entry->height = order.cy;
    entry->width = order.cx;
    entry->leftWidth = order.ulLeftWidth;
    entry->rightWidth = order.ulRightWidth;
    entry->topHeight = order.ulTopHeight;
    entry->bottomHeight = order.ulBottomHeight;
    if (alpha) {
        entry->transparent[0] = static_cast<uint8_t>(order.crTransparent >> 16);
        entry->transparent[1] = static_cast<uint8_t>(order.crTransparent >> 8);
        entry->transparent[2] = static_cast<uint8_t>(order.crTransparent);
    }
    return OrderResult::Ok;
}

// ---- persistent bitmap cache ----

RdpString CUserGraphics::PersistentCacheName(const CPersistentCacheNameParams& params) {
    RdpString name;
    RdpString::StringWithFormat(name, "bmpcache_%s_%d_%d.kex", params.serverName.ToUtf8(), params.cacheNumber,
                                params.colorDepth);
    return name;
}

int CUserGraphics::LoadPersistentCache(const CPersistentCacheNameParams& params) {
    if (isPersistentCacheLoaded()) {
        RdpTrace::print(0, "LoadCaches: Persistent cache %s loaded", "was already");
        return 0;
    }
    m_persistentFlags |= kCacheLoaded;
    IRdpGraphics* surface = Surface();
    IPersistentCacheManager* store = surface ? surface->GetPersistentCacheManager() : nullptr;
    ICacheManager* caches = surface ? surface->getCacheManager() : nullptr;
    if (!store || !caches) return 0;
    store->Open(PersistentCacheName(params));
    tagBitmapCache* cache = caches->getBitmapCache(kPersistentCacheId);
    for (unsigned i = 0; i < cache->count; ++i) {
        DisposeNativeObject(cache->entries[i].image);
        cache->entries[i] = tagBitmapCacheElement();
    }
    unsigned loaded = store->Load(cache->entries.get(), cache->count);
    // Only keys that came with an image can be offered: the server will draw from them.
    if (loaded > cache->count) loaded = cache->count;
    unsigned usable = 0;
    while (usable < loaded && cache->entries[usable].image && cache->entries[usable].key) ++usable;
    RdpTrace::print(3, "LoadCaches: Persistent cache loaded %d bitmaps", static_cast<int>(usable));
    return static_cast<int>(usable);
}

void CUserGraphics::StorePersistentCache() {
    // Unless this connection loaded cache 2 from the store, the cache holds nothing of what the store
    // keeps (a connection that failed before its capability exchange, or revision 1 caches without
    // keys), and writing it back would throw the kept bitmaps away.
    if (!isPersistentCacheLoaded()) return;
    IRdpGraphics* surface = Surface();
    IPersistentCacheManager* store = surface ? surface->GetPersistentCacheManager() : nullptr;
    ICacheManager* caches = surface ? surface->getCacheManager() : nullptr;
    if (!store || !caches) return;
    tagBitmapCache* cache = caches->getBitmapCache(kPersistentCacheId);
    store->Store(cache->entries.get(), cache->count);
    RdpTrace::print(3, "StorePersistentCache: Persistent cache stored %d bitmaps", static_cast<int>(cache->count));
}

}  // namespace RDP
