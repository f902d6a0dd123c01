// The first failure in the stream's order decides the end, whichever thread notices it. An update
// that fails on the graphics loop is found there after the receive thread may already have read what
// the server sent behind it: its error info, a Deactivate All, a Redirection, its close. None of it
// replaces or erases the update's failure, in every one of many runs; where nothing failed before,
// the server's code is the end, and of two codes its later one. A failure of what the server sent
// before its answer to the client's disconnect request decides that end too, on whichever loop it is
// found; and a failure found only after the server's code (its loop outlasting the wait before the
// code is judged) still replaces that code.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/BulkEncoder_helpers.h"
#include "Session/CRdpConnecter.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "TestSupport/HostileOrders.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/SessionScript.h"
#include "tests/VChannel/QuietClipboard.h"
#include "tests/VChannel/QuietSound.h"

using namespace qeltest;
using RDP::ErrorInfo;

namespace {

// A surface that takes drawing orders. It keeps a small desktop whatever the server's size: what is
// drawn does not matter here, only that the orders are taken.
class OrdersSurface : public RDPHelpers::CMemoryRdpGraphics {
public:
    OrdersSurface() : CMemoryRdpGraphics(64, 48) {}
    unsigned GetMonitorsInfo(RDP::CRdpMonitor*) override { return 0; }
    int ResizeSurface(unsigned short, unsigned, unsigned) override { return 1; }
};

// A fill of the whole desktop, as an update before the failing one.
Bytes Fill() { return FastPathOrders(1, HostileOrders::DesktopFills(0)); }
// A primary order of a type no decoder knows, and the reason its failure records.
Bytes FailingUpdate() { return FastPathOrders(1, {0x09, 0x7F}); }
const char* const kUpdateReason = "primary order: unknown orderType";

// `count` Set Error Info PDUs, each MPPC-compressed on its own (its history flushed).
Bytes SetErrorInfos(uint32_t code, unsigned count) {
    BulkTest::MppcWriter writer(false);
    for (uint8_t byte : Le32(code)) writer.literal(byte);
    const Bytes body = writer.finish();
    const Bytes one = IoData(ShareDataPdu(47, body, 0x80 | 0x20, static_cast<uint16_t>(18 + body.size())));
    Bytes all;
    all.reserve(one.size() * count);
    for (unsigned i = 0; i < count; ++i) all.insert(all.end(), one.begin(), one.end());
    return all;
}

const Bytes kUltimatum = DataTpdu({0x21, 0x80});

struct Ended {
    int result;
    unsigned code;
    std::string reason;
    int connections;
};

// How the session of `base` ended, Connect having returned `result`; its surface is taken back.
Ended EndOf(int result, TestConnection& base, const ClosingTransport& transport) {
    Ended e{result, base.connecter.getErrorInfo(), base.connecter.getErrorReason(), transport.connections()};
    base.connecter.setUserGraphics(nullptr);
    return e;
}

// One connection: the server activates, sends `script`, then closes; a redirection finds a second
// server that activates and closes at once.
Ended RunSession(const Bytes& script) {
    TestConnection base;
    OrdersSurface surface;
    base.connecter.setUserGraphics(&surface);
    base.connecter.getRdpSettings().getRdpAdvancedSettings().setCompression(1);
    ClosingTransport transport({Concat({ServerUpToActiveWithChannels({}), script}), ServerUpToActiveWithChannels({})});
    base.connecter.setSocket(&transport);
    const int result = base.connecter.Connect();
    return EndOf(result, base, transport);
}

}  // namespace

