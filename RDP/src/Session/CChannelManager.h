#pragma once
// CChannelManager: the table of static channels (slot 0 is the I/O channel), the MCS ids the server
// gives them, and the reassembly of incoming channel chunks into complete messages for each channel's
// event loop.
//
// Every received message, while it is reassembled and until the loop that handles it lets go of it,
// draws on one byte budget shared by all channels: what a server makes this client hold for its
// channels stays below that budget however many channels, chunks or queued messages it uses. A
// message without room waits for the loops to give bytes back, for as long as the session goes on.
//
// Threads: ProcessChannelData, the reassembly records, DeallocBuffers and ResetState belong to the
// receive thread; the event-loop threads give message bytes back to the budget (it locks itself);
// StopWaitingForRoom and ResumeWaitingForRoom on any thread.
// The table is filled by the connection thread before traffic flows. Senders on any thread read the
// I/O channel's id while the receive thread learns or forgets it (an atomic only that thread writes).
#include <atomic>
#include <cstdint>
#include <memory>

#include "Utils/CByteBudget.h"
#include "Utils/CGrowableBuffer.h"
#include "Utils/RdpBuffer.h"
#include "Utils/RdpString.h"

namespace RDP {

class CRdpConnecter;
class CRdpBulkDataDecompressor;
class CVChannel;
struct tagCHANNEL_DEF;

namespace VChannel {

// The reassembly record of one channel. Its buffer grows with the chunks that arrive, so a first
// chunk's claim reserves nothing by itself.
struct CDataBuffer {
    Utils::CGrowableBuffer* buffer = nullptr;  // owned while filling
    uint32_t totalLength = 0;

    // Deletes the buffer and empties the record.
    void Clear();
    bool isFilling() const { return buffer != nullptr; }
};

}  // namespace VChannel

class CChannelManager {
public:
    static const unsigned kMaxChannels = 30;
    // The largest channel message reassembled; a longer declared total ends the connection. A long
    // clipboard text is the largest message a user needs whole: 16 MiB holds 8 million characters.
    static const uint32_t kMaxMessageLength = 0x1000000;
    // What all channels' messages may hold at once, reassembling or queued to their loops: one
    // message of the largest size whole, and 8 MiB beside it for the other channels' traffic (their
    // loops queue at most ten messages each, of a few KB in steady use). Past it the connection ends
    // with NoBuffer.
    static constexpr uint32_t kMessageBudget = kMaxMessageLength + 0x800000;
    // How long a message waits for the loops to give bytes back before the budget refuses it.
    static constexpr unsigned kBudgetWaitMs = 2000;

    enum ChunkFlag : uint32_t {
        ChunkFirst = 0x00000001,
        ChunkLast = 0x00000002,
        ChunkShowProtocol = 0x00000010,
        ChunkSuspend = 0x00000020,
        ChunkResume = 0x00000040,
        ChunkCompressed = 0x00200000,
        ChunkFailed = 0x00000100,  // closes a message whose send failed
    };

    explicit CChannelManager(CRdpConnecter* connecter);
    virtual ~CChannelManager();
    CChannelManager(const CChannelManager&) = delete;
    CChannelManager& operator=(const CChannelManager&) = delete;

    // The connection's bulk decompressor (shared with the I/O channel); null decompresses nothing.
    void setBulkDecompressor(CRdpBulkDataDecompressor* decompressor) { m_bulk = decompressor; }
    // Whether the server may send this channel's data compressed: the client asked for it in the
    // channel's options (always, or with the connection's compression) and announced server-to-client
    // channel compression in its Virtual Channel capability set. Compressed chunks on any other
    // channel are refused.
    bool isCompressionNegotiated(const CVChannel& channel) const;

    // Appends a channel; the new count, or kMaxChannels unchanged when the table is full.
    int PushChannel(CVChannel& channel);
    // Slot i (1..n) gets ids[i - 1], only when exactly n channels follow the I/O channel.
    void setStaticChannelIds(const unsigned short* ids, unsigned short n);
    // Renames the channel that asked for `requested` to `joined`; 1 when it is the last slot.
    int ConfirmChannelId(unsigned short requested, unsigned short joined);
    CVChannel* getChannelById(unsigned short id) const;
    CVChannel* getChannelByName(const RdpString& name) const;
    // Names and options of slots 1..count-1; returns their number.
    int getChannelDef(tagCHANNEL_DEF* out) const;
    // One MCS Send Data Indication of channel data; data stands behind the MCS and security headers
    // and length counts its bytes. 0 ends the session (with the error info recorded).
    int ProcessChannelData(unsigned short channelId, RdpReader* data, unsigned length);
    void DeallocBuffers();
    // Also ends StopWaitingForRoom: the next connection attempt waits for room again.
    void ResetState();
    // The session stops (the engine closes its transport, the client asked to disconnect): whatever
    // waits for room in the budget returns at once, and nothing waits for it any more. A message
    // refused so is the stop's doing, not a failure: it is dropped, and the transport closed.
    void StopWaitingForRoom();
    // The platform stays in the session after the server denied the client's disconnect: messages wait
    // for room again, unless the engine closed the transport meanwhile.
    void ResumeWaitingForRoom();

    // The I/O channel's MCS id, slot 0's while not yet known; any thread.
    unsigned short getIOChannelId() const;
    unsigned getCount() const { return m_count; }
    CVChannel* getChannel(unsigned slot) const { return slot < m_count ? m_channels[slot] : nullptr; }
    const Utils::CByteBudget& getBudget() const { return *m_budget; }
    // The budget itself, for what a channel keeps of a message beyond the message (a clipboard's
    // copy of the server's format list); read on the channel loops, replaced only before traffic.
    std::shared_ptr<Utils::CByteBudget> shareBudget() const { return m_budget; }
    // A budget of another size or wait, for later messages (tests); messages already out keep theirs.
    void setBudget(uint32_t limit, unsigned waitMs);

private:
    // getIOChannelId, kept once known (receive thread).
    unsigned short learnIOChannelId();
    int fail(unsigned errorInfo, const char* reason, VChannel::CDataBuffer* record);
    int deliver(CVChannel& channel, Utils::IPoolableRdpBuffer* buffer);
    // Whether the buffer grew; otherwise `outcome` is ProcessChannelData's result: 0 for a failure
    // (recorded), 1 for a message dropped because the session stops.
    bool grew(Utils::CGrowableBuffer::Result result, const CVChannel& channel, VChannel::CDataBuffer* record,
              int& outcome);
    // compression: the chunk's compression byte, 0 on a channel without negotiated compression.
    int reassemble(unsigned slot, uint32_t total, unsigned char compression, uint32_t flags, RdpReader& chunk);

    CRdpConnecter* m_connecter;
    std::atomic<uint16_t> m_ioChannelId{0};
    CVChannel* m_channels[kMaxChannels] = {};
    uint16_t m_count = 0;
    CRdpBulkDataDecompressor* m_bulk = nullptr;
    // Shared with every message buffer drawn on it, which may outlive this manager on a loop.
    std::shared_ptr<Utils::CByteBudget> m_budget;
    VChannel::CDataBuffer m_records[kMaxChannels];
};

}  // namespace RDP
