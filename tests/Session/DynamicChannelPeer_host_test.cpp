// The dynamic-channel layer against real servers on loopback: registered by the test (the session
// never makes one), it answers each server's capability request and refuses the channels it creates,
// for none of which the client has a listener. scripts/peers/probe.sh starts the servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "Session/Loopback_helpers.h"
#include "Session/SessionFakes.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/DynamicVChannel/DynvcPdus.h"

using qeltest::Bytes;

namespace {

// The real multiplexer, with what it received and sent kept for the test.
class WatchedLayer : public RDP::VChannel::CDynamicVChannel {
public:
    using CDynamicVChannel::CDynamicVChannel;
    int OnData(RdpReader* pdu, unsigned size) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            received.emplace_back(pdu->p, pdu->p + size);
        }
        return CDynamicVChannel::OnData(pdu, size);
    }
    int Send(const RdpReader* data, unsigned length) override {
        const int result = CDynamicVChannel::Send(data, length);
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.emplace_back(data->p, data->p + length);
        sendResults.push_back(result);
        return result;
    }
    template <typename F>
    auto Inspect(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(*this);
    }
    std::vector<Bytes> received, sent;
    std::vector<int> sendResults;

private:
    std::mutex m_mutex;
};

struct Outcome {
    bool active = false;
    unsigned errorInfo = 0;
    std::vector<Bytes> received, sent;
    std::vector<int> sendResults;
};

// Connects until active, gives the server time to open its dynamic channels, then ends.
Outcome RunAgainst(int port) {
    Outcome out;
    qeltest::PlainLoopbackSocket socket(port);
    if (!socket.IsConnected()) return out;
    qeltest::FakeGraphics graphics;
    RDP::CRdpConnecter connecter(socket);
    connecter.setUserGraphics(&graphics);
    qeltest::SetProbeLogon(connecter);
    WatchedLayer* layer = new WatchedLayer(&connecter);
    connecter.setDynamicChannel(layer);
    connecter.AddChannel(*layer, "drdynvc_loop", 10);

    std::atomic<bool> ended{false};
    std::thread receive([&] {
        connecter.Connect();
        ended = true;
    });
    // Done once the capabilities were answered and the creates that followed them have settled.
    size_t lastCount = 0;
    int quietRounds = 0;
    for (int i = 0; i < 150 && !ended.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        out.active = out.active || connecter.getStatus() == RDP::CRdpConnecter::Status::Active;
        const size_t count = layer->Inspect([](WatchedLayer& l) { return l.received.size(); });
        quietRounds = (count == lastCount) ? quietRounds + 1 : 0;
        lastCount = count;
        if (count > 1 && quietRounds >= 20) break;
    }
    connecter.AbortConnection(RDP::CRdpConnecter::kErrorInfoUnset);
    receive.join();
    out.errorInfo = connecter.getErrorInfo();
    layer->Inspect([&](WatchedLayer& l) {
        out.received = l.received;
        out.sent = l.sent;
        out.sendResults = l.sendResults;
        return 0;
    });
    return out;
}

}  // namespace

TEST(PeerProbe, DynamicChannelCapabilitiesAndRefusals) {
    const std::map<std::string, int> peers = qeltest::LoopbackPeers();
    if (peers.empty()) GTEST_SKIP() << "no peers running (scripts/peers/probe.sh starts them)";
    const struct {
        const char* peer;
        uint8_t version;                    // our answer to the version it offers
        std::vector<std::string> channels;  // what the server asks to create
    } cases[] = {
        // xrdp offers version 2 and closes the layer on an answer of 1
        {"xrdp-rdp-low", 2, {"Microsoft::Windows::RDS::DisplayControl"}},
        // the graphics channel is asked of clients that announce the graphics pipeline; ours does not
        {"shadow", 1, {"AUDIO_INPUT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        const auto peer = peers.find(c.peer);
        ASSERT_NE(peer, peers.end()) << c.peer << " is not running";
        const Outcome out = RunAgainst(peer->second);
        EXPECT_TRUE(out.active);
        EXPECT_EQ(out.errorInfo, 0u) << std::hex << out.errorInfo;
        ASSERT_FALSE(out.received.empty()) << "the server opened no dynamic channel layer";
        ASSERT_FALSE(out.received[0].empty());
        EXPECT_EQ(out.received[0][0] & 0xF0, 0x50) << "a capability request comes first";
        ASSERT_FALSE(out.sent.empty());
        EXPECT_EQ(out.sent[0], Bytes({0x50, 0x00, c.version, 0x00}));

        // Every create is answered with a refusal, one to one and in order.
        std::vector<std::string> names;
        std::vector<Bytes> refusals;
        for (const Bytes& pdu : out.received) {
            if (pdu.empty() || (pdu[0] & 0xF0) != 0x10) continue;
            RdpReader in(pdu.data(), pdu.size());
            RDP::VChannel::DynvcCreateRequest request;
            ASSERT_TRUE(RDP::VChannel::ReadCreateRequest(in, request));
            names.push_back(request.channelName);
            Bytes answer = {static_cast<uint8_t>(0x10 | RDP::VChannel::VarNumberCode(request.channelId))};
            const uint32_t id = request.channelId;
            for (unsigned i = 0; i < RDP::VChannel::VarNumberSize(RDP::VChannel::VarNumberCode(id)); ++i)
                answer.push_back(static_cast<uint8_t>(id >> (8 * i)));
            answer.insert(answer.end(), {0xFF, 0xFF, 0xFF, 0xFF});
            refusals.push_back(answer);
        }
        for (const std::string& name : c.channels)
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " was not asked for";
        const std::vector<Bytes> answers(out.sent.begin() + 1, out.sent.end());
        EXPECT_EQ(answers, refusals);
        EXPECT_EQ(refusals.size(), c.channels.size());
        for (size_t i = 0; i < out.sendResults.size(); ++i) EXPECT_EQ(out.sendResults[i], 1) << i;
    }
}
