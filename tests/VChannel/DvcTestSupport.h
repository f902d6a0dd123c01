#pragma once
// Test doubles of the dynamic-channel layer: a multiplexer that records the "drdynvc" PDUs it sends
// instead of handing them to the connection, and can also open "testdvc" channels that record their
// messages; a platform input object that records its calls.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/TouchInput/IVirtualInput.h"

namespace dvctest {

using Bytes = std::vector<uint8_t>;

class RecordingDVChannel : public RDP::CDVChannel {
public:
    RecordingDVChannel(RDP::CRdpConnecter* connecter, unsigned id) : CDVChannel(connecter, id) {}
    int OnData(RdpReader* message, unsigned length) override {
        messages.emplace_back(message->p, message->p + length);
        return 1;
    }
    void OnClosed() override { ++closes; }
    // Sends payload through the connection from a buffer of exactly its size.
    int SendPayload(const Bytes& payload) {
        RDP::CDVChannelBuffer buffer(static_cast<unsigned>(payload.size()));
        RdpBuffer out = buffer.getPayload();
        out.out_copy(payload.data(), payload.size());
        return Send(buffer, static_cast<unsigned>(payload.size()));
    }
    std::vector<Bytes> messages;
    int closes = 0;
};

class RecordingLayer : public RDP::VChannel::CDynamicVChannel {
public:
    explicit RecordingLayer(RDP::CRdpConnecter* connecter) : CDynamicVChannel(connecter) {}
    // The channels go while this object's Send still stands.
    ~RecordingLayer() override { EmptyChannelsArray(); }

    int Send(const RdpReader* data, unsigned length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (failAfter == 0) return 0;
        if (failAfter > 0) --failAfter;
        m_sent.emplace_back(data->p, data->p + length);
        return 1;
    }
    std::vector<Bytes> sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }
    // Feeds one PDU as the channel manager would.
    int Receive(const Bytes& pdu) {
        Bytes copy = pdu;
        RdpBuffer in(copy.data(), copy.size());
        return OnData(&in, static_cast<unsigned>(copy.size()));
    }
    RecordingDVChannel* testChannel(unsigned id) const { return dynamic_cast<RecordingDVChannel*>(getChannel(id)); }

    int failAfter = -1;  // sends after this many fail (under m_mutex)
    bool acceptTestChannels = true;

protected:
    std::unique_ptr<RDP::CDVChannel> NewChannel(const std::string& name, unsigned id) override {
        if (acceptTestChannels && name == "testdvc")
            return std::unique_ptr<RDP::CDVChannel>(new RecordingDVChannel(pRdp(), id));
        return CDynamicVChannel::NewChannel(name, id);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_sent;
};

class FakeVirtualInput : public RDP::IVirtualInput {
public:
    unsigned char OnSCReady(RdpReader&) override {
        ++readies;
        return maxContacts;
    }
    void OnSuspendTouch() override { ++suspends; }
    void OnResumeTouch() override { ++resumes; }
    unsigned char maxContacts = 10;
    std::atomic<int> readies{0};
    std::atomic<int> suspends{0};
    std::atomic<int> resumes{0};
};

// A connection with a recording layer registered and touch input allowed with a fake platform.
struct LayerFixture {
    LayerFixture() : layer(new RecordingLayer(&connecter)) {
        connecter.setDynamicChannel(layer);
        RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
        advanced.DisableVirtualInputRedirection(0);
        advanced.setVirtualInputManager(&platform);
    }
    FakeVirtualInput platform;
    RDP::CRdpConnecter connecter;
    RecordingLayer* layer;  // owned by the connection
};

// A DYNVC_CREATE_REQ with a one-byte id.
inline Bytes CreateRequest(uint8_t id, const std::string& name) {
    Bytes pdu = {0x10, id};
    pdu.insert(pdu.end(), name.begin(), name.end());
    pdu.push_back(0);
    return pdu;
}

// A DYNVC_DATA with a one-byte id.
inline Bytes DataPdu(uint8_t id, const Bytes& payload) {
    Bytes pdu = {0x30, id};
    pdu.insert(pdu.end(), payload.begin(), payload.end());
    return pdu;
}

}  // namespace dvctest
