#pragma once
// The platform's input event records, filled by the input natives and handed to
// CRdpConnecter::SendEvent. The connection only reads them.
#include <cstdint>

namespace RDP {

struct RdpKeyEvent {
    static const uint32_t kExtended = 0x1000;
    static const uint32_t kExtended1 = 0x2000;  // a second code follows in bits 16-31
    uint32_t code = 0;     // scancode in bits 0-7
    uint16_t unicode = 0;  // non-zero: a Unicode character event
    uint32_t down = 0;     // non-zero for a press
};

struct RdpMouseEvent {
    int32_t x = 0;
    int32_t y = 0;
    int32_t button = 0;  // 0 move, 1 left, 2 right, 3 middle
    int32_t down = 0;
};

struct RdpWheelEvent {
    int32_t delta = 0;  // signed rotation units
    int32_t horizontal = 0;
};

struct RdpModSyncEvent {
    uint32_t toggleFlags = 0;  // scroll 0x01, num 0x02, caps 0x04, kana 0x08
};

// One touch contact as the platform reports it; contactId indexes the touch manager's contacts.
struct RdpTouchContact {
    enum State : uint32_t { OutOfRange = 0, Hovering = 1, Touching = 2 };
    uint32_t state = OutOfRange;
    uint8_t contactId = 0;
    int32_t x = 0;
    int32_t y = 0;
    int16_t left = 0;  // contact rectangle
    int16_t top = 0;
    int16_t right = 0;
    int16_t bottom = 0;
    uint32_t orientation = 0;
    uint32_t pressure = 0;
};

// A batch of touch contacts; the contacts stay the caller's.
struct RdpTouchEvent {
    uint16_t contactCount = 0;
    const RdpTouchContact* contacts = nullptr;
};

}  // namespace RDP
