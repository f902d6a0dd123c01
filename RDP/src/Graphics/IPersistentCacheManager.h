#pragma once
// IPersistentCacheManager: the platform's store that keeps bitmap cache 2 between connections, so
// that the server can draw from bitmaps it sent in an earlier session. The platform owns it; the
// engine only calls it. Without one (IRdpGraphics::GetPersistentCacheManager gives null) nothing is
// kept and no persistent keys are announced.
//
// What the engine relies on:
// - Load receives the emptied entries of cache 2 and their count. It fills entries [0, n) with an
//   image made by the surface's CreateImage (owned by the cache from then on) and the non-zero key
//   that image was stored with, leaves the rest empty and returns n (at most count).
// - Store receives the same entries; those with an image and a non-zero key are worth keeping. It
//   does not take ownership of the images.
// Threads: the receive thread while the event loops are paused, or the connecting thread after the
// receive loop has ended; never two at once.
#include <cstdint>

#include "Graphics/ICacheManager.h"
#include "Utils/RdpString.h"

namespace RDP {

// What names a store: the session's colour depth, the cache number and the server.
struct CPersistentCacheNameParams {
    uint16_t colorDepth = 0;
    uint16_t cacheNumber = 2;
    RdpString serverName;
};

class IPersistentCacheManager {
public:
    virtual ~IPersistentCacheManager() = default;

    // Selects the store of that name; its result is not used.
    virtual int Open(const RdpString& fileName) = 0;
    virtual unsigned Load(tagBitmapCacheElement* entries, unsigned count) = 0;
    virtual void Store(tagBitmapCacheElement* entries, unsigned count) = 0;
};

}  // namespace RDP
