// A wait for room in the channels' budget lasts only while the session does. With the budget held
// by the test, each holder waits: the channel manager putting a message together and the
// dynamic-channel layer reserving a DYNVC_DATA_FIRST's message (the layer has no loop: both on the
// receive thread), and the sound channel copying a Wave (on its loop, the receive thread free).
// 0.1 s into the wait the session stops (a forced close, the server's end, the client's disconnect):
// the wait ends at once, the session's end follows at once, and the end is the one the stop made,
// not a failure of the refused message. The client's disconnect writes its request before it stops
// the waits, so the close a refused message makes never comes under the request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Utils/CByteBudget.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/SessionScript.h"
#include "tests/VChannel/DvcTestSupport.h"
#include "tests/VChannel/QuietSound.h"

using namespace qeltest;

namespace {

const uint16_t kDrdynvc = 1004;
const uint16_t kSound = 1005;
const uint32_t kBudget = 64 << 10;
const uint8_t kDynamicId = 5;
// The longest a stop may take to end a wait or the session, in this test: generous beside the few
// milliseconds it takes, and well short of the 2 s the wait lasts without a stop.
const double kPromptSeconds = 1.0;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The scripted server, closed by the engine from any thread: the server's side ends, so a read in
// progress returns, and writes fail; the socket itself goes with the transport.
class ClosableTransport : public ScriptedTransport {
public:
    using ScriptedTransport::ScriptedTransport;
    int IsConnected() const override { return closed ? 0 : 1; }
    int Send(const RdpReader* data, unsigned length) override {
        return closed ? -1 : ScriptedTransport::Send(data, length);
    }
    int CloseSocket() override {
        closed = true;
        Finish();
        return 1;
    }
    std::atomic<bool> closed{false};
};

enum class Holder { Reassembly, DataFirst, WaveCopy };
enum class Stop { ForcedClose, ServersEnd, ClientsDisconnect };

const char* const kClosedByClient = "the client closed the connection";
const char* const kAskedFor = "the end the client asked for";

struct Case {
    const char* name;
    Holder holder;
    Stop stop;
    unsigned error;      // the end's
    const char* reason;  // the end's
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The dynamic channel's message: a DYNVC_DATA_FIRST with a 16-bit Length of 10,000 and 1,000 bytes.
Bytes DataFirst() {
    Bytes pdu = {0x24, kDynamicId, 0x10, 0x27};
    pdu.insert(pdu.end(), 1000, 0x22);
    return pdu;
}

// A WaveInfo (format 0, block 7, its 4 data bytes) and the Wave of 1,000 bytes behind it.
Bytes WaveInfo() { return {2, 0, 0xF0, 0x03, 0x34, 0x12, 0, 0, 7, 0, 0, 0, 1, 2, 3, 4}; }
Bytes Wave() { return Bytes(1000, 0x33); }

class BudgetWait : public ::testing::TestWithParam<Case> {};

TEST_P(BudgetWait, TheSessionsStopEndsTheWaitAndTheEndIsTheStops) {
    const Case c = GetParam();
    QuietSound sound;  // both outlive the connection's channels
    dvctest::FakeVirtualInput input;
    TestConnection base;
    ClosableTransport transport({ServerUpToActiveWithChannels({kDrdynvc, kSound})}, true);
    RDP::CRdpConnecter& connecter = base.connecter;
    connecter.setSocket(&transport);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.DisableSoundRedirection(0);
    advanced.setSoundManager(&sound);
    advanced.DisableVirtualInputRedirection(0);
    advanced.setVirtualInputManager(&input);
    // Registered first ("drdynvc", then "rdpsnd"), without a loop of its own.
    connecter.setDynamicChannel(new RDP::VChannel::CDynamicVChannel(&connecter));
    RDP::CChannelManager& manager = *connecter.getChannelManager();
    manager.setBudget(kBudget, RDP::CChannelManager::kBudgetWaitMs);
    const std::shared_ptr<RDP::Utils::CByteBudget> budget = manager.shareBudget();

    int result = -1;
    std::thread connection([&] { result = connecter.Connect(); });
    ASSERT_TRUE(WaitFor([&] { return connecter.isInitialized() == 1; }));

    // The budget held but for what the holder's message itself takes, before the wait.
    size_t room = 0;
    Bytes messages;
    switch (c.holder) {
        case Holder::Reassembly:
            // The first chunk of a 10,000-byte message.
            messages = ServerChannelPdu(kSound, Bytes(1000, 0x11), 1, 10000);
            break;
        case Holder::DataFirst: {
            const std::string name = RDP::VChannel::CDynamicVChannel::kInputChannelName;
            transport.Feed(ServerChannelPdu(kDrdynvc, dvctest::CreateRequest(kDynamicId, name)));
            ASSERT_TRUE(WaitFor([&] { return !SentOnChannel(transport, kDrdynvc).empty() && budget->getInUse() == 0; }))
                << "the input channel was not created";
            const Bytes pdu = DataFirst();
            room = pdu.size();
            messages = ServerChannelPdu(kDrdynvc, pdu);
            break;
        }
        case Holder::WaveCopy:
            room = WaveInfo().size() + Wave().size();
            messages = Concat({ServerChannelPdu(kSound, WaveInfo()), ServerChannelPdu(kSound, Wave())});
            break;
    }
    const size_t held = budget->Take(kBudget - room, kBudget - room);
    ASSERT_EQ(held, kBudget - room);
    transport.Feed(messages);
    ASSERT_TRUE(WaitFor([&] { return budget->getWaiting() == 1; })) << "the holder never waited for room";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const Clock::time_point stopped = Clock::now();
    switch (c.stop) {
        case Stop::ForcedClose: connecter.ForceClose(); break;
        case Stop::ServersEnd: transport.Finish(); break;
        case Stop::ClientsDisconnect: EXPECT_EQ(1, connecter.DisconnectSession()); break;
    }
    ASSERT_TRUE(Eventually([&] { return budget->getWaiting() == 0; }, std::chrono::seconds(30)));
    const double waitEnded = SecondsSince(stopped);
    // Where the session goes on after the stop, the server answers the client's request by closing.
    transport.Finish();
    connection.join();
    const double sessionEnded = SecondsSince(stopped);
    budget->Give(held);
    RecordProperty("seconds_from_stop_to_wait_end", std::to_string(waitEnded));
    RecordProperty("seconds_from_stop_to_session_end", std::to_string(sessionEnded));

    EXPECT_LT(waitEnded, kPromptSeconds) << "the wait outlived the session's stop";
    EXPECT_LT(sessionEnded, kPromptSeconds) << "the session's end waited for the budget";
    EXPECT_EQ(c.error, connecter.getErrorInfo()) << connecter.getErrorReason();
    EXPECT_STREQ(c.reason, connecter.getErrorReason());
    EXPECT_EQ(c.error == 0 ? 1 : 0, result);
    EXPECT_FALSE(budget->isStopped()) << "the next connection attempt waits for room again";
}

// The server's end is read by the receive thread, so it can end only a wait on another thread.
INSTANTIATE_TEST_SUITE_P(
    HoldersAndStops, BudgetWait,
    ::testing::Values(
        Case{"Reassembly_ForcedClose", Holder::Reassembly, Stop::ForcedClose, 0, kClosedByClient},
        Case{"Reassembly_ClientsDisconnect", Holder::Reassembly, Stop::ClientsDisconnect, 0,
             "the end the client asked for: closed before the server answered"},
        Case{"DataFirst_ForcedClose", Holder::DataFirst, Stop::ForcedClose, 0, kClosedByClient},
        Case{"DataFirst_ClientsDisconnect", Holder::DataFirst, Stop::ClientsDisconnect, 0, kAskedFor},
        Case{"WaveCopy_ForcedClose", Holder::WaveCopy, Stop::ForcedClose, 0, kClosedByClient},
        Case{"WaveCopy_ServersEnd", Holder::WaveCopy, Stop::ServersEnd, RDP::ErrorInfo::EndedByServer,
             "the server ended the session without a reason"},
        Case{"WaveCopy_ClientsDisconnect", Holder::WaveCopy, Stop::ClientsDisconnect, 0, kAskedFor}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Whether the bytes are a Shutdown Request: a share data PDU of pduType2 0x24 on the I/O channel,
// behind TPKT, X.224 and a Send Data Request with a one-byte length.
bool IsShutdownRequest(const uint8_t* wire, unsigned length) {
    if (length < 15 + 15 || wire[7] != 0x64 || wire[10] != 0x03 || wire[11] != 0xEB) return false;
    const uint8_t* pdu = wire + 15;
    return (pdu[2] & 0x0F) == 7 && pdu[14] == 0x24;
}

// Writes the Shutdown Request in the worst order the threads may meet in: should the waits for room
// have stopped already, the receive thread acts on that stop first (the message it waited for is
// dropped and the transport closed), and only then is the request written.
class ShutdownWatchingTransport : public ClosableTransport {
public:
    using ClosableTransport::ClosableTransport;
    int Send(const RdpReader* data, unsigned length) override {
        if (data && data->has(length) && IsShutdownRequest(data->p, length)) {
            waitsStoppedAtRequest = budget->isStopped();
            if (waitsStoppedAtRequest) WaitFor([this] { return closed.load(); });
            requestWritten = !closed;
        }
        return ClosableTransport::Send(data, length);
    }
    std::shared_ptr<RDP::Utils::CByteBudget> budget;
    std::atomic<bool> waitsStoppedAtRequest{false};
    std::atomic<bool> requestWritten{false};
};

}  // namespace

TEST(BudgetWaitOrder, TheShutdownRequestGoesOutBeforeTheWaitsForRoomStop) {
    // The receive thread waits for room for a channel message when the user disconnects. Stopping
    // that wait closes the transport (the message has no room): the request must be on the wire
    // before, or the server never hears it and the disconnect fails.
    QuietSound sound;
    TestConnection base;
    ShutdownWatchingTransport transport({ServerUpToActiveWithChannels({kSound})}, true);
    RDP::CRdpConnecter& connecter = base.connecter;
    connecter.setSocket(&transport);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.DisableSoundRedirection(0);
    advanced.setSoundManager(&sound);
    RDP::CChannelManager& manager = *connecter.getChannelManager();
    manager.setBudget(kBudget, RDP::CChannelManager::kBudgetWaitMs);
    const std::shared_ptr<RDP::Utils::CByteBudget> budget = manager.shareBudget();
    transport.budget = budget;

    int result = -1;
    std::thread connection([&] { result = connecter.Connect(); });
    ASSERT_TRUE(WaitFor([&] { return connecter.isInitialized() == 1; }));
    const size_t held = budget->Take(kBudget, kBudget);
    ASSERT_EQ(held, kBudget);
    transport.Feed(ServerChannelPdu(kSound, Bytes(1000, 0x11), 1, 10000));
    ASSERT_TRUE(WaitFor([&] { return budget->getWaiting() == 1; })) << "the receive thread never waited for room";

    const int asked = connecter.DisconnectSession();
    // The server answers the request by closing.
    transport.Finish();
    connection.join();
    budget->Give(held);

    EXPECT_FALSE(transport.waitsStoppedAtRequest) << "the waits for room stopped before the request went out";
    EXPECT_TRUE(transport.requestWritten) << "the transport was closed under the request";
    EXPECT_EQ(1, asked);
    EXPECT_EQ(1, result);
    EXPECT_EQ(0u, connecter.getErrorInfo()) << connecter.getErrorReason();
}

namespace {

// The platform's thread pre-empted inside the socket's close: its first close returns only once the
// connection attempt is over (or after a few seconds), while the receive thread sees the close and
// the attempt ends.
class PausingTransport : public ClosableTransport {
public:
    using ClosableTransport::ClosableTransport;
    int CloseSocket() override {
        const int outcome = ClosableTransport::CloseSocket();
        if (!paused.exchange(true)) Eventually([this] { return attemptOver.load(); }, std::chrono::seconds(5));
        return outcome;
    }
    std::atomic<bool> paused{false};
    std::atomic<bool> attemptOver{false};
};

}  // namespace

TEST(BudgetWaitOrder, AForcedCloseStopsTheWaitsBeforeTheSocketSoTheNextAttemptWaitsForRoom) {
    // The attempt's teardown, which the socket's close lets run, restarts the budget for the next
    // attempt: a stop made after the close could land after that restart and leave every later
    // attempt's messages refused at once.
    QuietSound sound;
    TestConnection base;
    PausingTransport transport({ServerUpToActiveWithChannels({kSound})}, true);
    RDP::CRdpConnecter& connecter = base.connecter;
    connecter.setSocket(&transport);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.DisableSoundRedirection(0);
    advanced.setSoundManager(&sound);
    const std::shared_ptr<RDP::Utils::CByteBudget> budget = connecter.getChannelManager()->shareBudget();

    int result = -1;
    std::thread connection([&] {
        result = connecter.Connect();
        transport.attemptOver = true;
    });
    ASSERT_TRUE(WaitFor([&] { return connecter.isInitialized() == 1; }));
    std::thread platform([&] { connecter.ForceClose(); });
    connection.join();
    platform.join();

    EXPECT_TRUE(transport.paused) << "the forced close never closed the socket";
    EXPECT_EQ(1, result);
    EXPECT_EQ(0u, connecter.getErrorInfo()) << connecter.getErrorReason();
    EXPECT_FALSE(budget->isStopped()) << "the forced close stopped the waits after the attempt's teardown restarted them";
}
