// The drawing budget through the graphics dispatcher: updates of a few bytes that replay a glyph
// fragment or the order history, drawn on a 1920 x 1080 surface that counts its own work (every
// call's area inside its clip and the desktop, plus one per call and per rectangle). No update may
// make it count more than the budget's limit for that update; past the limit the update stops and
// the connection ends with its own code. Stopping the drawing (the session's end) drops what comes.
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Graphics/CDrawingBudget.h"
#include "Graphics/CRdpGraphics.h"
#include "Graphics/UserGraphicsHarness.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "TestSupport/CCountingRdpGraphics.h"
#include "TestSupport/HostileOrders.h"
#include "TestSupport/RleEncoder.h"
#include "Utils/CUnpooledBuffer.h"
#include "Utils/ErrorInfo.h"

namespace {

using namespace HostileOrders;
using RDP::CDrawingBudget;

// CPU time the calling thread has used, in seconds.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A surface that can act in the middle of a drawing call (as another thread would).
class HookedSurface : public RDPTest::CCountingRdpGraphics {
public:
    using CCountingRdpGraphics::CCountingRdpGraphics;
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        CCountingRdpGraphics::FillRects(rects, rop);
        if (onFill) onFill();
    }
    std::function<void()> onFill;
};

class BudgetTest : public ::testing::Test {
protected:
    static const int32_t kWidth = 1920, kHeight = 1080;

    explicit BudgetTest(int32_t width = kWidth, int32_t height = kHeight) : surface(width, height) {
        connecter.setErrorInfo(0);
        RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
        advanced.setDesktopWidth(width);
        advanced.setDesktopHeight(height);
        connecter.getRdpSessionSettings()->colorDepth = 32;
        connecter.setUserGraphics(&surface);
        // The capability record as a real connection fills it before its Confirm Active.
        connecter.InitClientCapabilities();
        graphics.reset(new RDP::CRdpGraphics(&connecter));
        graphics->UpdateSettings();
    }
    ~BudgetTest() override {
        graphics.reset();
        connecter.setUserGraphics(nullptr);
    }

    // One fast-path Orders update of count orders, pushed as the I/O channel pushes it. Checks that
    // the surface counted no more work than the update's budget allows; the handler's result.
    int Orders(unsigned count, const Bytes& orders) {
        Bytes update;
        Put16(update, count);
        update.insert(update.end(), orders.begin(), orders.end());
        return Update(0, update);
    }
    // Any fast-path update, the same way.
    int Update(uint8_t code, const Bytes& update) {
        surface.work = 0;
        surface.calls = 0;
        RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(update.size()));
        std::memcpy(buffer->data.out_ptr(), update.data(), update.size());
        RDP::Utils::CRdpEventMsg msg(buffer, 0, RDP::Utils::EventMsgId::MsgFastPathUpdate, code);
        const int result = graphics->PushEvent(msg);
        EXPECT_LE(surface.work, surface.LimitFor(update.size())) << "work counted past the budget";
        return result;
    }
    // Red, green and blue at (x, y).
    std::vector<uint8_t> At(int x, int y) {
        std::vector<uint8_t> pixels;
        uint32_t width = 0, height = 0;
        if (!surface.CopyPixels(pixels, width, height)) return {};
        const auto p = pixels.begin() + static_cast<long>((size_t(y) * width + size_t(x)) * 4);
        return std::vector<uint8_t>(p, p + 3);
    }

    GraphicsTest::CSendRecordingSocket socket;
    RDP::CRdpConnecter connecter{socket};
    HookedSurface surface;
    std::unique_ptr<RDP::CRdpGraphics> graphics;
};

TEST_F(BudgetTest, TextFromAFragmentUsedOverAndOverCostsItsPixels) {
    // 10,836 glyphs of 8,192 runs each at one place: the pixels of one glyph, and a fixed cost per glyph.
    ASSERT_EQ(1, Orders(3, Join({AlternatingGlyph(), FragmentOf126(), FragmentUsed85Times()})));
    EXPECT_EQ(0u, connecter.getErrorInfo());
    EXPECT_LE(surface.work, uint64_t{4} * (128 * 128 / 2 + 16 * 256)) << "about one glyph's runs";
    EXPECT_LT(graphics->getPeakDrawingShare(), CDrawingBudget::kShareUnit / 10);

    // The glyph's set pixels carry the text colour; its clear ones and the rest stay black.
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(surface.CopyPixels(pixels, width, height));
    const auto at = [&](int x, int y) { return &pixels[(size_t(y) * width + size_t(x)) * 4]; };
    EXPECT_EQ(0x10, at(100, 100)[0]);
    EXPECT_EQ(0x30, at(226, 227)[2]);
    EXPECT_EQ(0, at(101, 100)[0]);
    EXPECT_EQ(0, at(228, 100)[0]);
}

