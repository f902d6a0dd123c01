// A redirection is a new connection: what the old session's threads send while it is handled (input,
// display requests, channel data) reaches neither connection, and the next server's first bytes are its
// Connection Request. The transport's reconnect is where the next connection is attached and the old
// session's state not yet reset: the tests send from another thread right there.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/IOScripts_helpers.h"
#include "Session/RdpInputEvents.h"
#include "Session/RdpPacket/ClientInputEvent.h"
#include "Session/SessionPdu_helpers.h"
#include "VChannel/SessionScript.h"
#include "tests/Session/ScriptedServer_helpers.h"
#include "tests/VChannel/QuietClipboard.h"

using namespace qeltest;
using RDP::CRdpConnecter;

namespace {

// An active session that the server sends on, then ends with its ultimatum.
Bytes RedirectingServer() {
    const Bytes packet = RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")});
    return Concat({ServerUpToLicensing(), Activation(), IoData(Redirection(packet)), DataTpdu({0x21, 0x80})});
}

// Everything the old session's threads may send, from one thread of its own.
void SendEverything(CRdpConnecter& connecter) {
    RDP::RdpKeyEvent key;
    key.code = 0x1E;
    key.down = 1;
    connecter.SendEvent(key);
    RDP::RdpMouseEvent mouse;
    mouse.x = 5;
    mouse.y = 6;
    connecter.SendEvent(mouse);
    RDP::RdpWheelEvent wheel;
    wheel.delta = 120;
    connecter.SendEvent(wheel);
    RDP::RdpModSyncEvent sync;
    connecter.SendEvent(sync);
    connecter.RefreshDisplayArea(RDP::CRdpRect(0, 0, 10, 10));
    connecter.SuppressDisplayOutput(1);
    const unsigned char message[] = {1, 2, 3, 4};
    RdpReader data(message, sizeof message);
    connecter.SendOnChannel(*connecter.getIOChannel(), &data, sizeof message);
}

// Whether a connection's first bytes are an X.224 Connection Request and, with tpktOnly, all of them
// TPKT frames (no fast-path input among them).
::testing::AssertionResult OpensWithItsConnectionRequest(const Bytes& stream, bool tpktOnly = true) {
    if (stream.size() < 6 || stream[0] != 0x03 || stream[1] != 0x00 || stream[5] != 0xE0)
        return ::testing::AssertionFailure()
               << "first bytes " << ToHex(Bytes(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 8)));
    if (!tpktOnly) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at + 4 <= stream.size() && stream[at] == 0x03) {
        const size_t length = (static_cast<size_t>(stream[at + 2]) << 8) | stream[at + 3];
        if (length < 4) break;
        at += length;
    }
    if (at != stream.size()) return ::testing::AssertionFailure() << "a non-TPKT PDU at byte " << at;
    return ::testing::AssertionSuccess();
}

// The transport's reconnect, once the next connection is open: a hook run on another thread.
class HookedTransport : public ScriptedTransport {
public:
    using ScriptedTransport::ScriptedTransport;
    int Reconnect(RDP::RdpString server, unsigned short port) override {
        const int opened = ScriptedTransport::Reconnect(server, port);
        if (opened && onReconnect) {
            std::thread sender(onReconnect);
            sender.join();
        }
        return opened;
    }
    std::function<void()> onReconnect;
};

// A surface that notes each connection's write ticket when its session goes active, then runs a hook.
class TicketGraphics : public FakeGraphics {
public:
    void EnableUserInput(int enable) override {
        FakeGraphics::EnableUserInput(enable);
        if (!enable || !connecter) return;
        tickets.push_back(connecter->ActiveWriteTicket());
        if (onActive) onActive();
    }
    CRdpConnecter* connecter = nullptr;
    std::vector<uint32_t> tickets;  // receive thread
    std::function<void()> onActive;
};

TEST(RedirectionWrites, WhatTheOldSessionSendsDuringTheReconnectReachesNoServer) {
    TestConnection c;
    HookedTransport transport({RedirectingServer(), RedirectingServer(), RedirectingServer(),
                               Concat({ServerUpToLicensing(), Activation()})});
    transport.onReconnect = [&c] { SendEverything(c.connecter); };
    c.connecter.setSocket(&transport);
    c.connecter.Connect();
    const std::vector<Bytes> streams = transport.sentStreams();
    ASSERT_EQ(streams.size(), 4u) << "three redirections";
    for (size_t i = 0; i < streams.size(); ++i)
        EXPECT_TRUE(OpensWithItsConnectionRequest(streams[i])) << "connection " << i;
}

