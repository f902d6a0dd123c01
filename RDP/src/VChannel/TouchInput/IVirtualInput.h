#pragma once
// IVirtualInput: the platform side of the multitouch input channel. The channel stores itself in
// the back pointer when it is given the platform object, and clears it when it goes away.
//
// Threads: called on the dynamic-channel layer's thread.
#include <atomic>

#include "Utils/RdpBuffer.h"

namespace RDP {

namespace VChannel {
class CRdpVirtualInputDVChannel;
}  // namespace VChannel

class IVirtualInput {
public:
    virtual ~IVirtualInput() = default;
    // The server is ready; cursor stands after its protocolVersion. Returns the most touch contacts
    // the device supports (1 to 255).
    virtual unsigned char OnSCReady(RdpReader& cursor) = 0;
    // The server asked for no touch input until it resumes.
    virtual void OnSuspendTouch() = 0;
    virtual void OnResumeTouch() = 0;

    std::atomic<VChannel::CRdpVirtualInputDVChannel*> m_channel{nullptr};
};

}  // namespace RDP
