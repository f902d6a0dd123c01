#pragma once
// The server's capability sets of a Demand Active: read into a plain record, then applied to the
// session settings and the connection object.
//
// Each set is walked by its own length, which must be at least the 4-byte header and hold every
// field read from it. A set running past the data, a truncated set, a Bitmap set without bitmap
// compression or a malformed codec list stop the reading: the sets after it are ignored and the
// activation goes on with what was read so far. A General set with unexpected protocol values or
// a Share set with a foreign node id is ignored by itself; the sets after it still count.
//
// Threads: the receive thread, while the event loops are paused and drained.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpConnecter;

struct ServerCapabilityRecord {
    uint32_t flags = 0;       // ServerCapabilityFlag bits
    uint32_t extraFlags = 0;  // ServerCapabilityExtraFlag bits
    uint32_t codecs = 0;      // BitmapCodecs bits
    uint16_t preferredBitsPerPixel = 0;  // 0: not announced
    bool hasDesktopSize = false;
    uint16_t desktopWidth = 0;
    uint16_t desktopHeight = 0;
    bool hasOrder = false;
    uint16_t desktopSaveXGranularity = 0;
    uint16_t desktopSaveYGranularity = 0;
    uint32_t desktopSaveSize = 0;
    bool hasPointer = false;
    uint16_t colorPointerCacheSize = 0;
    bool hasPointerCacheSize = false;  // older servers end the Pointer set before it
    uint16_t pointerCacheSize = 0;
    bool hasBitmapCacheVersion = false;
    uint8_t bitmapCacheVersion = 0;
    bool hasMaxRequestSize = false;
    uint32_t maxRequestSize = 0;
    bool hasFrameAcknowledge = false;
    uint32_t maxUnacknowledgedFrameCount = 0;
    unsigned setsRead = 0;  // sets taken into account (ignored and odd sets included)
    bool complete = true;   // false when the reading stopped before count sets
};

// Reads up to count sets from sets' position, at most length bytes; the cursor moves past what was
// read. False when the reading stopped early (out.complete is then false).
bool ReadServerCapabilities(unsigned short count, RdpReader& sets, unsigned length, ServerCapabilityRecord& out);

// Records the flags and values in the session settings and the connection's desktop size. The
// pointer cache sizes stay in the record for the cache manager's owner.
void ApplyServerCapabilities(const ServerCapabilityRecord& record, CRdpConnecter& connecter);

}  // namespace RDP