TEST(FirstFailureThreads, NothingTheServerSendsBehindAFailingUpdateUndoesItsFailure) {
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    const struct {
        const char* what;
        bool fails;  // the failing update goes first
        Bytes behind;
        unsigned expected;
        const char* reason;
    } cases[] = {
        {"20,000 Set Error Info PDUs of code 0", true, SetErrorInfos(0, 20000), ErrorInfo::ProcessingFailed,
         kUpdateReason},
        {"20,000 Set Error Info PDUs of code 0xC", true, SetErrorInfos(0xC, 20000), ErrorInfo::ProcessingFailed,
         kUpdateReason},
        {"its code 0xC and a Deactivate All", true, Concat({SetErrorInfos(0xC, 1), IoData(DeactivateAll())}),
         ErrorInfo::ProcessingFailed, kUpdateReason},
        {"a Redirection, then the ultimatum", true, Concat({redirect, kUltimatum}), ErrorInfo::ProcessingFailed,
         kUpdateReason},
        {"the ultimatum", true, kUltimatum, ErrorInfo::ProcessingFailed, kUpdateReason},
        // The update's abort closes the transport: this side's clean end behind it keeps its reason.
        {"nothing but its close", true, {}, ErrorInfo::ProcessingFailed, kUpdateReason},
        // Nothing failed before: the server's code passes through, and code 0 records nothing.
        {"no failure, then 100 of code 0xC", false, SetErrorInfos(0xC, 100), 0xC, "Set Error Info PDU"},
        {"no failure, then 100 of code 0", false, SetErrorInfos(0, 100), ErrorInfo::EndedByServer,
         "the server ended the session without a reason"},
        // Between the server's own codes its last word stands.
        {"no failure, then code 0xC and code 0x5", false, Concat({SetErrorInfos(0xC, 1), SetErrorInfos(0x5, 1)}),
         0x5, "Set Error Info PDU"},
        // A failure after the server's code keeps the code.
        {"code 0xC, then the failing update", false, Concat({SetErrorInfos(0xC, 1), FailingUpdate()}), 0xC,
         "Set Error Info PDU"},
    };
    for (const auto& c : cases) {
        const Bytes script = c.fails ? Concat({Fill(), FailingUpdate(), c.behind}) : Concat({Fill(), c.behind});
        std::map<std::string, int> outcomes;
        int decided = 0;
        for (int run = 0; run < 20; ++run) {
            const Ended e = RunSession(script);
            char code[16];
            std::snprintf(code, sizeof code, "0x%08x", e.code);
            ++outcomes[std::string(code) + " \"" + e.reason + "\", " + std::to_string(e.connections) + " connection(s)"];
            if (e.result == 0 && e.code == c.expected && e.reason == c.reason && e.connections == 1) ++decided;
        }
        std::string seen;
        for (const auto& o : outcomes) seen += "\n  " + std::to_string(o.second) + " x " + o.first;
        EXPECT_EQ(decided, 20) << c.what << ": seen" << seen;
    }
}

namespace {

const uint16_t kChannelId = 1004;

enum class Loop { Graphics, Sound, Clipboard };

// One session whose server, once the client asked to disconnect, sends `bad` on the loop's channel
// (or as an update) and then `answer` (nothing: its close).
Ended RunDisconnectedSession(Loop loop, const Bytes& bad, const Bytes& answer) {
    QuietSound sound;  // plays: the channel reads every message
    QuietClipboard clipboard;
    TestConnection base;
    OrdersSurface surface;
    base.connecter.setUserGraphics(&surface);
    RDP::CRdpAdvancedSettings& advanced = base.connecter.getRdpSettings().getRdpAdvancedSettings();
    if (loop == Loop::Sound) {
        advanced.DisableSoundRedirection(0);
        advanced.setSoundManager(&sound);
    } else if (loop == Loop::Clipboard) {
        advanced.DisableClipboardRedirection(0);
        advanced.setClipboardManager(&clipboard);
    }
    const std::vector<uint16_t> channels = loop == Loop::Graphics ? std::vector<uint16_t>{} : std::vector<uint16_t>{kChannelId};
    ClosingTransport transport({ServerUpToActiveWithChannels(channels)}, true);
    base.connecter.setSocket(&transport);
    int result = -1;
    std::thread connection([&] { result = base.connecter.Connect(); });
    if (WaitFor([&] { return base.connecter.isInitialized() == 1; }) && base.connecter.DisconnectSession() == 1)
        transport.Feed(Concat({bad, answer}));
    transport.Finish();
    connection.join();
    return EndOf(result, base, transport);
}

}  // namespace

