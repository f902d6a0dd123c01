// A platform that stays in the session when the server denies the client's disconnect request,
// against a scripted server: what the server sent between the request and its denial is not drawn,
// but what later updates draw from is kept (the order history, the glyph and bitmap caches, glyph
// fragments, the pointer cache), and the server is asked to draw the desktop again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Graphics/CRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Session/IOScripts_helpers.h"
#include "Session/SessionPdu_helpers.h"
#include "TestSupport/CCountingRdpGraphics.h"
#include "TestSupport/HostileOrders.h"
#include "VChannel/SessionScript.h"

using namespace qeltest;

namespace {

using HostileOrders::Put16;

struct Rgb {
    uint8_t r, g, b;
};

const Rgb kBefore = {0x40, 0x50, 0x60};
const Rgb kBetween = {0x11, 0x22, 0x33};

// The desktop surface of a platform that stays when the server denies the request; it counts its
// drawing calls as they come.
class StayingSurface : public RDPTest::CCountingRdpGraphics {
public:
    StayingSurface() : CCountingRdpGraphics(1024, 768) {
        onCount = [this] { drawn.fetch_add(1); };
    }
    int OnShutdown() override { return 0; }
    unsigned GetMonitorsInfo(RDP::CRdpMonitor*) override { return 0; }

