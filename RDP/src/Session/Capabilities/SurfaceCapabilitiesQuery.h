#pragma once
// Gathers what the drawing surface reports for the capability negotiation, after giving its
// cache manager the pointer cache sizes the server announced (both caches are emptied and resized).
//
// Threads: the receive thread, while the event loops are paused and drained.
#include "Session/Capabilities/CapabilityNegotiation.h"
#include "Session/Capabilities/ServerCapabilities.h"

namespace RDP {

class IRdpGraphics;

// A null surface, or one without capability words or caches, leaves the defaults of SurfaceCapabilities.
SurfaceCapabilities QuerySurfaceCapabilities(IRdpGraphics* surface, const ServerCapabilityRecord& server);

}  // namespace RDP
