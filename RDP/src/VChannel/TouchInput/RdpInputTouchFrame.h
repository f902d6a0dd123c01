#pragma once
// Touch frames as the touch manager hands them to the multitouch input channel, and the two seams
// between them: where frames go, and the clock their time stamps come from.
#include <cstdint>
#include <functional>

#include "Session/RdpInputEvents.h"

namespace RDP {

// One contact of a frame (RDPINPUT_TOUCH_CONTACT): the platform's record (whose state is not sent)
// with the fields that are present and the contact flags.
struct RdpInputTouchContact : RdpTouchContact {
    enum Field : uint16_t { FieldRect = 0x0001, FieldOrientation = 0x0002, FieldPressure = 0x0004 };
    enum Flag : uint32_t { Down = 0x01, Update = 0x02, Up = 0x04, InRange = 0x08, InContact = 0x10 };
    uint16_t fieldsPresent = 0;
    uint32_t contactFlags = 0;
};

struct RdpInputTouchFrame {
    uint64_t time = 0;  // microseconds
    uint16_t contactCount = 0;
    const RdpInputTouchContact* contacts = nullptr;
};

// Microseconds; the wall clock (GetTimeInMicroseconds) unless a test gives its own.
using TouchClock = std::function<int64_t()>;

// Where the touch manager's frames go: the input channel.
class ITouchFrameSink {
public:
    virtual ~ITouchFrameSink() = default;
    // 1 sent, 0 not sent (suspended or the send failed); the frames are the caller's.
    virtual int SendTouchFrames(const RdpInputTouchFrame* frames, unsigned short count) = 0;
};

}  // namespace RDP
