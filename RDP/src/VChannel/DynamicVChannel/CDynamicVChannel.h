#pragma once
// CDynamicVChannel: the client end of the static channel "drdynvc", the multiplexer of dynamic
// virtual channels. It answers the server's capability request, creates and deletes dynamic
// channels on the server's requests, reassembles each channel's fragmented messages and hands them
// over whole; outgoing payloads leave as one DYNVC_DATA or as DYNVC_DATA_FIRST and DYNVC_DATA PDUs.
// The only channel it creates is the multitouch input channel; every other name is refused.
//
// A message in reassembly holds its bytes in the channels' byte budget (the channel manager's), as
// the static channels' messages do; a message the budget has no room for closes its channel.
//
// Threads: received PDUs and the tables on the multiplexer's loop thread (the receive thread when it
// has none); ResetState on the receive thread while that loop is idle or gone; SendOnChannel from any
// thread (the touch manager's), under the static channel's send lock, without touching the tables.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Session/CVChannel.h"
#include "Utils/CGrowableBuffer.h"
#include "VChannel/DynamicVChannel/CDVChannel.h"

namespace RDP {

class RdpString;

namespace VChannel {

class CRdpVirtualInputDVChannel;
struct DynvcData;

class CDynamicVChannel : public CVChannel {
public:
    // Channels open at once, with those we closed whose close the server has not answered yet; the
    // server's ids are keys, never indices.
    static constexpr unsigned kMaxChannels = 32;
    // The longest message reassembled from DYNVC_DATA_FIRST and DYNVC_DATA.
    static constexpr uint32_t kMaxMessageLength = 0x400000;
    static const char* const kInputChannelName;

    explicit CDynamicVChannel(CRdpConnecter* connecter);
    ~CDynamicVChannel() override;

    int OnData(RdpReader* pdu, unsigned size) override;
    // The session ended (or starts again): its unfinished messages go, and their bytes back to the
    // budget. The channels stay until the next capability request.
    void ResetState() override;
    int ProcessCapabilitesNegotiation(RdpReader* pdu);
    int ProcessChannelCreate(RdpReader* pdu);
    int ProcessData(RdpReader* pdu);
    int ProcessChannelClose(RdpReader* pdu);

    // 1 when a channel was created for the id.
    int CreateChannel(RdpString& name, unsigned id);
    void DeleteChannel(unsigned id);
    // Sends length payload bytes of buffer on the channel's id; 1 sent, 0 failed.
    int SendOnChannel(const CDVChannel& channel, const CDVChannelBuffer& buffer, unsigned length);

    void InitChannelsArray();
    // Deletes every channel (after OnClosed) and every reassembly record.
    void EmptyChannelsArray();
    void ReInitChannelsArray();
    // OnClosed on every channel; the channels stay.
    void CloseChannels();

    CDVChannel* getChannel(unsigned id) const;
    unsigned getChannelCount() const { return static_cast<unsigned>(m_channels.size()); }

protected:
    // The channel for a create request that passed the table checks; null refuses it.
    virtual std::unique_ptr<CDVChannel> NewChannel(const std::string& name, unsigned id);

private:
    // One message being reassembled: it grows with the fragments up to the declared Length, its limit.
    using InBuffer = std::unique_ptr<Utils::CGrowableBuffer>;

    int ProcessDataFirst(const DynvcData& data);
    int ProcessNextData(const DynvcData& data);
    // Whether the fragment was added to id's message; otherwise `result` is what the PDU gives: 0 for a
    // fragment past its Length, the close's send result when the message cannot be held.
    bool Append(unsigned id, Utils::CGrowableBuffer& message, const RdpReader& fragment, int& result);
    // A message the budget (or memory) cannot hold: its channel is closed and its data dropped until
    // the server answers the close.
    int CloseUnheld(unsigned id, uint32_t length);
    int Deliver(unsigned id, RdpReader message);
    int SendCreateResponse(unsigned id, uint32_t status);
    int SendClose(unsigned id);
    // A short PDU built in the static channel's output buffer.
    int SendControl(const unsigned char* bytes, unsigned length);

    std::map<uint32_t, std::unique_ptr<CDVChannel>> m_channels;
    std::map<uint32_t, InBuffer> m_records;
    std::set<uint32_t> m_closing;  // ids we closed; what the server sent before it saw that is dropped
    const CRdpVirtualInputDVChannel* m_inputChannel = nullptr;  // the one input channel, when open
};

}  // namespace VChannel
}  // namespace RDP
