#pragma once
// ClientInputEvent: one or more input events, in fast-path form when the server's input
// capabilities allow it and as a slow-path input PDU otherwise. RdpInputEvent is the
// protocol-neutral form the platform records are converted into.
//
// Threads: built and sent on the platform's input thread; Send serialises under the socket mutex.
#include <cstdint>

#include "Session/RdpInputEvents.h"
#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {
namespace RdpPacket {

struct RdpInputEvent {
    enum MessageType : uint16_t {
        Synchronize = 0x0000,
        Scancode = 0x0004,
        Unicode = 0x0005,
        Mouse = 0x8001,
        MouseX = 0x8002,
    };
    uint16_t messageType = 0;
    uint16_t flags = 0;
    uint16_t param1 = 0;
    uint16_t param2 = 0;  // key events: 1 = released
};

class ClientInputEvent : public CRdpPacket {
public:
    // A wheel turn is carried in nine bits with its sign; larger turns are clamped to this.
    static const int32_t kMaxWheelDelta = 255;

    // The events are borrowed until the PDU is sent.
    ClientInputEvent(CRdpConnecter* connecter, const RdpInputEvent* events, unsigned count);

    static void ConvertToInputEvent(const RdpKeyEvent& e, RdpInputEvent& out);
    static void ConvertToInputEvent(const RdpMouseEvent& e, RdpInputEvent& out);
    static void ConvertToInputEvent(const RdpWheelEvent& e, RdpInputEvent& out);
    static void ConvertToInputEvent(const RdpModSyncEvent& e, RdpInputEvent& out);

    bool getObjectData(SerializationInfo& info) override;
    bool isFastPath() const { return m_fastPath != 0; }

private:
    bool writeFastPath(SerializationInfo& info) const;
    bool writeSlowPath(SerializationInfo& info) const;

    const RdpInputEvent* m_events;
    unsigned m_count;
    int m_fastPath = 0;
    uint16_t m_pduSource = 0;
};

}  // namespace RdpPacket
}  // namespace RDP
