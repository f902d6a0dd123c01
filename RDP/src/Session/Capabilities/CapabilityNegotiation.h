#pragma once
// Capability negotiation: rewrites the client's capability record from what the server announced
// (masked by what this client implements), what the drawing surface can draw and how large its
// caches are. Runs once per Demand Active, after the server's sets were applied and before the
// Confirm Active is built.
//
// Threads: the receive thread, while the event loops are paused and drained.
#include <cstdint>

namespace RDP {

class CRdpConnecter;

// What the drawing surface and its cache manager report, gathered by the caller.
struct SurfaceCapabilities {
    enum Word : unsigned {
        PatternFills = 0,
        Brushes = 1,
        Lines = 2,
        DestinationBlits = 3,
        SolidEllipses = 4,
        BrushedEllipses = 5,
        SolidPolygons = 6,
        BrushedPolygons = 7,
        Polylines = 8,
        NineGrid = 9,
        ColorPointers = 10,
        CachedBitmaps = 11,
        ScreenBlits = 13,
        OffscreenBitmaps = 14,
        WordCount = 15,
    };
    uint32_t words[WordCount];  // 0: the surface cannot do what the word stands for
    unsigned colorPointerSlots = 0;
    unsigned pointerSlots = 0;
    unsigned colorTableSlots = 6;
    unsigned bitmapCacheSlots[3] = {120, 120, 340};
    unsigned desktopSaveSize = 230400;
    bool colorPatternSupported = false;
    bool colorPatternSmallSupported = false;
    // Keys of the persistent bitmap cache the caller loaded for this connection (0: none, or
    // already sent).
    unsigned persistentKeyCount = 0;

    SurfaceCapabilities() {
        for (uint32_t& w : words) w = 1;
    }
};

// Rewrites the connection's capability record; also stores the masked server flags in the session
// settings and limits the session's fast-path request size. The caller resets or replaces the
// fast-path fragment ring afterwards when it is smaller than that size.
void UpdateClientCapabilities(CRdpConnecter& connecter, const SurfaceCapabilities& surface);

}  // namespace RDP