TEST_F(BudgetTest, OneByteRepeatsOfTextStayWithinTheBudgetOrStopAtIt) {
    // Two glyphs taking turns at one place each cost their mask, every time; one glyph again where
    // it just went costs its visit only.
    const Bytes two = Join({AlternatingGlyph(), AlternatingGlyph(1), FragmentOf126(true), FragmentUsed85Times()});
    const Bytes one = Join({AlternatingGlyph(), FragmentOf126(), FragmentUsed85Times()});
    const struct {
        const char* what;
        const Bytes& orders;
        unsigned count;
        unsigned repeats;
        bool withinBudget;
    } cases[] = {
        {"one glyph, 64 repeats", one, 3, 64, true},
        {"one glyph, 3,000 repeats", one, 3, 3000, false},
        {"two glyphs, 64 repeats", two, 4, 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connecter.setErrorInfo(0);
        graphics->ResetState();
        Bytes orders = c.orders;
        orders.insert(orders.end(), c.repeats, kRepeat);
        EXPECT_EQ(c.withinBudget ? 1 : 0, Orders(c.count + c.repeats, orders));
        EXPECT_EQ(c.withinBudget ? 0u : unsigned{RDP::ErrorInfo::DrawingBudgetExceeded}, connecter.getErrorInfo());
        EXPECT_EQ(!c.withinBudget, graphics->getPeakDrawingShare() > CDrawingBudget::kShareUnit);
    }
}

// A unit of the budget costs about a pixel of a fill on every path, text too: one update of text
// (two tall glyphs taking turns, kept as a fragment used 85 times, and five one-byte repeats of
// that order: ten bytes) takes less of the thread's time than a few updates of desktop fills that
// spend almost their whole budget. The update of text may end at its budget; it may not cost more.
TEST_F(BudgetTest, TextTakesNoMoreTimeThanFillsOfTheSameBudget) {
    ASSERT_EQ(1, Orders(4, Join({Glyph(0, 8, 1080, 0xAA), Glyph(1, 8, 1080, 0x55), FragmentOf126(true),
                                 FragmentUsed85Times()})));
    double start = ThreadSeconds();
    Orders(5, Bytes(5, kRepeat));
    const double text = ThreadSeconds() - start;

    const unsigned kFillUpdates = 8;
    Bytes fills = DesktopOpaqueRect();
    fills.insert(fills.end(), CDrawingBudget::kDesktopMultiple - 2, kRepeat);
    double fill = 0;
    for (unsigned i = 0; i < kFillUpdates; ++i) {
        connecter.setErrorInfo(0);
        graphics->ResetState();
        start = ThreadSeconds();
        ASSERT_EQ(1, Orders(CDrawingBudget::kDesktopMultiple - 1, fills));
        fill += ThreadSeconds() - start;
        EXPECT_GT(graphics->getPeakDrawingShare(), CDrawingBudget::kShareUnit * 9 / 10) << "most of the budget";
    }
    std::printf("the text update took %.3f s of CPU, %u updates of fills %.3f s (ratio %.2f)\n", text, kFillUpdates,
                fill, text / fill);
    EXPECT_LT(text, fill);
}

// A row of a glyph put into the text mask is charged three units for every 32-bit mask word it
// touches: a word read, shifted and ORed in takes about what three pixels of a fill do on the target.
// 126 glyphs of 256 x 64, every other one 5 pixels right (across the word edges), touch at least
// eight words in each of their rows.
TEST_F(BudgetTest, TextIsChargedThreeUnitsForEveryMaskWordAGlyphRowTouches) {
    ASSERT_EQ(1, Orders(3, Join({Glyph(0, 256, 64, 0xFF), Glyph(1, 256, 64, 0xFF), FragmentOf126(true, 5)})));
    EXPECT_EQ(0u, connecter.getErrorInfo());
    EXPECT_GE(graphics->getDrawingBudget().getWork(), uint64_t{126} * 64 * 8 * 3);
}

// On a small desktop, whose budget is small beside the work a few bytes could replay.
class SmallDesktopBudgetTest : public BudgetTest {
protected:
    SmallDesktopBudgetTest() : BudgetTest(320, 240) {}

    // The thread's time for one update of these orders.
    double Timed(unsigned count, const Bytes& orders) {
        connecter.setErrorInfo(0);
        graphics->ResetState();
        const double start = ThreadSeconds();
        Orders(count, orders);
        return ThreadSeconds() - start;
    }
};

// What a call, a rectangle and a row cost beyond their pixels is charged, and so is every order, also
// one that draws nothing. One update of one-byte repeats of a MultiPatBlt of 45 one-pixel columns
// with a hatched brush, and one of repeats of a GlyphIndex whose 127 entries use a fragment the server
// never added, each take less of the thread's time than a few updates of one-pixel fills that spend
// their whole budget: fills whose work is calls and rows on every host, where a desktop fill is what
// the host's vector unit does fastest. Either update may end at its budget; it may not cost more.
TEST_F(SmallDesktopBudgetTest, NarrowPatternsAndUnusedFragmentsTakeNoMoreTimeThanFillsOfTheSameBudget) {
    const unsigned kRepeats = 65000;  // about what one Orders update may hold
    Bytes columns = {0x09, 16, 0xFF, 0x37};  // MultiPatBlt: type change, every field but BrushExtra
    for (unsigned v : {0u, 0u, 320u, 240u}) Put16(columns, v);
    // PATINVERT, back and fore colours, brush origin (3, 5), hatched (style 2, hatch 5), 45 rectangles
    columns.insert(columns.end(), {0x5A, 1, 2, 3, 4, 5, 6, 3, 5, 2, 5, 45});
    Bytes deltas(23, 0xFF);  // the first rectangle sends all four values, the others repeat it
    deltas[0] = 0x0F;
    deltas.insert(deltas.end(), {0x80, 7, 0x80, 0, 0x80, 1, 0x80, 240});
    Put16(columns, static_cast<unsigned>(deltas.size()));
    columns.insert(columns.end(), deltas.begin(), deltas.end());
    columns.insert(columns.end(), kRepeats, kRepeat);

    // GlyphIndex of cache 9 with 127 uses of fragment 7 (no pen deltas: ulCharInc is 8).
    Bytes unused = {0x09, 27, 0x05, 0x00, 0x20, 9, 8, 254};
    for (int i = 0; i < 127; ++i) unused.insert(unused.end(), {0xFE, 7});
    unused.insert(unused.end(), kRepeats, kRepeat);

    // One-pixel fills until the budget stops them.
    Bytes fills = {0x09, 10, 0x7F};
    for (unsigned v : {5u, 7u, 1u, 1u}) Put16(fills, v);
    fills.insert(fills.end(), {0x40, 0x50, 0x60});
    fills.insert(fills.end(), kRepeats, kRepeat);

    const unsigned kFillUpdates = 8;
    double fill = 0;
    for (unsigned i = 0; i < kFillUpdates; ++i) {
        fill += Timed(kRepeats + 1, fills);
        EXPECT_EQ(unsigned{RDP::ErrorInfo::DrawingBudgetExceeded}, connecter.getErrorInfo()) << "the whole budget";
    }
    const double narrow = Timed(kRepeats + 1, columns);
    const double fragments = Timed(kRepeats + 1, unused);
    std::printf("narrow patterns took %.3f s of CPU, unused fragments %.3f s, %u updates of fills %.3f s (ratios "
                "%.2f, %.2f)\n",
                narrow, fragments, kFillUpdates, fill, narrow / fill, fragments / fill);
    EXPECT_LT(narrow, fill);
    EXPECT_LT(fragments, fill);
}

// An 8-bit bitmap is drawn in one pass over its pixels and charged what its decode costs: an update
// of 320 x 240 bitmaps of 8-bit runs, a few bytes each (two long background runs, or foreground
// runs, which XOR the row below), more than the budget holds, takes no more of the thread's time
// than an update of one-pixel fills that spends its whole budget. Each is timed over a few updates.
TEST_F(SmallDesktopBudgetTest, EightBitBitmapsOfRunsTakeNoMoreTimeThanFillsOfTheSameBudget) {
    const unsigned kBitmaps = 40;  // past the budget: it stops the update
    const unsigned kPixels = 320 * 240;
    // One Bitmap update of kBitmaps bitmaps of 320 x 240 at 8 bpp, compressed without a header,
    // each of MEGA_MEGA runs of `code` (0xF0 background, 0xF1 foreground).
    const auto bitmaps = [&](uint8_t code) {
        Bytes data;
        for (unsigned left = kPixels; left;) {
            const unsigned n = left < 0xFFFF ? left : 0xFFFF;
            data.push_back(code);
            Put16(data, n);
            left -= n;
        }
        Bytes update;
        Put16(update, 1);  // updateType: bitmap
        Put16(update, kBitmaps);
        for (unsigned i = 0; i < kBitmaps; ++i) {
            for (unsigned v : {0u, 0u, 319u, 239u, 320u, 240u, 8u, 0x0401u}) Put16(update, v);
            Put16(update, static_cast<unsigned>(data.size()));
            update.insert(update.end(), data.begin(), data.end());
        }
        return update;
    };
    const unsigned kRepeats = 65000;
    Bytes fills = {0x09, 10, 0x7F};
    for (unsigned v : {5u, 7u, 1u, 1u}) Put16(fills, v);
    fills.insert(fills.end(), {0x40, 0x50, 0x60});
    fills.insert(fills.end(), kRepeats, kRepeat);

    const Bytes background = bitmaps(0xF0), foreground = bitmaps(0xF1);
    const auto timedBitmaps = [&](const Bytes& update) {
        connecter.setErrorInfo(0);
        graphics->ResetState();
        const double start = ThreadSeconds();
        Update(1, update);
        return ThreadSeconds() - start;
    };
    const unsigned kRounds = 8;
    double fill = 0, back = 0, fore = 0;
    for (unsigned i = 0; i < kRounds; ++i) {
        fill += Timed(kRepeats + 1, fills);
        EXPECT_EQ(unsigned{RDP::ErrorInfo::DrawingBudgetExceeded}, connecter.getErrorInfo()) << "the whole budget";
        back += timedBitmaps(background);
        EXPECT_EQ(unsigned{RDP::ErrorInfo::DrawingBudgetExceeded}, connecter.getErrorInfo()) << "the whole budget";
        fore += timedBitmaps(foreground);
        EXPECT_EQ(unsigned{RDP::ErrorInfo::DrawingBudgetExceeded}, connecter.getErrorInfo()) << "the whole budget";
    }
    std::printf("%u updates each: 8-bit background runs took %.3f s of CPU, foreground runs %.3f s, fills %.3f s "
                "(ratios %.2f, %.2f)\n",
                kRounds, back, fore, fill, back / fill, fore / fill);
    EXPECT_LT(back, fill);
    EXPECT_LT(fore, fill);
}

TEST_F(BudgetTest, FillsOfTheWholeDesktopRepeatedStopAtTheBudget) {
    const struct {
        const char* what;
        Bytes order;
        uint64_t repeats;
        bool withinBudget;
    } cases[] = {
        {"one desktop fill", DesktopOpaqueRect(), 0, true},
        {"a desktop fill and some one-byte repeats", DesktopOpaqueRect(), CDrawingBudget::kDesktopMultiple / 2, true},
        {"a desktop fill and 1,000 one-byte repeats", DesktopOpaqueRect(), 1000, false},
        {"255 desktop fills in one order", DesktopMultiOpaqueRect(), 0, false},
        {"255 desktop fills and 1,000 one-byte repeats", DesktopMultiOpaqueRect(), 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connecter.setErrorInfo(0);
        graphics->ResetState();
        Bytes orders = c.order;
        orders.insert(orders.end(), size_t(c.repeats), kRepeat);
        EXPECT_EQ(c.withinBudget ? 1 : 0, Orders(1 + unsigned(c.repeats), orders));
        EXPECT_EQ(c.withinBudget ? 0u : unsigned{RDP::ErrorInfo::DrawingBudgetExceeded}, connecter.getErrorInfo());
        if (c.withinBudget) { EXPECT_GE(surface.work, uint64_t{kWidth} * kHeight * (1 + c.repeats)); }
    }
}

TEST_F(BudgetTest, AStoppedDispatcherDropsUpdatesAndTheOneInProgressStops) {
    // Stopped between updates: the next one is dropped unread, and that is no failure.
    graphics->StopDrawing();
    EXPECT_EQ(1, Orders(1, DesktopOpaqueRect()));
    EXPECT_EQ(0u, surface.calls);
    EXPECT_EQ(0u, connecter.getErrorInfo());

    // Stopped by another thread during a fill: the update ends at its next charge.
    graphics->ResetState();
    surface.onFill = [&] { graphics->StopDrawing(); };
    Bytes orders = DesktopOpaqueRect();
    orders.insert(orders.end(), 10, kRepeat);
    EXPECT_EQ(1, Orders(11, orders));
    EXPECT_EQ(1u, surface.calls);
    EXPECT_EQ(0u, connecter.getErrorInfo());
    surface.onFill = nullptr;

    // A new connection attempt draws again.
    graphics->ResetState();
    EXPECT_EQ(1, Orders(1, DesktopOpaqueRect()));
    EXPECT_EQ(1u, surface.calls);
}

// The client's disconnect request holds the drawing until the server answers: nothing is drawn, but
// the updates go on for what later ones draw from, should the platform stay through a denial.
TEST_F(BudgetTest, AHoldFromWithinAnUpdateDrawsNothingMoreAndKeepsWhatTheRestCarries) {
    // Held by another thread during the update's first fill; the rest of the update caches a glyph,
    // keeps it as a fragment (drawing it 126 times at (100, 100)) and changes the fill's colour.
    surface.onFill = [&] { graphics->HoldDrawing(); };
    const Bytes colour = {0x09, 10, 0x70, 0x11, 0x22, 0x33};
    ASSERT_EQ(1, Orders(4, Join({DesktopOpaqueRect(), Glyph(0, 8, 8, 0xFF), FragmentOf126(), colour})));
    surface.onFill = nullptr;
    EXPECT_EQ(1u, surface.calls) << "the fill in progress, nothing after it";
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x50, 0x60}), At(103, 103));

    // Updates that come while held draw nothing either, and are no failure.
    ASSERT_EQ(1, Orders(1, {kRepeat}));
    EXPECT_EQ(0u, surface.calls);
    EXPECT_EQ(0u, connecter.getErrorInfo());

    // The server denies the request and the platform stays: the fill in one byte has the new colour,
    // the fragment draws the glyph in the text's colour.
    graphics->ResumeDrawing();
    ASSERT_EQ(1, Orders(1, {kRepeat}));
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33}), At(103, 103));
    const Bytes useFragment = {0x09, 27, 0x00, 0x00, 0x20, 3, 0xFE, 0, 0};  // type change; the glyph bytes alone
    ASSERT_EQ(1, Orders(1, useFragment));
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x20, 0x30}), At(103, 103));
    EXPECT_EQ(0u, connecter.getErrorInfo());
}