    // Red, green and blue at (x, y).
    Rgb At(int x, int y) const {
        std::vector<uint8_t> pixels;
        uint32_t width = 0, height = 0;
        if (!CopyPixels(pixels, width, height) || x >= int(width) || y >= int(height)) return {0, 0, 0};
        const uint8_t* p = &pixels[(size_t(y) * width + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    std::atomic<unsigned> drawn{0};  // 32 bits: the MIPS target has no 64-bit atomics without libatomic
};

bool operator==(const Rgb& a, const Rgb& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
bool operator!=(const Rgb& a, const Rgb& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& o, const Rgb& c) {
    return o << std::hex << unsigned(c.r) << "," << unsigned(c.g) << "," << unsigned(c.b) << std::dec;
}

// A session of a surface that stays through a denial, connecting from the start: the server's side
// sends `script` and is held open for more.
struct StayingSession {
    explicit StayingSession(const Bytes& script) : transport({script}, true) {
        base.connecter.setUserGraphics(&surface);
        base.connecter.setSocket(&transport);
        connection = std::thread([this] { result = base.connecter.Connect(); });
    }
    // A test that stopped early still ends the session it started.
    ~StayingSession() {
        if (!connection.joinable()) return;
        transport.Finish();
        connection.join();
    }
    RDP::CRdpConnecter& connecter() { return base.connecter; }

    StayingSurface surface;
    TestConnection base;
    ScriptedTransport transport;
    std::thread connection;
    int result = -1;
};

// OpaqueRect with every field.
Bytes OpaqueRect(int x, int y, int w, int h, Rgb c) {
    Bytes o = {0x09, 10, 0x7F};
    for (int v : {x, y, w, h}) Put16(o, static_cast<unsigned>(v));
    o.insert(o.end(), {c.r, c.g, c.b});
    return o;
}

// OpaqueRect that changes the colour alone: the rectangle is the history's.
Bytes OpaqueRectColour(Rgb c) { return {0x09, 10, 0x70, c.r, c.g, c.b}; }

// GlyphIndex of glyph cache 9 in text colour c at (x, y) over its glyph bytes (pen deltas follow
// each entry: the order's ulCharInc stays 0).
Bytes GlyphIndex(int x, int y, Rgb c, const Bytes& data) {
    Bytes o = {0x09, 27, 0x11, 0x00, 0x38, 9, c.r, c.g, c.b};
    Put16(o, static_cast<unsigned>(x));
    Put16(o, static_cast<unsigned>(y));
    o.push_back(static_cast<uint8_t>(data.size()));
    o.insert(o.end(), data.begin(), data.end());
    return o;
}

// Cache Bitmap (revision 1) of 8 x 8 uncompressed 32-bit pixels, all grey g, into cache 0.
Bytes CacheBitmap(uint16_t index, uint8_t g) {
    Bytes body = {0, 0, 8, 8, 32};  // cacheId, pad1Octet, bitmapWidth, bitmapHeight, bitmapBitsPerPel
    Put16(body, 8 * 8 * 4);           // bitmapLength
    Put16(body, index);               // cacheIndex
    for (int i = 0; i < 8 * 8; ++i) body.insert(body.end(), {g, g, g, 0xFF});
    Bytes order = {0x03};
    Put16(order, static_cast<unsigned>(body.size() - 7));  // orderLength
    Put16(order, 0x0400);                                  // extraFlags: no compression header
    order.push_back(0);                                    // TS_CACHE_BITMAP_UNCOMPRESSED
    return HostileOrders::Join({order, body});
}

// MemBlt of cache 0's bitmap `index` to 8 x 8 at (x, y).
Bytes MemBlt(uint16_t index, int x, int y) {
    Bytes o = {0x09, 13, 0xFF, 0x01, 0, 0};  // every field; cacheId 0, colorIndex 0
    for (int v : {x, y, 8, 8}) Put16(o, static_cast<unsigned>(v));
    o.push_back(0xCC);  // SRCCOPY
    for (unsigned v : {0u, 0u, unsigned{index}}) Put16(o, v);
    return o;
}

// A colour pointer (24 bits per pixel) of 2 x 2 into slot `index`, its masks all there.
Bytes ColorPointer(uint16_t index) {
    Bytes b;
    for (unsigned v : {unsigned{index}, 0u, 0u, 2u, 2u, 4u, 12u}) Put16(b, v);  // andLength 4, xorLength 12
    b.resize(b.size() + 12 + 4, 0);
    return b;
}

Bytes Update(uint8_t code, const Bytes& data) { return FastPathPdu(FastPathUpdate(code, 0, data)); }

Bytes PointerAt(int x, int y) {
    Bytes b;
    Put16(b, static_cast<unsigned>(x));
    Put16(b, static_cast<unsigned>(y));
    return Update(8, b);
}

}  // namespace

TEST(DeniedShutdown, APlatformThatStaysDrawsOnWhatTheServerSentBeforeItsDenial) {
    // Before the request: glyph 0 cached, and a fill that leaves its rectangle in the history.
    const Bytes before = FastPathOrders(2, HostileOrders::Join({HostileOrders::Glyph(0, 8, 8, 0xFF),
                                                                 OpaqueRect(10, 10, 20, 20, kBefore)}));
    // Between the request and the denial, nothing of which may be drawn: glyph 0 kept as fragment 2
    // (drawn at (400, 10)), glyph 1 and a bitmap cached, the fill's colour changed; a pointer cached
    // in slot 3, then the default pointer shown; the pointer moved last, which shows all of it handled.
    const Bytes between = HostileOrders::Join(
        {FastPathOrders(4, HostileOrders::Join({GlyphIndex(400, 10, kBetween, {0x00, 0x00, 0xFF, 2, 2}),
                                                HostileOrders::Glyph(1, 8, 8, 0xFF), CacheBitmap(1, 0x66),
                                                OpaqueRectColour(kBetween)})),
         Update(9, ColorPointer(3)), Update(6, {}), PointerAt(77, 88)});
    // After the denial: the fill again in one byte, beside a whole one of that colour; glyph 1 and
    // fragment 2, the bitmap and the pointer in slot 3 used; the pointer moved last.
    const Bytes after = HostileOrders::Join(
        {FastPathOrders(5, HostileOrders::Join({{0x41}, OpaqueRect(40, 10, 20, 20, kBetween),
                                                GlyphIndex(100, 100, kBetween, {0x01, 0x00}),
                                                GlyphIndex(200, 100, kBetween, {0xFE, 2, 0x00}), MemBlt(1, 300, 100)})),
         Update(10, {3, 0}), PointerAt(99, 99)});

    StayingSession session(Concat({ServerUpToActiveWithChannels({}), before}));
    StayingSurface& surface = session.surface;
    TestConnection& base = session.base;
    ScriptedTransport& transport = session.transport;
    std::thread& connection = session.connection;
    const int& result = session.result;

    EXPECT_TRUE(WaitFor([&] { return surface.At(15, 15) == kBefore; }))
        << "the fill before the request";
    ASSERT_EQ(1, base.connecter.DisconnectSession());
    const unsigned drawnAtRequest = surface.drawn.load();
    transport.Feed(between);
    EXPECT_TRUE(WaitFor([&] { return surface.getPointer().x == 77; }))
        << "the updates between the request and the denial were not all handled";
    EXPECT_EQ(drawnAtRequest, surface.drawn.load()) << "drawing calls while the request was unanswered";

    transport.Feed(Concat({IoData(ShareDataPdu(37, {})), after}));
    EXPECT_TRUE(WaitFor([&] { return surface.getPointer().x == 99; }))
        << "the updates after the denial were not all handled";

    const Rgb black = {0, 0, 0};
    const Rgb text = surface.At(45, 15);
    EXPECT_NE(black, text) << "the whole fill after the denial";
    EXPECT_EQ(text, surface.At(15, 15)) << "the fill in one byte after the denial: its colour came before it";
    EXPECT_EQ(text, surface.At(103, 103)) << "glyph 1, cached before the denial";
    EXPECT_EQ(text, surface.At(203, 103)) << "fragment 2, kept before the denial";
    EXPECT_EQ(black, surface.At(403, 13)) << "the text between the request and the denial is not drawn";
    EXPECT_EQ((Rgb{0x66, 0x66, 0x66}), surface.At(303, 103)) << "the bitmap cached before the denial";
    const RDPHelpers::CMemoryRdpGraphics::PointerState pointer = surface.getPointer();
    EXPECT_EQ(RDPHelpers::CMemoryRdpGraphics::PointerState::kShape, pointer.kind) << "the pointer cached in slot 3";
    EXPECT_EQ(2, pointer.width);

    // The request was answered: the close that follows is the server's end.
    transport.Finish();
    connection.join();
    EXPECT_EQ(0, result);
    EXPECT_EQ(0x20040u, base.connecter.getErrorInfo()) << base.connecter.getErrorReason();

    // The server is asked for the whole desktop again: what it drew meanwhile never reached it.
    size_t refreshes = 0;
    for (const std::vector<Bytes>& pdus : transport.sentPdus()) {
        for (const Bytes& wire : pdus) {
            // A share data PDU (TPKT, X.224 and MCS Send Data Request on the I/O channel ahead of it)
            // of pduType2 33.
            if (wire.size() < 15 + 18 || wire[7] != 0x64 || wire[10] != 0x03 || wire[11] != 0xEB) continue;
            const Bytes pdu(wire.begin() + 15, wire.end());
            if ((pdu[2] & 0x0F) != 7 || pdu[14] != 0x21) continue;
            ++refreshes;
            const RDP::CRdpAdvancedSettings& advanced = base.connecter.getRdpSettings().getRdpAdvancedSettings();
            Bytes area = {1, 0, 0, 0, 0, 0, 0, 0};
            Put16(area, advanced.getDesktopWidth());
            Put16(area, advanced.getDesktopHeight());
            EXPECT_EQ(area, Bytes(pdu.begin() + 18, pdu.end()));
        }
    }
    EXPECT_EQ(1u, refreshes) << "Refresh Rect PDUs";
}

TEST(DeniedShutdown, TheServersLaterEndIsNotTheOneTheClientAskedFor) {
    // The request was answered with a denial and the platform stayed: what ends the session later is
    // the server's, with its code when it gives one, as for a session no request was ever made in.
    const struct {
        const char* what;
        Bytes end;
        unsigned expected;
    } cases[] = {
        {"its close", {}, 0x20040},
        {"its error info, then its close", IoData(ShareDataPdu(47, Le32(0xC))), 0xC},
    };
    for (const auto& c : cases) {
        StayingSession s(ServerUpToActiveWithChannels({}));
        ASSERT_TRUE(WaitFor([&] { return s.connecter().isInitialized() == 1; })) << c.what;
        ASSERT_EQ(1, s.connecter().DisconnectSession()) << c.what;
        // The denial, then an update that shows it was handled and the session goes on.
        s.transport.Feed(Concat({IoData(ShareDataPdu(37, {})), PointerAt(55, 66)}));
        EXPECT_TRUE(WaitFor([&] { return s.surface.getPointer().x == 55; })) << c.what;
        if (!c.end.empty()) s.transport.Feed(c.end);
        s.transport.Finish();
        s.connection.join();
        EXPECT_EQ(0, s.result) << c.what;
        EXPECT_EQ(c.expected, s.connecter().getErrorInfo()) << c.what << ": " << s.connecter().getErrorReason();
    }
}

TEST(DeniedShutdown, ADenialAnswersOneRequestOfTwo) {
    // The user asked twice before the server answered; its denial of the first leaves the second
    // standing: the drawing stays held, and the close that answers it is the end the client asked for.
    StayingSession s(ServerUpToActiveWithChannels({}));
    ASSERT_TRUE(WaitFor([&] { return s.connecter().isInitialized() == 1; }));
    ASSERT_EQ(1, s.connecter().DisconnectSession());
    ASSERT_EQ(1, s.connecter().DisconnectSession());
    s.transport.Feed(Concat({IoData(ShareDataPdu(37, {})), PointerAt(55, 66)}));
    EXPECT_TRUE(WaitFor([&] { return s.surface.getPointer().x == 55; }));
    EXPECT_TRUE(s.connecter().getGraphics()->isDrawingHeld()) << "the second request's hold";
    s.transport.Finish();
    s.connection.join();
    EXPECT_EQ(1, s.result);
    EXPECT_EQ(0u, s.connecter().getErrorInfo()) << s.connecter().getErrorReason();
}
