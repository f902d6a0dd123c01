#pragma once
// RdpPlatformHelpers: static services the engine asks of the platform (random bytes, device and
// time-zone names, tones). The platform binding implements them.
//
// Threads: any thread; each call uses the calling thread's own platform context.
#include "Utils/RdpString.h"

namespace RDP {
struct RdpTimezoneInfo;
}

namespace RDP {

class RdpPlatformHelpers {
public:
    // Fills count bytes from a cryptographically secure generator (they become the client random of
    // standard security and the NTLM client challenge). False when the generator failed: the bytes
    // are then zero and must not be used. count 0 writes nothing and succeeds.
    static bool GetRandom(unsigned char* buffer, unsigned count);

    // The device's model, vendor and platform names; the empty text when the platform has none.
    static RdpString GetModel();
    static RdpString GetVendor();
    static RdpString GetPlatform();

    // name = the device's IANA time-zone identifier (for example Europe/Berlin); 1 when the platform
    // gave one, else 0 with name empty.
    static int QLRDPGetTimezoneName(RdpString& name);

    // info = the device's time zone: the whole record cleared, then its leading time-zone block
    // filled from the local-time rules; the dynamic key stays empty.
    static void GetTimezone(RdpTimezoneInfo& info);

    // A Play Sound request (milliseconds, hertz): nothing is played; 0.
    static int PlayTone(unsigned duration, unsigned frequency);
};

}  // namespace RDP