// A MemBlt of a 64 x 64 cached bitmap: its pixels cost a unit each through SRCCOPY and through an
// operation of source and brush, two through one that combines the destination with both (about
// 7.5 instructions a pixel on the target, two fills' worth).
TEST_F(BudgetTest, BlitsThatCombineDestinationSourceAndBrushAreChargedTwoUnitsAPixel) {
    // Cache Bitmap revision 2, uncompressed, 64 x 64 at 32 bpp, into cache 2 at index 0.
    Bytes cache = {0x03};
    Bytes body = {64, 64, 0xC0, 0x00, 0x40, 0x00, 0x80, 0x00};  // width, height, length 16,384, index 0
    body.insert(body.end(), 64 * 64 * 4, 0x5A);
    Put16(cache, static_cast<unsigned>(body.size() - 7));
    Put16(cache, 0x0002 | (6 << 3));  // cacheId 2, 32 bpp, width and height sent
    cache.push_back(4);               // TS_CACHE_BITMAP_REV2 uncompressed
    cache.insert(cache.end(), body.begin(), body.end());
    ASSERT_EQ(1, Orders(1, cache));
    const auto charged = [&](uint8_t rop) {
        // MemBlt: cacheId 2, colour table 0, at (5, 7), 64 x 64, rop, from (0, 0), cacheIndex 0
        Bytes mem = {0x09, 13, 0xFF, 0x01, 2, 0};
        for (unsigned v : {5u, 7u, 64u, 64u}) Put16(mem, v);
        mem.push_back(rop);
        for (unsigned v : {0u, 0u, 0u}) Put16(mem, v);
        EXPECT_EQ(1, Orders(1, mem));
        return graphics->getDrawingBudget().getWork();
    };
    const uint64_t copy = charged(0xCC), both = charged(0xC0), all = charged(0xE2), psdpxax = charged(0xB8);
    EXPECT_EQ(copy, both);
    EXPECT_EQ(copy + 64 * 64, all);
    EXPECT_EQ(all, psdpxax);
    EXPECT_EQ(0u, connecter.getErrorInfo());
}