TEST(FirstFailureThreads, AFailureBeforeTheAnswerToTheClientsDisconnectDecidesOnEveryLoop) {
    const struct {
        const char* what;
        Loop loop;
        Bytes bad;
        unsigned expected;
        const char* reason;
    } failures[] = {
        {"an unknown order", Loop::Graphics, FailingUpdate(), ErrorInfo::ProcessingFailed, kUpdateReason},
        {"a sound message cut short", Loop::Sound, ServerChannelPdu(kChannelId, {0x07, 0x00}),
         ErrorInfo::UnexpectedSoundMessage, "rdpsnd: SNDPROLOG: BodySize cut short"},
        {"a clipboard message of an unknown type", Loop::Clipboard,
         ServerChannelPdu(kChannelId, {0x55, 0, 0, 0, 0, 0, 0, 0}), ErrorInfo::ProcessingFailed,
         "cliprdr: Clipboard PDU Header: msgType"},
    };
    const struct {
        const char* what;
        Bytes bytes;
    } answers[] = {
        {"the ultimatum", kUltimatum},
        {"a Shutdown Denied the platform ends on", IoData(ShareDataPdu(37, {}))},
        {"its close", {}},
    };
    for (const auto& f : failures) {
        for (const auto& a : answers) {
            std::map<std::string, int> outcomes;
            int decided = 0;
            for (int run = 0; run < 20; ++run) {
                const Ended e = RunDisconnectedSession(f.loop, f.bad, a.bytes);
                char code[16];
                std::snprintf(code, sizeof code, "0x%08x", e.code);
                ++outcomes[std::string(code) + " \"" + e.reason + "\""];
                if (e.result == 0 && e.code == f.expected && e.reason == f.reason) ++decided;
            }
            std::string seen;
            for (const auto& o : outcomes) seen += "\n  " + std::to_string(o.second) + " x " + o.first;
            EXPECT_EQ(decided, 20) << f.what << ", then " << a.what << ": seen" << seen;
        }
    }
}

namespace {

// Holds its first fill until the connection recorded `code`: the update behind it is found to fail
// only after the receive thread judged the server's code.
class StallingSurface : public OrdersSurface {
public:
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        if (!stalled.exchange(true)) released = WaitFor([this] { return connecter->getErrorInfo() == code; });
        OrdersSurface::FillRects(rects, rop);
    }
    RDP::CRdpConnecter* connecter = nullptr;
    unsigned code = 0;
    std::atomic<bool> stalled{false};
    std::atomic<bool> released{false};
};

}  // namespace

TEST(FirstFailureThreads, AFailureFoundAfterTheServersCodeWasJudgedStillDecides) {
    const struct {
        const char* what;
        Bytes after;
    } ends[] = {
        {"its close", {}},
        {"the ultimatum", kUltimatum},
        {"a Deactivate All and its close", IoData(DeactivateAll())},
    };
    for (const auto& end : ends) {
        for (int run = 0; run < 5; ++run) {
            TestConnection base;
            StallingSurface surface;
            surface.connecter = &base.connecter;
            surface.code = 0xC;
            base.connecter.setUserGraphics(&surface);
            base.connecter.getRdpSettings().getRdpAdvancedSettings().setCompression(1);
            // Much shorter than the stall: the code is judged while the update before it is still queued.
            base.connecter.setSettleLimitMs(20);
            ClosingTransport transport(
                {Concat({ServerUpToActiveWithChannels({}), Fill(), FailingUpdate(), SetErrorInfos(0xC, 1), end.after})});
            base.connecter.setSocket(&transport);
            const int result = base.connecter.Connect();
            EXPECT_TRUE(surface.released.load()) << end.what << ": the server's code was never recorded";
            EXPECT_EQ(result, 0) << end.what;
            EXPECT_EQ(base.connecter.getErrorInfo(), unsigned{ErrorInfo::ProcessingFailed})
                << end.what << ": " << base.connecter.getErrorReason();
            EXPECT_STREQ(base.connecter.getErrorReason(), kUpdateReason) << end.what;
            base.connecter.setUserGraphics(nullptr);
        }
    }
}
