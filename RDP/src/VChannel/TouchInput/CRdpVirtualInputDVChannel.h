#pragma once
// CRdpVirtualInputDVChannel: the client end of the dynamic channel "Microsoft::Windows::RDS::Input"
// (multitouch input). It answers the server's ready PDU, creates the touch manager that makes touch
// frames of the platform's events and sends them as touch event PDUs, and follows the server's
// suspend and resume requests.
//
// Threads: OnData and OnClosed on the dynamic-channel layer's thread; SendTouchFrames on the touch
// manager's thread or a platform thread inside the touch manager. The output buffer and the time of
// the last frame are guarded by the channel's send lock; the suspended flag is atomic.
#include <atomic>
#include <cstdint>
#include <memory>

#include "VChannel/DynamicVChannel/CDVChannel.h"
#include "VChannel/TouchInput/RdpInputTouchFrame.h"

namespace RDP {

class IVirtualInput;
class CTouchInputManager;

namespace VChannel {

class CRdpVirtualInputDVChannel : public CDVChannel, public ITouchFrameSink {
public:
    struct EventId {
        enum xcode_enum : uint16_t {
            ScReady = 1,
            CsReady = 2,
            Touch = 3,
            SuspendTouch = 4,
            ResumeTouch = 5,
            DismissHoveringContact = 6,
        };
    };
    static constexpr uint32_t kProtocolV10 = 0x00010000;
    static constexpr uint32_t kReadyShowTouchVisuals = 0x00000001;

    CRdpVirtualInputDVChannel(CRdpConnecter* connecter, unsigned channelId);
    ~CRdpVirtualInputDVChannel() override;

    // Stores the platform object and this channel in its back pointer.
    void setPlatformManager(IVirtualInput& platform);
    int OnData(RdpReader* message, unsigned length) override;
    int ProcessSCReadyPDU(RdpReader& cursor);
    int SendTouchFrames(const RdpInputTouchFrame* frames, unsigned short count) override;
    int SendDismissHoveringContact(unsigned char contactId);
    // Stops and deletes the touch manager; the connection's touch entry is cleared first.
    void OnClosed() override;

    bool isSuspended() const { return m_suspended.load(); }
    CTouchInputManager* getTouchManager() const { return m_touchManager.get(); }
    // The clock of frame times and encode times; set before the ready PDU.
    void setClock(TouchClock clock) { m_clock = std::move(clock); }

    // Variable-length integers of the input protocol, shortest form first byte holding the length
    // bits; values outside a form's range keep only the bits the form has. False when out is full.
    static bool out_uint16_vle(RdpBuffer* out, unsigned short value);
    static bool out_int16_vle(RdpBuffer* out, short value);
    static bool out_uint32_vle(RdpBuffer* out, unsigned value);
    static bool out_int32_vle(RdpBuffer* out, int value);
    static bool out_uint64_vle(RdpBuffer* out, unsigned long long value);

    // The most bytes frames can take encoded, headers included.
    static uint64_t MaxTouchEventLength(const RdpInputTouchFrame* frames, unsigned short count);

private:
    int SendReady();
    int64_t Now() const;

    IVirtualInput* m_platform = nullptr;
    std::atomic<bool> m_suspended{true};
    uint64_t m_lastFrameTime = 0;  // guarded by the send lock
    unsigned char m_maxContacts = 0;
    TouchClock m_clock;
    std::unique_ptr<CTouchInputManager> m_touchManager;  // layer thread
};

}  // namespace VChannel
}  // namespace RDP