// Held orders draw nothing but still run through the history: each costs its order as it would drawn.
TEST_F(BudgetTest, HeldOrdersAreChargedTheirOrderCost) {
    const unsigned kRepeats = 60000;
    Bytes orders = DesktopOpaqueRect();
    orders.insert(orders.end(), kRepeats, kRepeat);
    graphics->HoldDrawing();
    ASSERT_EQ(1, Orders(kRepeats + 1, orders));
    EXPECT_EQ(0u, surface.calls);
    const uint64_t limit = surface.LimitFor(orders.size() + 2);
    const uint64_t charged = uint64_t{kRepeats + 1} * CDrawingBudget::kOrderCost;
    EXPECT_GE(graphics->getPeakDrawingShare(), charged * CDrawingBudget::kShareUnit / limit);
    EXPECT_EQ(0u, connecter.getErrorInfo());
}

TEST_F(BudgetTest, AHeldUpdateKeepsItsPaletteForTheColoursDrawnAfter) {
    connecter.getRdpSessionSettings()->colorDepth = 8;
    connecter.getRdpSessionSettings()->setServerCapability(RDP::ServerCapColorIndex);
    graphics->UpdateSettings();
    graphics->HoldDrawing();
    Bytes palette = {2, 0, 0, 0, 0, 1, 0, 0};  // updateType, pad2Octets, numberColors 256
    for (unsigned i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), 0x44, 0x55});
    ASSERT_EQ(1, Update(2, palette));
    EXPECT_EQ(0u, surface.calls);
    graphics->ResumeDrawing();
    // A fill in colour index 7.
    ASSERT_EQ(1, Orders(1, {0x09, 10, 0x7F, 0, 0, 0, 0, 8, 0, 8, 0, 7, 0, 0}));
    EXPECT_EQ((std::vector<uint8_t>{7, 0x44, 0x55}), At(3, 3));
}

