#pragma once
// CRdpIOChannel: static channel 0, the receiver of everything the server sends on the MCS I/O channel
// in the share phase and of fast-path output. It runs the activation on a Demand Active (loops paused
// and drained, capability exchange, Confirm Active and finalisation), answers Deactivate All, keeps
// what the server reports (errors, status, session info) and queues updates and pointers to the
// graphics loop as pooled buffers. Fast-path fragments are reassembled in a ring that travels to the
// graphics loop section by section. The Server Redirection packet stores the new target and marks
// the connection for a reconnect in place.
//
// Threads: the receive thread only (no loop of its own); the graphics loop returns buffers to the
// pool and sections to the ring, both of which lock themselves.
#include <cstdint>
#include <memory>

#include "Session/CVChannel.h"
#include "Session/Capabilities/ServerCapabilities.h"
#include "Session/SharePdus.h"
#include "Utils/CRdpBufferPool.h"

namespace RDP {

class CFastPathFragmentsBufferPool;
class CRdpBulkDataDecompressor;
struct tagRDP_SERVER_REDIRECTION_PACKET;

namespace Utils {
class IPoolableRdpBuffer;
}

class CRdpIOChannel : public CVChannel {
public:
    static constexpr unsigned kPoolBudget = 0x40000;

    explicit CRdpIOChannel(CRdpConnecter* connecter);
    ~CRdpIOChannel() override;

    // Frees the fragment ring and every pooled buffer: only once no loop holds one any more.
    void DeallocBuffers();
    // Before a reconnect in place, with the loops drained: an unfinished fragmented update is dropped.
    void ResetState() override;
    // PDUs of the I/O channel go out through the packet classes, never through here.
    int Send(const RdpReader* data, unsigned length) override;
    // The share PDUs in length bytes at data's position. 1 goes on, 0 ends the session.
    int OnData(RdpReader* data, unsigned length) override;
    // One share data PDU; pdu stands behind the share control header, length counts to the PDU's end.
    int ProcessDataPdu(RdpReader* pdu, unsigned length);

    // ---- capability exchange ----
    // Reads up to count server sets (length bytes at sets) into the session; always 0.
    int ProcessServerCapabilities(unsigned short count, RdpReader* sets, unsigned length);
    // Rewrites the client's capability record and fits the fragment ring to the new request size.
    void UpdateClientCapabilities();

    // ---- fast-path output ----
    // The updates of one fast-path PDU. 1 goes on, 0 ends the session.
    int ProcessFastPathDataPdu(RdpReader& data);
    // Appends one fragment (update's bytes, or the decompressor's output when decompressed); the
    // reassembled update on a last fragment, else null. failed is set when the update cannot be
    // reassembled and the session must end.
    Utils::IPoolableRdpBuffer* ProcessFastPathFragment(unsigned char fragmentation, RdpReader* update,
                                                       bool decompressed, bool& failed);

    // ---- server redirection ----
    // 1: redirection recorded (status 5) or none asked for; 0: packet refused, session ends.
    static int ProcessRedirectionData(CRdpConnecter* connecter, RdpReader* data, unsigned size);
    static void UpdateConnectionSettings(CRdpConnecter* connecter, tagRDP_SERVER_REDIRECTION_PACKET& packet);

    // For tests and traces.
    const ShareControlHeader& getShareControlHeader() const { return m_header; }
    CFastPathFragmentsBufferPool* getFragmentsPool() const { return m_fragments.get(); }
    Utils::CRdpBufferPool& getBufferPool() { return m_pool; }

private:
    int ProcessDemandActive(RdpReader& pdu);
    int ProcessDeactivateAll();
    int ProcessSaveSessionInfo(RdpReader& pdu);
    int ProcessShutdownDenied();
    // Copies bytes into a pooled buffer and queues it to the graphics loop as message id.
    int QueueToGraphics(const RdpReader& bytes, uint32_t id, uint32_t param2);
    int Push(Utils::IPoolableRdpBuffer* buffer, uint32_t id, uint32_t param2);
    int Malformed(const char* what);
    bool CompressionAllowed(uint8_t flags) const;
    uint8_t CompressionFlags(uint8_t flags) const;
    bool isGraphicsLoopGone() const;
    // The session is ending (the client's disconnect, or the engine's close): updates are read and
    // dropped, so the receive thread never waits for the graphics loop to make room.
    bool isDrawingStopped() const;
    // The largest fast-path update this client accepts (the one it announced).
    unsigned ReassemblyLimit();

    ShareControlHeader m_header;
    std::unique_ptr<CFastPathFragmentsBufferPool> m_fragments;
    bool m_reassembling = false;  // a first fragment came and its last has not
    uint64_t m_reassembledBytes = 0;  // of the update under reassembly
    CRdpBulkDataDecompressor* m_decompressor;  // the connection's, borrowed
    Utils::CRdpBufferPool m_pool;
    ServerCapabilityRecord m_serverCaps;  // of the Demand Active being answered
};

}  // namespace RDP
