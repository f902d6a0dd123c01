#pragma once
// CDynamicVChannel: the client end of the static channel "drdynvc", the multiplexer of dynamic
// virtual channels. It answers the server's capability request, creates and deletes dynamic
// channels on the server's requests, reassembles each channel's fragmented messages and hands them
// over whole; outgoing payloads leave as one DYNVC_DATA or as DYNVC_DATA_FIRST and DYNVC_DATA PDUs.
// The only channel it creates is the multitouch input channel; every other name is refused.
//
// Threads: received PDUs and the tables on the multiplexer's loop thread (the receive thread when it
// has none); SendOnChannel from any thread (the touch manager's), under the static channel's send
// lock, without touching the tables.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Session/CVChannel.h"
#include "VChannel/DynamicVChannel/CDVChannel.h"

namespace RDP {

class RdpString;

namespace VChannel {

class CRdpVirtualInputDVChannel;

class CDynamicVChannel : public CVChannel {
public:
    // Channels open at once; the server's ids are keys, never indices.
    static constexpr unsigned kMaxChannels = 32;
    // The longest message reassembled from DYNVC_DATA_FIRST and DYNVC_DATA.
    static constexpr uint32_t kMaxMessageLength = 0x400000;
    static const char* const kInputChannelName;

    explicit CDynamicVChannel(CRdpConnecter* connecter);
    ~CDynamicVChannel() override;

    int OnData(RdpReader* pdu, unsigned size) override;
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
    // One message being reassembled: storage grows with the fragments up to the declared length.
    struct CDVChannelInBuffer {
        uint32_t totalLength = 0;
        std::vector<unsigned char> storage;
        bool isComplete() const { return storage.size() == totalLength; }
    };

    int Deliver(unsigned id, RdpReader message);
    int SendCreateResponse(unsigned id, uint32_t status);
    int SendClose(unsigned id);
    // A short PDU built in the static channel's output buffer.
    int SendControl(const unsigned char* bytes, unsigned length);

    std::map<uint32_t, std::unique_ptr<CDVChannel>> m_channels;
    std::map<uint32_t, CDVChannelInBuffer> m_records;
    const CRdpVirtualInputDVChannel* m_inputChannel = nullptr;  // the one input channel, when open
};

}  // namespace VChannel
}  // namespace RDP