TEST_F(BudgetTest, TheSessionsEndDuringAHoldDropsWhatComesAndNoResumeUndoesIt) {
    graphics->HoldDrawing();
    graphics->StopDrawing();
    EXPECT_EQ(1, Orders(2, Join({Glyph(0, 8, 8, 0xFF), FragmentOf126()})));
    EXPECT_EQ(0u, surface.calls);
    graphics->ResumeDrawing();
    EXPECT_TRUE(graphics->isDrawingStopped());
    ASSERT_EQ(1, Orders(1, DesktopOpaqueRect()));
    EXPECT_EQ(0u, surface.calls);
}

// What a hold refuses and what it still counts.
TEST(DrawingBudgetHold, DrawingIsRefusedWhileCachingIsCountedAgainstTheLimit) {
    CDrawingBudget budget;
    budget.Begin(100, 0);  // a limit of 3,200
    budget.Hold();
    EXPECT_FALSE(budget.Charge(1));
    EXPECT_FALSE(budget.canDraw());
    EXPECT_FALSE(budget.isUpdateStopped()) << "the update goes on";
    EXPECT_TRUE(budget.ChargeCaching(3000));
    EXPECT_FALSE(budget.ChargeCaching(201)) << "past the limit";
    EXPECT_TRUE(budget.isExceeded());
    EXPECT_TRUE(budget.isUpdateStopped());
    budget.End();

    budget.Begin(100, 0);
    budget.Resume();
    EXPECT_TRUE(budget.Charge(10));
    budget.Hold();
    budget.Stop();
    EXPECT_FALSE(budget.ChargeCaching(1)) << "the session's end refuses everything";
    budget.Resume();
    EXPECT_TRUE(budget.isStopped()) << "a resume ends the hold, never the end";
    EXPECT_FALSE(budget.Charge(1));
    budget.End();
    budget.Restart();
    EXPECT_FALSE(budget.isHeld());
    EXPECT_TRUE(budget.Charge(1));
}

