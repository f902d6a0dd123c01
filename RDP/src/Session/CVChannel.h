#pragma once
// CVChannel: base of every static virtual channel and of the I/O channel: name and options, the MCS
// channel id the server gave, the channel's event loop (through IEventLoopHandler) and its shared
// 1600-byte output buffer.
//
// Threads: OnEvent/OnData on the channel's loop thread (or inline on the receive thread when it has no
// loop); the channel id is written by the receive thread and read by senders on any thread. Senders
// (the channel's loop and platform threads alike) hold the channel's send lock while they build a
// PDU in the shared output buffer and send it; SendOnChannel takes the same lock, so the chunks of
// two messages never interleave. The lock is re-entrant for the thread that holds it. Fail is called
// on the thread that handles the message (inside OnData).
#include <atomic>
#include <cstdint>
#include <thread>

#include "PAL/CRdpMutex.h"
#include "Utils/ErrorInfo.h"
#include "Utils/IEventLoopHandler.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpConnecter;

// CHANNEL_DEF of the GCC client network data.
struct tagCHANNEL_DEF {
    char name[8] = {};  // at most 7 characters and a terminating 0
    uint32_t options = 0;
};

class CVChannel : public Utils::IEventLoopHandler {
public:
    static const unsigned kChunkSize = 1600;
    enum ChannelOption : uint32_t {
        OptionInitialized = 0x80000000,
        OptionEncryptRdp = 0x40000000,
        OptionCompressRdp = 0x00800000,
        OptionCompress = 0x00400000,
        OptionShowProtocol = 0x00200000,
    };

    explicit CVChannel(CRdpConnecter* connecter);
    ~CVChannel() override;

    // A channel-data message with a buffer goes to OnData; a failure aborts the connection with the
    // code and reason the channel gave Fail (ProcessingFailed by default) and ends the channel's loop.
    bool OnEvent(Utils::CRdpEventMsg& msg) override;
    // Why the message being handled is refused: reason, a static text naming the PDU and its field,
    // becomes the connection's error reason with code once OnData returns 0. The first call while a
    // message is handled counts (the innermost reader's reason, not its callers'). Returns 0, for
    // `return Fail(...)`.
    int Fail(const char* reason, unsigned code = ErrorInfo::ProcessingFailed);
    // Fail for an answer the channel could not give (not sent, or refused by the platform): once the
    // engine closed the transport, that is the close's doing and records nothing.
    int FailToAnswer(const char* reason);
    // Forgets the MCS id; derived channels add their own reset.
    virtual void ResetState();
    // One complete channel message. 0 ends the connection. The base handles nothing.
    virtual int OnData(RdpReader* data, unsigned length);
    // Sends one message on this channel, cut into chunks.
    virtual int Send(const RdpReader* data, unsigned length);
    // Told of every chunk copied into the reassembly buffer.
    virtual void OnDataChunkReceived(const RdpReader& chunk, unsigned length, unsigned flags);

    CRdpConnecter* pRdp() const { return m_connecter; }
    const tagCHANNEL_DEF& getChannelDef() const { return m_def; }
    unsigned short getChannelId() const { return static_cast<unsigned short>(m_channelId.load()); }
    void setChannelId(unsigned short id) { m_channelId = id; }

    // The shared output buffer, its cursor at the start; use it only under the send lock.
    RdpBuffer* getOutBufferWithSize();
    // The shared buffer for sizes up to kChunkSize, else a new buffer (null when memory is short)
    // that the caller gives back with FreeOutBuffer.
    RdpBuffer* getOutBufferWithSize(unsigned size);
    void FreeOutBuffer(const RdpReader* buffer);

    // The send lock, re-entrant for its holder. The analysis cannot follow the owner check, so these
    // two are the one place the send mutex is taken and dropped by hand.
    void LockSend() const QEL_NO_THREAD_SAFETY_ANALYSIS;
    void UnlockSend() const QEL_NO_THREAD_SAFETY_ANALYSIS;
    class SendScope {
    public:
        explicit SendScope(const CVChannel& channel) : m_channel(channel) { m_channel.LockSend(); }
        ~SendScope() { m_channel.UnlockSend(); }
        SendScope(const SendScope&) = delete;
        SendScope& operator=(const SendScope&) = delete;

    private:
        const CVChannel& m_channel;
    };

protected:
    // Name (cut to 7 characters) and options, set by the derived class's constructor.
    void setChannelDef(const char* name, uint32_t options);
    // Adds option bits (the channel's own thread, once the server has initialised the channel).
    void addChannelOptions(uint32_t options) { m_def.options |= options; }

private:
    unsigned char* m_outBytes = nullptr;
    RdpBuffer m_outBuffer;
    CRdpConnecter* m_connecter;
    std::atomic<uint32_t> m_channelId{0};
    tagCHANNEL_DEF m_def;
    mutable PAL::CRdpMutex m_sendMutex;
    mutable std::atomic<std::thread::id> m_sendOwner{std::thread::id()};
    mutable unsigned m_sendDepth = 0;  // only the send lock's owner touches it
    // What Fail kept for the message being handled (its handling thread).
    std::atomic<const char*> m_failReason{nullptr};
    std::atomic<uint32_t> m_failCode{ErrorInfo::ProcessingFailed};
    std::atomic<bool> m_failedToAnswer{false};
};

}  // namespace RDP
