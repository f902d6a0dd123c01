#pragma once
// CRdpGraphics: the consumer of everything the server draws. The I/O channel queues slow-path
// updates, pointer updates and reassembled fast-path updates to it as "gfx_loop" messages; it reads
// their framing and hands the content to the order decoder, the execution layer and the surface.
//
// Threads: OnEvent on "gfx_loop" (or inline on the receive thread while no loop is registered);
// UpdateSettings, SendPersistentKeyList and setPendingKeys on the receive thread while the loops are
// paused and drained; ResizePrimarySurface on the receive thread; ResetState before an attempt.
#include <cstdint>

#include "Utils/IEventLoopHandler.h"

namespace RDP {

class CRdpConnecter;

class CRdpGraphics : public Utils::IEventLoopHandler {
public:
    explicit CRdpGraphics(CRdpConnecter* connecter);
    ~CRdpGraphics() override;

    bool OnEvent(Utils::CRdpEventMsg& msg) override;

    // After every capability exchange: colour depth, palette mode, frame acknowledgement, codecs.
    void UpdateSettings();
    // On the Font Map PDU. 0 when the surface refused the size (error info 0x20006 recorded).
    int ResizePrimarySurface(unsigned width, unsigned height);
    // During finalisation: the persistent bitmap keys, at most 169 per PDU. 0 on failure.
    int SendPersistentKeyList();
    // Number of persistent keys loaded for this connection and still to be sent.
    void setPendingKeys(uint16_t count) { m_pendingKeys = count; }
    uint16_t getPendingKeys() const { return m_pendingKeys; }
    // At every connection attempt.
    void ResetState();

private:
    CRdpConnecter* m_connecter;
    uint16_t m_pendingKeys = 0;
};

}  // namespace RDP