// A bitmap too large for the drawing scratch is drawn a band of rows at a time, each band a call of
// its own: on a surface that takes no decode in place, every band's call is charged.
TEST(DrawingBudgetBitmaps, ABitmapDrawnInBandsIsChargedForEveryBand) {
    const unsigned kWidth = 4096, kHeight = 2048;
    struct BltOnly : RDPTest::CCountingRdpGraphics {
        BltOnly() : CCountingRdpGraphics(kWidth, kHeight) { m_decodeInPlace = false; }
    } surface;
    GraphicsTest::CSendRecordingSocket socket;
    RDP::CRdpConnecter connecter{socket};
    connecter.setErrorInfo(0);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(kWidth);
    advanced.setDesktopHeight(kHeight);
    connecter.getRdpSessionSettings()->colorDepth = 16;
    connecter.setUserGraphics(&surface);
    {
        RDP::CRdpGraphics graphics(&connecter);
        graphics.UpdateSettings();
        // One solid 16-bit bitmap over the whole desktop, interleaved RLE without a compression header.
        const Bytes rle = qeltest::EncodeInterleavedRle(std::vector<uint32_t>(size_t{kWidth} * kHeight, 0x07E0),
                                                        kWidth, kHeight, 2);
        Bytes update;
        Put16(update, 1);  // updateType: bitmap
        Put16(update, 1);  // numberRectangles
        for (unsigned v : {0u, 0u, kWidth - 1, kHeight - 1, kWidth, kHeight, 16u, 0x0401u})
            Put16(update, v);
        Put16(update, static_cast<unsigned>(rle.size()));
        update.insert(update.end(), rle.begin(), rle.end());
        RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(update.size()));
        std::memcpy(buffer->data.out_ptr(), update.data(), update.size());
        RDP::Utils::CRdpEventMsg msg(buffer, 0, RDP::Utils::EventMsgId::MsgFastPathUpdate,
                                     RDP::CRdpGraphics::FastPathUpdate::Bitmap);
        ASSERT_EQ(1, graphics.PushEvent(msg));
        EXPECT_GT(surface.calls, 2u) << "drawn in bands";
        EXPECT_GE(surface.work, uint64_t{kWidth} * kHeight);
        EXPECT_LE(surface.work, graphics.getDrawingBudget().getWork()) << "the surface counted more than was charged";
    }
    EXPECT_EQ(0u, connecter.getFailedUpdateCount());
    connecter.setUserGraphics(nullptr);
}

