// The platform's work-area change in an auto-fit session: the gates, the stored size and the parts
// of the new area the server is asked to draw again.
#include <gtest/gtest.h>

#include "Session/CRdpSessionSettings.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::ActiveConnection;
using qeltest::Bytes;
using qeltest::Hex;
using qeltest::SlowPathPayload;

namespace {

// The areas of each Refresh Rect sent, as their bodies.
std::vector<Bytes> RefreshBodies(const ActiveConnection& c) {
    std::vector<Bytes> out;
    for (const Bytes& wire : c.sent()) {
        const Bytes pdu = SlowPathPayload(wire);
        // The share control and share data headers take 18 bytes, with the PDU type at offset 14;
        // 0x21 is Refresh Rect. Testing the size first keeps both the index and the copied range
        // inside the PDU.
        if (pdu.size() > 18 && pdu[14] == 0x21) out.emplace_back(pdu.begin() + 18, pdu.end());
    }
    return out;
}

}  // namespace

// A body is a count, three padding bytes, then left, top, right and bottom as little-endian words.
// They are edges and not sizes: 20 03, 00 00, 00 04, 58 02 is 800, 0, 1024, 600, a strip 224 wide.
TEST(WorkAreaResize, RefreshesWhatTheNewAreaShowsAnew) {
    struct Case {
        const char* what;
        unsigned width, height;
        int result;
        std::vector<Bytes> refreshed;
    } cases[] = {
        {"wider: the strip to the right", 1024, 600, 1, {Hex("01 00 00 00 20 03 00 00 00 04 58 02")}},
        {"taller: the strip below", 800, 900, 1, {Hex("01 00 00 00 00 00 58 02 20 03 84 03")}},
        {"both: right and below", 1024, 768, 1,
         {Hex("01 00 00 00 20 03 00 00 00 04 00 03"), Hex("01 00 00 00 00 00 58 02 20 03 00 03")}},
        {"smaller: nothing to draw", 640, 480, 1, {}},
        {"the same size", 800, 600, 0, {}},
    };
    for (const Case& k : cases) {
        ActiveConnection c(true, RDP::ServerCapRefreshRect);
        c.advanced().setAutoFit(1);
        // The starting size must be set before the resize, because the strips are the difference
        // from it.
        c.advanced().setWorkAreaWidth(800);
        c.advanced().setWorkAreaHeight(600);
        EXPECT_EQ(c.connecter.ResizeWorkArea(k.width, k.height), k.result) << k.what;
        EXPECT_EQ(c.advanced().getWorkAreaWidth(), k.width) << k.what;
        EXPECT_EQ(c.advanced().getWorkAreaHeight(), k.height) << k.what;
        EXPECT_EQ(RefreshBodies(c), k.refreshed) << k.what;
    }
}

// Before activation or without auto-fit the call returns 0 and leaves 800 stored. A server without
// refresh support blocks just the request: the new size is kept and the result is 1.
TEST(WorkAreaResize, GatedOnActivationAutoFitAndRefreshSupport) {
    struct Case {
        const char* what;
        bool initialised, autoFit;
        unsigned caps;
        int result;
        unsigned storedWidth;
        size_t refreshes;
    } cases[] = {
        {"before the Font Map", false, true, RDP::ServerCapRefreshRect, 0, 800, 0},
        {"auto-fit off", true, false, RDP::ServerCapRefreshRect, 0, 800, 0},
        {"server refuses refreshes: the size is kept", true, true, 0, 1, 1024, 0},
        {"allowed", true, true, RDP::ServerCapRefreshRect, 1, 1024, 1},
    };
    for (const Case& k : cases) {
        ActiveConnection c(k.initialised, k.caps);
        c.advanced().setAutoFit(k.autoFit ? 1 : 0);
        c.advanced().setWorkAreaWidth(800);
        c.advanced().setWorkAreaHeight(600);
        // From 800x600 this grows to the right alone, so the allowed case expects one refresh.
        EXPECT_EQ(c.connecter.ResizeWorkArea(1024, 600), k.result) << k.what;
        EXPECT_EQ(c.advanced().getWorkAreaWidth(), k.storedWidth) << k.what;
        EXPECT_EQ(RefreshBodies(c).size(), k.refreshes) << k.what;
    }
}
