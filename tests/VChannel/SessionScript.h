#pragma once
// A whole connection to the scripted server with static channels: the server's side up to an active
// session with the given channel ids joined, and a connection running on a thread of its own whose
// server side the test extends while it runs.
#include <chrono>
#include <functional>
#include <thread>

#include "Session/IOScripts_helpers.h"
#include "VChannel/ChannelMessages.h"
#include "tests/Session/ScriptedServer_helpers.h"
#include "tests/TestSupport/Eventually.h"

namespace qeltest {

// Up to the Font Map, at level 0, with the static channels channelIds (in the client's order), the
// published Demand Active unless another is given.
inline Bytes ServerUpToActiveWithChannels(const std::vector<uint16_t>& channelIds,
                                          const Bytes& demand = DemandActive()) {
    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    std::vector<Bytes> parts = {ConfirmSelecting(0), DataTpdu(ConnectResponse(0, channelIds)),
                                DataTpdu(AttachUserConfirm(6)), DataTpdu(ChannelJoinConfirm(6, 1007)),
                                DataTpdu(ChannelJoinConfirm(6, 1003))};
    for (uint16_t id : channelIds) parts.push_back(DataTpdu(ChannelJoinConfirm(6, id)));
    parts.push_back(SendDataIndication(0x0080, validClient));
    parts.push_back(IoData(demand));
    parts.push_back(IoData(FontMap()));
    return Concat(parts);
}

// The messages the client wrote on a channel so far, over every connection of the transport.
inline std::vector<Bytes> SentOnChannel(ScriptedTransport& transport, uint16_t channelId) {
    std::vector<Bytes> pdus;
    for (const std::vector<Bytes>& connection : transport.sentPdus())
        pdus.insert(pdus.end(), connection.begin(), connection.end());
    return ChannelMessages(pdus, channelId);
}

// Channel sessions start whole connections: a longer wait than an event loop's.
inline bool WaitFor(const std::function<bool()>& pred) { return Eventually(pred, std::chrono::seconds(20)); }

// Connect() on its own thread against a server side that stays open until Finish. Of the static
// channels only seamless is on; a test switches on what else it needs.
class LiveSession {
public:
    explicit LiveSession(const Bytes& script) : transport({script}, true) {
        session.connecter.setSocket(&transport);
        advanced().DisableSeamlessRedirection(0);  // the test connection starts with every channel off
    }
    ~LiveSession() { Finish(); }

    RDP::CRdpConnecter& connecter() { return session.connecter; }
    RDP::CRdpAdvancedSettings& advanced() { return session.connecter.getRdpSettings().getRdpAdvancedSettings(); }
    void Start() {
        runner = std::thread([this] { result = session.connecter.Connect(); });
    }
    bool WaitFor(const std::function<bool()>& pred) { return qeltest::WaitFor(pred); }
    std::vector<Bytes> Sent(uint16_t channelId) { return SentOnChannel(transport, channelId); }
    bool WaitForMessages(uint16_t channelId, size_t count) {
        return WaitFor([&] { return Sent(channelId).size() >= count; });
    }
    void Feed(const Bytes& bytes) { transport.Feed(bytes); }
    void Finish() {
        transport.Finish();
        if (runner.joinable()) runner.join();
    }

    TestConnection session;
    ScriptedTransport transport;
    std::thread runner;
    int result = -1;
};

}  // namespace qeltest