// A write decided while one connection's session was active is never written on the next: neither
// while that one is attached nor once its own session is active.
TEST(RedirectionWrites, AWriteForOneConnectionIsNeverWrittenOnTheNext) {
    TestConnection c;
    TicketGraphics graphics;
    graphics.connecter = &c.connecter;
    c.connecter.setUserGraphics(&graphics);
    HookedTransport transport({RedirectingServer(), Concat({ServerUpToLicensing(), Activation()})});
    c.connecter.setSocket(&transport);
    // A mouse move written from another thread for the connection `ticket` names.
    const auto sendFor = [&c](uint32_t ticket) {
        RDP::RdpPacket::RdpInputEvent ev;
        RDP::RdpMouseEvent mouse;
        RDP::RdpPacket::ClientInputEvent::ConvertToInputEvent(mouse, ev);
        int sent = -1;
        std::thread sender(
            [&] { sent = RDP::RdpPacket::ClientInputEvent(&c.connecter, &ev, 1).Send(&c.connecter, 0, ticket); });
        sender.join();
        return sent;
    };
    std::vector<int> results;
    transport.onReconnect = [&] { results.push_back(sendFor(graphics.tickets.at(0))); };
    graphics.onActive = [&] {
        if (graphics.tickets.size() < 2) return;
        results.push_back(sendFor(graphics.tickets[0]));
        results.push_back(sendFor(graphics.tickets[1]));
    };
    c.connecter.Connect();
    ASSERT_EQ(graphics.tickets.size(), 2u);
    EXPECT_NE(graphics.tickets[0], 0u);
    EXPECT_NE(graphics.tickets[0], graphics.tickets[1]);
    EXPECT_EQ(results, (std::vector<int>{0, 0, 1})) << "the first connection's: refused while the next is attached "
                                                        "and once its session is active; the running one's: written";
    EXPECT_TRUE(OpensWithItsConnectionRequest(transport.sentStreams().at(1), false));
}

// A server that sends the client on and then activates a session again on the same connection (a
// Demand Active after its Server Redirection PDU): that session was active with its writes stopped, so
// none of its input nor the user's disconnect went out, and connect never returned while the server
// held it. The redirection is followed instead, and each active session takes writes.
TEST(RedirectionWrites, ASessionActivatedAgainAfterTheRedirectionPduIsNotActiveWithoutWrites) {
    TestConnection c;
    TicketGraphics graphics;
    graphics.connecter = &c.connecter;
    c.connecter.setUserGraphics(&graphics);
    const Bytes packet = RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")});
    HookedTransport transport({Concat({ServerUpToLicensing(), Activation(), IoData(Redirection(packet)), Activation()}),
                               Concat({ServerUpToLicensing(), Activation()})});
    c.connecter.setSocket(&transport);
    c.connecter.Connect();
    ASSERT_FALSE(graphics.tickets.empty());
    for (size_t i = 0; i < graphics.tickets.size(); ++i)
        EXPECT_NE(graphics.tickets[i], 0u) << "activation " << i << " took no writes";
    const std::vector<Bytes> streams = transport.sentStreams();
    ASSERT_EQ(streams.size(), 2u) << "the redirection was not followed";
    EXPECT_TRUE(OpensWithItsConnectionRequest(streams[1]));
}

// A clipboard whose answer to the server's format list (a data request) goes out only once the next
// connection is open: what its loop had queued before the redirection runs after it.
class LateClipboard : public QuietClipboard {
public:
    int OnFormatList(RDP::CClipboardFormats&) override {
        WaitFor([this] { return transport->connections() > 1; });
        return GetServerSelection(13);
    }
    ScriptedTransport* transport = nullptr;
};

// The clipboard loop's answer to a format list sent just before the Server Redirection PDU: not
// written on the next connection, and its refusal is no failure of the session, which goes on there.
TEST(RedirectionWrites, AChannelLoopsAnswerQueuedBeforeTheRedirectionIsDropped) {
    const uint16_t clipboardId = 1004;
    Bytes names(36, 0);
    names[0] = 13;
    const Bytes formatList = ServerChannelPdu(clipboardId, Concat({{2, 0, 4, 0, 36, 0, 0, 0}, names}));
    const Bytes packet = RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")});
    LateClipboard clipboard;  // outlives the connection's channel
    TestConnection c;
    ScriptedTransport transport({Concat({ServerUpToActiveWithChannels({clipboardId}), formatList,
                                         IoData(Redirection(packet)), DataTpdu({0x21, 0x80})}),
                                 ServerUpToActiveWithChannels({clipboardId})});
    clipboard.transport = &transport;
    RDP::CRdpAdvancedSettings& advanced = c.connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.DisableClipboardRedirection(0);
    advanced.setClipboardManager(&clipboard);
    // The redirection does not wait long for the held loop.
    c.connecter.setSettleLimitMs(50);
    c.connecter.setSocket(&transport);
    c.connecter.Connect();
    EXPECT_EQ(std::count(c.graphics.inputStates.begin(), c.graphics.inputStates.end(), 1), 2)
        << "the next server's session went active: " << c.connecter.getErrorReason();
    const std::vector<Bytes> streams = transport.sentStreams();
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(OpensWithItsConnectionRequest(streams[1]));
}

}  // namespace