// A fill and a copy larger than a piece go to the surface in pieces, the pixels as one call draws them.
TEST(DrawingPieces, LargeCallsAreDrawnInPiecesWithTheSamePixels) {
    const int32_t kSide = 2048;  // 4 Mpixel: two pieces' worth
    GraphicsTest::UserGraphicsHarness h;
    RDPTest::CCountingRdpGraphics memory(kSide, kSide);
    h.connecter.setUserGraphics(&memory);
    RDP::CRdpAdvancedSettings& advanced = h.connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(kSide);
    advanced.setDesktopHeight(kSide);
    h.gfx.UpdateSettings(32, 0);

    // A fill of the whole surface but its first row.
    RDP::tagOPAQUERECT_ORDER_STATE fill{};
    fill.nTopRect = 1;
    fill.nWidth = kSide;
    fill.nHeight = kSide - 1;
    fill.color = {0x80, 0x40, 0x20};
    h.gfx.OpaqueRect(nullptr, fill);
    EXPECT_GE(memory.calls, 2u);

    // Each row numbered in its first pixel, then all of it scrolled down by one row and up again:
    // rows move in the order that never reads one already overwritten.
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    RDP::tagOPAQUERECT_ORDER_STATE mark{};
    mark.nWidth = 1;
    mark.nHeight = 1;
    for (int32_t y = 0; y < kSide; y += 97) {
        mark.nTopRect = static_cast<int16_t>(y);
        mark.color = {static_cast<uint8_t>(y), static_cast<uint8_t>(y >> 8), 1};
        h.gfx.OpaqueRect(nullptr, mark);
    }
    RDP::tagSCRBLT_ORDER_STATE scroll{};
    scroll.nWidth = kSide;
    scroll.nHeight = kSide - 1;
    scroll.bRop = 0xCC;
    scroll.nTopRect = 1;  // down: from row 0 to row 1
    memory.calls = 0;
    h.gfx.ScrBlt(nullptr, scroll);
    EXPECT_GE(memory.calls, 2u);
    ASSERT_TRUE(memory.CopyPixels(pixels, width, height));
    for (int32_t y = 0; y < kSide - 1; y += 97) {
        const uint8_t* p = &pixels[size_t(y + 1) * width * 4];
        EXPECT_EQ(static_cast<uint8_t>(y), p[0]) << "row " << y << " moved down";
        EXPECT_EQ(static_cast<uint8_t>(y >> 8), p[1]) << "row " << y << " moved down";
        EXPECT_EQ(1, p[2]) << "row " << y << " moved down";
    }
    scroll.nTopRect = 0;  // up again: from row 1 to row 0
    scroll.nYSrc = 1;
    h.gfx.ScrBlt(nullptr, scroll);
    ASSERT_TRUE(memory.CopyPixels(pixels, width, height));
    for (int32_t y = 0; y < kSide - 1; y += 97) {
        const uint8_t* p = &pixels[size_t(y) * width * 4];
        EXPECT_EQ(static_cast<uint8_t>(y), p[0]) << "row " << y << " back";
        EXPECT_EQ(1, p[2]) << "row " << y << " back";
    }
    // The fill's colour everywhere else, its first row black.
    EXPECT_EQ(0x80, pixels[(size_t(kSide - 1) * width + 5) * 4]);
    EXPECT_EQ(0x80, pixels[(size_t(1000) * width + 2000) * 4 + 0]);
    EXPECT_EQ(0x40, pixels[(size_t(1000) * width + 2000) * 4 + 1]);
    h.connecter.setUserGraphics(&h.surface);
}

}  // namespace

