/*
 * Supplies random bytes from OpenSSL, device names from the Android helper and the time zone from
 * CZoneinfo. The model, vendor and platform getters drop the helper's result and return just the
 * string; the time zone name getter reports it as 1 or 0.
 */
#include "PAL/RdpPlatformHelpers.h"

#include "Android/CAndroidHelpers.h"
#include "Session/Settings/CZoneinfo.h"
#include "Session/Settings/RdpTimezone.h"

#include <climits>
#include <cstring>
#include <openssl/rand.h>

namespace RDP {

bool RdpPlatformHelpers::GetRandom(unsigned char* buffer, unsigned count) {
    // Tested before the pointer, so a null buffer with count 0 succeeds.
    if (count == 0) return true;
    if (!buffer) return false;
    unsigned done = 0;
    while (done < count) {
        // RAND_bytes takes an int length, so 3000000000 bytes are drawn as 2147483647 and then
        // 852516353.
        const unsigned chunk = count - done > INT_MAX ? INT_MAX : count - done;
        if (RAND_bytes(buffer + done, static_cast<int>(chunk)) != 1) {
            // Clears the earlier chunks too, so a failure leaves no partly random buffer.
            std::memset(buffer, 0, count);
            return false;
        }
        done += chunk;
    }
    return true;
}

RdpString RdpPlatformHelpers::GetModel() {
    RdpString name;
    GetAndroidHelper()->GetName(CAndroidHelpers::Method::Model, name);
    return name;
}

RdpString RdpPlatformHelpers::GetVendor() {
    RdpString name;
    GetAndroidHelper()->GetName(CAndroidHelpers::Method::Vendor, name);
    return name;
}

RdpString RdpPlatformHelpers::GetPlatform() {
    RdpString name;
    GetAndroidHelper()->GetName(CAndroidHelpers::Method::Platform, name);
    return name;
}

int RdpPlatformHelpers::QLRDPGetTimezoneName(RdpString& name) {
    return GetAndroidHelper()->GetName(CAndroidHelpers::Method::TimeZoneName, name) ? 1 : 0;
}

void RdpPlatformHelpers::GetTimezone(RdpTimezoneInfo& info) {
    // Resets the whole structure, as the call below is handed only its timezone member.
    info = RdpTimezoneInfo();
    CZoneinfo zone;
    zone.GetTimezone(info.timezone);
}

int RdpPlatformHelpers::PlayTone(unsigned duration, unsigned frequency) {
    (void)duration;
    (void)frequency;
    return 0;
}

}  // namespace RDP
