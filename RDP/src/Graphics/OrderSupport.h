#pragma once
// OrderSupport: the drawing orders this client announced to the server, by kind, and the sizes it
// announced for the caches those orders fill. The order decoder refuses an order of a kind that is
// not announced before it reads or allocates anything for it: a server has no business sending it,
// and the caches behind an unannounced kind were never sized for it.
//
// Threads: a plain value; the decoder's copy belongs to the graphics thread.
#include <cstdint>

namespace RDP {

class ClientCapabilities;

struct OrderSupport {
    uint32_t primary = 0;    // bit n: primary orderType n (the encoding numbers, 0 to 31)
    uint16_t secondary = 0;  // bit n: secondary orderType n
    uint16_t altSec = 0;     // bit n: alternate secondary orderType n
    // The announced offscreen bitmap cache (bytes, entries) and nine-grid bitmap cache (bytes).
    uint32_t offscreenBytes = 0;
    uint16_t offscreenEntries = 0;
    uint32_t nineGridBytes = 0;

    // Every kind a decoder exists for, with the cache sizes of the default capability record: for
    // decoders that run outside a session (unit tests, fuzzing).
    static OrderSupport All();
    // What a Confirm Active built from `caps` announces.
    static OrderSupport Announced(const ClientCapabilities& caps);

    bool hasPrimary(unsigned type) const { return type < 32 && ((primary >> type) & 1u); }
    bool hasSecondary(unsigned type) const { return type < 16 && ((secondary >> type) & 1u); }
    bool hasAltSec(unsigned type) const { return type < 16 && ((altSec >> type) & 1u); }
};

}  // namespace RDP