namespace {

// A bitmap's decode is charged at the cost of the content that makes its codec work hardest: a
// planar pixel 4 (runs of a non-zero delta are added to every byte of their rows) and a byte 12 (a
// segment may be its control byte alone: a short run, or nothing), a row of interleaved RLE 12 (a
// run that goes on from row to row of a narrow bitmap). One bitmap each, besides its call (160)
// and its rectangle (48).
TEST_F(BudgetTest, BitmapsAreChargedWhatTheirCostliestContentTakes) {
    // Planar 8 x 8 without alpha: each plane's scanline one raw byte of an odd code, then runs of 3
    // and a last raw byte.
    Bytes planar = {0x30};
    for (unsigned plane = 0; plane < 3; ++plane)
        for (unsigned row = 0; row < 8; ++row) planar.insert(planar.end(), {0x10, 0x11, 0x03, 0x03, 0x10, 0x13});
    // Interleaved RLE at 16 bpp, 2 x 64: one background run of every pixel.
    const Bytes interleaved = {0xF0, 128, 0};
    struct Case {
        const char* name;
        unsigned width, height, bpp;
        const Bytes& data;
        uint64_t work;
    } const cases[] = {
        {"planar", 8, 8, 32, planar, 208 + 64 * 4 + 8 * 96 + (1 + 3 * 8 * 6) * 12},
        {"interleaved", 2, 64, 16, interleaved, 208 + 128 + 64 * 12 + 3 * 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes update;
        Put16(update, 1);  // updateType: bitmap
        Put16(update, 1);
        // destination, size, depth, compressed without a header, length
        for (unsigned v : {0u, 0u, c.width - 1, c.height - 1, c.width, c.height, c.bpp, 0x0401u}) Put16(update, v);
        Put16(update, static_cast<unsigned>(c.data.size()));
        update.insert(update.end(), c.data.begin(), c.data.end());
        EXPECT_EQ(1, Update(1, update));
        EXPECT_EQ(0u, connecter.getErrorInfo());
        EXPECT_EQ(0u, connecter.getFailedUpdateCount());
        EXPECT_EQ(c.work, graphics->getDrawingBudget().getWork());
    }
}

}  // namespace
