// The first failure in the stream's order decides the end, whichever thread notices it. An update
// that fails on the graphics loop is found there after the receive thread may already have read what
// the server sent behind it: its error info, a Deactivate All, a Redirection, its close. None of it
// replaces or erases the update's failure, in every one of many runs; where nothing failed before,
// the server's code is the end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/BulkEncoder_helpers.h"
#include "Session/CRdpConnecter.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "TestSupport/HostileOrders.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/SessionScript.h"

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

// One connection: the server activates, sends `script`, then closes; a redirection finds a second
// server that activates and closes at once.
Ended RunSession(const Bytes& script) {
    TestConnection base;
    OrdersSurface surface;
    base.connecter.setUserGraphics(&surface);
    base.connecter.getRdpSettings().getRdpAdvancedSettings().setCompression(1);
    ClosingTransport transport({Concat({ServerUpToActiveWithChannels({}), script}), ServerUpToActiveWithChannels({})});
    base.connecter.setSocket(&transport);
    Ended e;
    e.result = base.connecter.Connect();
    e.code = base.connecter.getErrorInfo();
    e.reason = base.connecter.getErrorReason();
    e.connections = transport.connections();
    base.connecter.setUserGraphics(nullptr);
    return e;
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
