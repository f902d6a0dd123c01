/*
 * Copies the platform's feature words and cache slot counts from a drawing surface into one
 * SurfaceCapabilities value, which UpdateClientCapabilities later weighs against the server's
 * offer. Each missing piece ends the gathering early, so what was copied until then stands and the
 * rest keeps its defaults.
 */
#include "Session/Capabilities/SurfaceCapabilitiesQuery.h"

#include "Graphics/CRdpPlatformCapabilities.h"
#include "Graphics/ICacheManager.h"
#include "Graphics/IRdpGraphics.h"

namespace RDP {

SurfaceCapabilities QuerySurfaceCapabilities(IRdpGraphics* surface, const ServerCapabilityRecord& server) {
    SurfaceCapabilities out;
    if (!surface) return out;
    static_assert(static_cast<unsigned>(SurfaceCapabilities::WordCount) ==
                      static_cast<unsigned>(CRdpPlatformCapabilities::kCount),
                  "one word per feature");
    if (const CRdpPlatformCapabilities* platform = surface->getPlatformCapabilities()) {
        for (unsigned i = 0; i < SurfaceCapabilities::WordCount; ++i) out.words[i] = platform->words[i];
    }
    ICacheManager* caches = surface->getCacheManager();
    if (!caches) return out;
    // Must run before the counts below are read, so that the slot numbers announced are those of
    // the resized caches.
    if (server.hasPointer) {
        caches->setColorPointerCacheSize(server.colorPointerCacheSize);
        if (server.hasPointerCacheSize) caches->setPointerCacheSize(server.pointerCacheSize);
    }
    out.colorPointerSlots = caches->getColorPointerCache()->getCount();
    out.pointerSlots = caches->getPointerCache()->getCount();
    out.colorTableSlots = caches->getColortableCache()->getCount();
    for (unsigned i = 0; i < 3; ++i) {
        const tagBitmapCache* cache = caches->getBitmapCache(i);
        // A missing cache reports 0 slots, which negotiateBitmapCaches turns into 0 entries for
        // that cell size.
        out.bitmapCacheSlots[i] = cache ? cache->count : 0;
    }
    out.desktopSaveSize = caches->getDesktopSaveSize();
    out.colorPatternSupported = caches->isColorPatternSupported();
    out.colorPatternSmallSupported = caches->isColorPatternSmallSupported();
    return out;
}

}  // namespace RDP
