// The graphics rows: drawing orders and text, bitmaps and codecs, RemoteFX, pointers and bulk
// decompression, each as fast-path PDUs into the I/O channel of an active 1920 x 1080 session.
#include <memory>
#include <vector>

#include "Codecs/CRdpImageDecompressor.h"
#include "Codecs/ClearCodec/CClearCodecDecoder.h"
#include "Codecs/RfxMessageBuilder.h"
#include "Codecs/RlgrTestEncoder.h"
#include "Graphics/CDrawingBudget.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "SweepOrders.h"
#include "SweepSession.h"
#include "tests/TestSupport/BulkEncoder.h"
#include "tests/TestSupport/ClearCodecEncoder.h"
#include "tests/TestSupport/HostileOrders.h"

namespace sweep {

namespace {

constexpr uint8_t kPalette = 2, kPointerPosition = 8, kColorPointer = 9, kCachedPointer = 10, kNewPointer = 11,
                  kLargePointer = 12;
constexpr double kDesktopPixels = double(kDesktopW) * kDesktopH;

// ---- orders ----

Bytes OpaqueRect(unsigned width = kDesktopW, unsigned height = kDesktopH) {
    Bytes f;
    Rect16(f, 0, 0, int(width), int(height));
    Put8(f, 0x12), Put8(f, 0x34), Put8(f, 0x56);
    return Primary(10, 1, 0x7F, f);
}

// nDeltaEntries and a coded delta list of `n` rectangles, each the whole desktop: the first sends
// its width and height, the others send nothing and keep them.
void FullDesktopDeltas(Bytes& f, unsigned n) {
    Put8(f, n);
    Bytes list((n + 1) / 2, 0xFF);
    list[0] = 0xCF;  // rectangle 0: left and top zero, width and height sent; rectangle 1: nothing
    auto coord15 = [&list](unsigned v) { list.push_back(uint8_t(0x80 | (v >> 8))), list.push_back(uint8_t(v)); };
    coord15(kDesktopW), coord15(kDesktopH);
    Put16(f, unsigned(list.size()));
    Append(f, list);
}

Bytes MultiOpaqueRect(unsigned rects) {
    Bytes f;
    Rect16(f, 0, 0, kDesktopW, kDesktopH);
    Put8(f, 0x12), Put8(f, 0x34), Put8(f, 0x56);
    FullDesktopDeltas(f, rects);
    return Primary(18, 2, 0x1FF, f);
}

Bytes ScrBlt() {
    Bytes f;
    Rect16(f, 0, 0, kDesktopW - 1, kDesktopH - 1);
    Put8(f, 0xCC);  // SRCCOPY
    Put16(f, 1), Put16(f, 1);
    return Primary(2, 1, 0x7F, f);
}

Bytes MultiScrBlt(unsigned rects) {
    Bytes f;
    Rect16(f, 0, 0, kDesktopW - 1, kDesktopH - 1);
    Put8(f, 0xCC);
    Put16(f, 1), Put16(f, 1);
    FullDesktopDeltas(f, rects);
    return Primary(17, 2, 0x1FF, f);
}

// A hatched brush with PATINVERT: every pixel read, patterned and written.
void Brush(Bytes& f) { Put8(f, 0), Put8(f, 0), Put8(f, 2), Put8(f, 5); }

Bytes PatBlt() {
    Bytes f;
    Rect16(f, 0, 0, kDesktopW, kDesktopH);
    Put8(f, 0x5A);
    Put8(f, 1), Put8(f, 2), Put8(f, 3), Put8(f, 4), Put8(f, 5), Put8(f, 6);
    Brush(f);
    return Primary(1, 2, 0x07FF, f);
}

Bytes MultiPatBlt(unsigned rects) {
    Bytes f;
    Rect16(f, 0, 0, kDesktopW, kDesktopH);
    Put8(f, 0x5A);
    Put8(f, 1), Put8(f, 2), Put8(f, 3), Put8(f, 4), Put8(f, 5), Put8(f, 6);
    Brush(f);
    FullDesktopDeltas(f, rects);
    return Primary(16, 2, 0x37FF, f);
}

Bytes DstBlt() {
    Bytes f;
    Rect16(f, 0, 0, kDesktopW, kDesktopH);
    Put8(f, 0x55);  // DSTINVERT
    return Primary(0, 1, 0x1F, f);
}

Bytes MultiDstBlt(unsigned rects) {
    Bytes f;
    Rect16(f, 0, 0, kDesktopW, kDesktopH);
    Put8(f, 0x55);
    FullDesktopDeltas(f, rects);
    return Primary(15, 1, 0x7F, f);
}

Bytes MemBlt() {
    Bytes f;
    Put8(f, 2), Put8(f, 0);  // cacheId 2, colour table 0
    Rect16(f, 100, 100, 64, 64);
    Put8(f, 0xCC);
    Put16(f, 0), Put16(f, 0);
    Put16(f, 0);  // cacheIndex
    return Primary(13, 2, 0x1FF, f);
}

// ---- rows ----

// Orders drawn by one update of `repeats` one-byte orders after a setup update with `first`
// (setup orders are sent before the count, once per run).
void RepeatRow(const std::string& name, const std::string& note, const Bytes& setup, unsigned setupCount,
               unsigned repeats, double pixelsPerRepeat, bool warm = true) {
    auto session = std::make_shared<Session>();
    const Bytes pdu = OrdersUpdate(repeats, Repeats(repeats));
    const Bytes first = OrdersUpdate(setupCount, setup);
    Row r;
    r.name = name;
    r.note = note;
    r.received = FastPathWire(pdu);
    r.second = pixelsPerRepeat * repeats;
    r.secondUnit = "px";
    r.warm = warm;
    auto setupOk = std::make_shared<bool>(false);
    r.prepare = [session, first, setupOk] { *setupOk = session->FastPath(first); };
    r.run = [session, pdu, setupOk] { return *setupOk && session->FastPath(pdu); };
    r.charged = [session] { return session->Charged(); };
    Count(r);
}

// One update whose drawing outgrows its budget: the engine stops it and ends the session with
// DrawingBudgetExceeded; the count is the work done up to the stop (a fresh session each run).
void BudgetRow(const std::string& name, const std::string& note, const Bytes& orders, unsigned count) {
    auto session = std::make_shared<std::unique_ptr<Session>>();
    const Bytes pdu = OrdersUpdate(count, orders);
    Row r;
    r.name = name;
    r.note = note;
    r.received = FastPathWire(pdu);
    r.second = double(RDP::CDrawingBudget::kDesktopMultiple) * kDesktopPixels +
               double(RDP::CDrawingBudget::kPerByte) * double(pdu.size());
    r.secondUnit = "budget";
    r.prepare = [session] { *session = std::make_unique<Session>(); };
    r.run = [session, pdu] { return !(*session)->FastPath(pdu) && (*session)->StoppedByBudget(); };
    r.charged = [session] { return (*session)->Charged(); };
    Count(r);
}

void OrderRows() {
    if (!Wanted("orders")) return;
    // Setup and repeats sent in one update would count the setup's bytes; the repeats alone are what
    // one more byte costs. A multi-rectangle order takes 31 desktop rectangles, the most one update's
    // budget lets a single repeat draw.
    RepeatRow("orders-opaquerect-repeat", "OpaqueRect of the desktop, then 16 one-byte repeats", OpaqueRect(), 1, 16,
              kDesktopPixels);
    // The least a fill draws: a call's and a rectangle's cost with one pixel.
    RepeatRow("orders-opaquerect-1px-repeat", "OpaqueRect of one pixel, then 4,096 one-byte repeats", OpaqueRect(1, 1),
              1, 4096, 1);
    RepeatRow("orders-multiopaquerect-repeat", "MultiOpaqueRect of 31 desktop rectangles, one repeat",
              MultiOpaqueRect(31), 1, 1, 31 * kDesktopPixels);
    RepeatRow("orders-scrblt-repeat", "ScrBlt of the desktop by one pixel, 8 repeats", ScrBlt(), 1, 8, kDesktopPixels);
    RepeatRow("orders-multiscrblt-repeat", "MultiScrBlt of 31 desktop rectangles, one repeat", MultiScrBlt(31), 1, 1,
              31 * kDesktopPixels);
    RepeatRow("orders-patblt-repeat", "hatched PATINVERT PatBlt of the desktop, 8 repeats", PatBlt(), 1, 8,
              kDesktopPixels);
    RepeatRow("orders-multipatblt-repeat", "MultiPatBlt of 31 desktop rectangles, one repeat", MultiPatBlt(31), 1, 1,
              31 * kDesktopPixels);
    RepeatRow("orders-dstblt-repeat", "DSTINVERT DstBlt of the desktop, 8 repeats", DstBlt(), 1, 8, kDesktopPixels);
    RepeatRow("orders-multidstblt-repeat", "MultiDstBlt of 31 desktop rectangles, one repeat", MultiDstBlt(31), 1, 1,
              31 * kDesktopPixels);
    {
        Bytes orders = OpaqueRect();
        Append(orders, Repeats(64));
        BudgetRow("orders-repeats-budget", "OpaqueRect of the desktop and 64 repeats in one update: stopped", orders, 65);
    }
    BudgetRow("orders-multiopaquerect-budget", "MultiOpaqueRect of 255 desktop rectangles: stopped",
              MultiOpaqueRect(255), 1);
    {
        Bytes setup = CacheBitmapRev2();
        Append(setup, MemBlt());
        RepeatRow("orders-memblt-repeat", "MemBlt of a cached 64x64 bitmap, 256 repeats", setup, 2, 256, 64 * 64);
    }
    {  // the Cache Bitmap itself: bytes in, pixels stored
        auto session = std::make_shared<Session>();
        const Bytes pdu = OrdersUpdate(1, CacheBitmapRev2());
        Row r;
        r.name = "orders-cachebitmap";
        r.note = "Cache Bitmap rev. 2, 64x64 at 32 bpp";
        r.received = FastPathWire(pdu);
        r.second = 64 * 64;
        r.secondUnit = "px";
        r.run = [session, pdu] { return session->active && session->FastPath(pdu); };
        r.charged = [session] { return session->Charged(); };
        Count(r);
    }
}

// One update of five one-byte repeats of a text order that uses a fragment of two glyphs taking
// turns 85 times (set up before the count on a fresh session): the mask's rows are most of its
// work. The engine draws it within the update's budget or stops it there.
void TextMaskRow(const std::string& name, const std::string& note, unsigned cx, unsigned cy, int8_t offset) {
    using namespace HostileOrders;
    const Bytes setup = OrdersUpdate(4, Join({Glyph(0, cx, cy, 0xAA), Glyph(1, cx, cy, 0x55),
                                              FragmentOf126(true, offset), FragmentUsed85Times()}));
    const Bytes pdu = OrdersUpdate(5, Repeats(5));
    auto session = std::make_shared<std::unique_ptr<Session>>();
    Row r;
    r.name = name;
    r.note = note;
    r.received = FastPathWire(pdu);
    r.prepare = [session, setup] {
        *session = std::make_unique<Session>();
        (*session)->FastPath(setup);
    };
    r.run = [session, pdu] {
        Session& s = **session;
        return s.active && (s.FastPath(pdu) || s.StoppedByBudget());
    };
    r.charged = [session] { return (*session)->Charged(); };
    Count(r);
}

void TextRows() {
    if (!Wanted("text")) return;
    using namespace HostileOrders;
    auto session = std::make_shared<Session>();
    const Bytes glyph = OrdersUpdate(1, AlternatingGlyph());
    const Bytes add = OrdersUpdate(1, FragmentOf126());
    const Bytes uses = OrdersUpdate(1, FragmentUsed85Times());
    const Bytes repeat = OrdersUpdate(1, Repeats(1));
    const double glyphRects = 64.0 * 128;  // one-pixel runs of one mask
    // Each row's update follows the one before on the same session (warm runs would replay them).
    auto row = [&session](const char* name, const char* note, const Bytes& pdu, double rects) {
        Row r;
        r.name = name;
        r.note = note;
        r.received = FastPathWire(pdu);
        r.second = rects;
        r.secondUnit = rects > 0 ? "rects" : "";
        r.warm = rects <= 0;
        r.run = [session, pdu] { return session->active && session->FastPath(pdu); };
        r.charged = [session] { return session->Charged(); };
        Count(r);
    };
    row("text-cacheglyph", "Cache Glyph of a 128x128 mask of alternating bits, glyph cache 9", glyph, 0);
    row("text-glyphindex-fragment", "GlyphIndex drawing the glyph 126 times at one place, kept as fragment 0", add,
        126 * glyphRects);
    row("text-glyphindex-uses", "GlyphIndex using fragment 0 85 times", uses, 85 * 126 * glyphRects);
    row("text-glyphindex-repeat", "that GlyphIndex again as a one-byte order", repeat, 85 * 126 * glyphRects);
    TextMaskRow("text-mask-narrow", "two 8x1080 glyphs in turn at one place, fragment used 85 times, 5 repeats", 8,
                1080, 0);
    TextMaskRow("text-mask-narrow-straddling", "the same with the second glyph 28 pixels right, across a word edge",
                8, 1080, 28);
    TextMaskRow("text-mask-wide", "two 256x64 glyphs in turn, the second 5 pixels right", 256, 64, 5);
}

// ---- bitmaps and codecs ----

void UpdateRow(const std::string& name, const std::string& note, const Bytes& pdu, double pixels, bool warm = true) {
    auto session = std::make_shared<Session>();
    Row r;
    r.name = name;
    r.note = note;
    r.received = FastPathWire(pdu);
    r.second = pixels;
    r.secondUnit = pixels > 0 ? "px" : "";
    r.warm = warm;
    r.run = [session, pdu] { return session->active && session->FastPath(pdu); };
    // The drawing budget counts drawing: rows of other work (a region, a palette) leave it out.
    if (pixels > 0) r.charged = [session] { return session->Charged(); };
    Count(r);
}

void BitmapRows() {
    if (!Wanted("bitmaps")) return;
    // The largest bitmap of each kind an update carries: an interleaved or planar bitmap's length
    // is 16 bits, a surface command's 32.
    UpdateRow("bitmap-interleaved", "interleaved RLE 1920x1080 at 16 bpp, background runs of 65,535",
              BitmapUpdate(kDesktopW, kDesktopH, 16, InterleavedRuns(kDesktopW, kDesktopH)), kDesktopPixels);
    UpdateRow("bitmap-planar", "planar RLE 1920x512, one flat colour, runs of 47",
              BitmapUpdate(kDesktopW, 512, 32, FlatPlanar(kDesktopW, 512)), kDesktopW * 512.0);
    {
        Bytes raw(size_t{128} * 120 * 4, 0x3C);
        UpdateRow("bitmap-raw", "raw 32-bit rows, 128x120 (the most a bitmap's 16-bit length holds)",
                  BitmapUpdate(128, 120, 32, raw, false), 128.0 * 120);
    }
    UpdateRow("surface-nscodec", "NSCodec 1920x1080, one flat colour, every plane one run",
              SurfaceBits(1, kDesktopW, kDesktopH, FlatNSCodec(kDesktopW, kDesktopH)), kDesktopPixels);
    {
        // ClearCodec has no caller on a session (no graphics-pipeline channel): its decoder alone,
        // one flat desktop in one residual run, then a glyph of 32 x 32 stored and hit again.
        auto facade = std::make_shared<RDP::CRdpImageDecompressor<RdpColorRGBA>>(
            RDP::CRdpImageDecompressor<RdpColorRGBA>::kNSCodec | RDP::CRdpImageDecompressor<RdpColorRGBA>::kClearCodec);
        auto encoder = std::make_shared<qeltest::ClearCodecEncoder>();
        const Bytes flat = encoder->Encode(qeltest::ClearImage(kDesktopW, kDesktopH, 0x336699), {}, -1, true);
        Row r;
        r.name = "clearcodec-residual";
        r.note = "ClearCodec 1920x1080 in one residual run, the decoder alone";
        r.received = double(flat.size());
        r.second = kDesktopPixels;
        r.secondUnit = "px";
        r.run = [facade, flat] {
            RdpReader src(flat.data(), flat.size());
            RdpBuffer out;
            return facade->GetClearCodecDecoder()->Decode(src, kDesktopW, kDesktopH, out) != 0;
        };
        Count(r);
        const Bytes glyph = encoder->Encode(qeltest::ClearImage(32, 32, 0x112233), {}, 5);
        Bytes hits;
        std::vector<size_t> ends;
        for (int i = 0; i < 64; ++i) {
            Append(hits, encoder->GlyphHit(5));
            ends.push_back(hits.size());
        }
        r = Row();
        r.name = "clearcodec-glyph-hit";
        r.note = "64 glyph hits of a 32x32 glyph, the decoder alone";
        r.received = double(hits.size());
        r.second = 64 * 1024.0;
        r.secondUnit = "px";
        r.prepare = [facade, glyph] {
            RdpReader src(glyph.data(), glyph.size());
            RdpBuffer out;
            facade->GetClearCodecDecoder()->Decode(src, 32, 32, out);
        };
        r.run = [facade, hits, ends] {
            size_t at = 0;
            for (size_t end : ends) {
                RdpReader src(hits.data() + at, end - at);
                RdpBuffer out;
                if (!facade->GetClearCodecDecoder()->Decode(src, 32, 32, out)) return false;
                at = end;
            }
            return true;
        };
        Count(r);
    }
    {
        Bytes raw(size_t{128} * 120 * 4, 0x7F);
        UpdateRow("surface-uncompressed", "uncompressed 32-bit pixels, 128x120", SurfaceBits(0, 128, 120, raw),
                  128.0 * 120);
    }
    {
        Bytes u;
        Put16(u, 2), Put16(u, 0), Put32(u, 256);
        for (int i = 0; i < 256; ++i) Put8(u, i), Put8(u, 255 - i), Put8(u, i / 2);
        UpdateRow("palette", "Palette update of 256 colours", FastPathUpdate(kPalette, u), 0);
    }
}

// ---- RemoteFX ----

void RfxRows() {
    if (!Wanted("rfx")) return;
    const unsigned tilesW = kDesktopW / 64, tilesH = kDesktopH / 64;
    const std::vector<std::vector<uint16_t>> desktop = {{0, 0, uint16_t(kDesktopW), uint16_t(kDesktopH)}};
    for (unsigned n : {64u, 510u}) {
        // n tiles of zero coefficients (the fewest bytes a tile takes), at distinct places under one
        // region of the desktop.
        std::vector<rfxtest::RfxMessageBuilder::Tile> tiles;
        for (unsigned i = 0; i < n; ++i) tiles.push_back(ZeroTile(uint16_t(i % tilesW), uint16_t(i / tilesW % tilesH)));
        rfxtest::RfxMessageBuilder m;
        m.bytes = RfxHeader();
        m.FrameBegin(1, 1).Region(desktop).TileSet({kQuant}, tiles).FrameEnd();
        auto session = std::make_shared<Session>();
        const Bytes pdu = SurfaceBits(2, kDesktopW, kDesktopH, m.bytes);
        Row r;
        r.name = "rfx-tiles@" + std::to_string(n);
        r.note = "tiles of zero coefficients under a desktop region";
        r.received = FastPathWire(pdu);
        r.second = n;
        r.secondUnit = "tiles";
        r.run = [session, pdu] { return session->active && session->FastPath(pdu); };
        r.charged = [session] { return session->Charged(); };
        Count(r);
    }
    for (unsigned n : {1024u, 16384u}) {
        // n one-pixel rectangles on a diagonal staircase (each its own band), one tile.
        std::vector<std::vector<uint16_t>> rects;
        for (unsigned i = 0; i < n; ++i) rects.push_back({uint16_t(i % kDesktopW), uint16_t(i % kDesktopH), 1, 1});
        rfxtest::RfxMessageBuilder m;
        m.bytes = RfxHeader();
        m.FrameBegin(1, 1).Region(rects).TileSet({kQuant}, {ZeroTile(0, 0)}).FrameEnd();
        UpdateRow("rfx-region@" + std::to_string(n), "one-pixel rectangles on a staircase, one tile",
                  SurfaceBits(2, kDesktopW, kDesktopH, m.bytes), 0);
    }
    {
        // 255 quantisation tables, each tile on another one.
        std::vector<std::vector<uint8_t>> quants(255, kQuant);
        std::vector<rfxtest::RfxMessageBuilder::Tile> tiles;
        for (unsigned i = 0; i < 510; ++i)
            tiles.push_back(ZeroTile(uint16_t(i % tilesW), uint16_t(i / tilesW % tilesH), uint8_t(i % 255)));
        rfxtest::RfxMessageBuilder m;
        m.bytes = RfxHeader();
        m.FrameBegin(1, 1).Region(desktop).TileSet(quants, tiles).FrameEnd();
        UpdateRow("rfx-quant", "255 quantisation tables, 510 tiles on them",
                  SurfaceBits(2, kDesktopW, kDesktopH, m.bytes), 510 * 4096.0);
    }
}

// ---- pointers ----

Bytes PointerShape(unsigned index, unsigned side, unsigned bpp, bool large) {
    Bytes u;
    if (bpp != 24 || large) Put16(u, bpp);
    Put16(u, index);
    Put16(u, side / 2), Put16(u, side / 2);
    Put16(u, side), Put16(u, side);
    const unsigned andStride = (side + 15) / 16 * 2;
    const unsigned xorStride = (side * bpp + 15) / 16 * 2;
    const unsigned andLength = andStride * side, xorLength = xorStride * side;
    if (large) {
        Put32(u, andLength), Put32(u, xorLength);
    } else {
        Put16(u, andLength), Put16(u, xorLength);
    }
    for (unsigned i = 0; i < xorLength; ++i) Put8(u, uint8_t(i * 13));
    for (unsigned i = 0; i < andLength; ++i) Put8(u, 0xAA);
    if (!large) Put8(u, 0);  // pad
    return u;
}

void PointerRows() {
    if (!Wanted("pointers")) return;
    UpdateRow("pointer-new-1bpp", "New Pointer 96x96 at 1 bpp", FastPathUpdate(kNewPointer, PointerShape(0, 96, 1, false)),
              96 * 96);
    UpdateRow("pointer-new-32bpp", "New Pointer 96x96 at 32 bpp",
              FastPathUpdate(kNewPointer, PointerShape(1, 96, 32, false)), 96 * 96);
    UpdateRow("pointer-color-24bpp", "Color Pointer 96x96", FastPathUpdate(kColorPointer, PointerShape(2, 96, 24, false)),
              96 * 96);
    UpdateRow("pointer-large-32bpp", "Large Pointer 96x96 at 32 bpp",
              FastPathUpdate(kLargePointer, PointerShape(3, 96, 32, true)), 96 * 96);
    {
        // 64 cached-pointer updates of a 96 x 96 shape, five bytes each.
        auto session = std::make_shared<Session>();
        const Bytes shape = FastPathUpdate(kNewPointer, PointerShape(4, 96, 32, false));
        Bytes pdu;
        for (int i = 0; i < 64; ++i) {
            Bytes index;
            Put16(index, 4);
            Append(pdu, FastPathUpdate(kCachedPointer, index));
        }
        Row r;
        r.name = "pointer-cached";
        r.note = "64 Cached Pointer updates of a 96x96 shape";
        r.received = FastPathWire(pdu);
        r.prepare = [session, shape] { session->FastPath(shape); };
        r.run = [session, pdu] { return session->active && session->FastPath(pdu); };
        Count(r);
    }
    {
        Bytes pdu;
        for (int i = 0; i < 64; ++i) {
            Bytes at;
            Put16(at, unsigned(i)), Put16(at, unsigned(2 * i));
            Append(pdu, FastPathUpdate(kPointerPosition, at));
        }
        UpdateRow("pointer-position", "64 Pointer Position updates", pdu, 0);
    }
}

// ---- bulk ----

constexpr uint8_t kCompressed = 0x20, kAtFront = 0x40, kFlushed = 0x80;

// The largest output a few bits give: one literal, then copies of the byte before.
Bytes MppcExpansion(bool window64K, uint32_t output) {
    qeltest::MppcWriter w(window64K);
    w.literal(0);
    uint32_t made = 1;
    const uint32_t longest = window64K ? 65535 : 8191;
    while (made < output) {
        const uint32_t n = std::min(longest, output - made);
        if (n < 3) {
            for (uint32_t i = 0; i < n; ++i) w.literal(0);
        } else {
            w.copy(1, n);
        }
        made += n;
    }
    return w.finish();
}

Bytes Rdp60Expansion(uint32_t output) {
    qeltest::Rdp60Writer w;
    w.literal(0);
    uint32_t made = 1;
    while (made < output) {
        const uint32_t n = std::min<uint32_t>(16385, output - made);
        w.copy(1, n);
        made += n;
    }
    return w.end().finish();
}

void BulkDecompressorRow(const std::string& name, uint8_t flags, const Bytes& payload, uint32_t output) {
    auto d = std::make_shared<RDP::CRdpBulkDataDecompressor>();
    Row r;
    r.name = name;
    r.note = "one literal, then the longest copies of it";
    r.received = double(payload.size());
    r.second = output;
    r.secondUnit = "out-bytes";
    r.prepare = [d] { d->Flush(); };
    r.run = [d, flags, payload] {
        return d->Decompress(flags, RdpReader(payload.data(), payload.size())) ==
               RDP::CRdpBulkDataDecompressor::Result::Decompressed;
    };
    r.check = [d, output] { return d->getOutputSize() == output; };
    Count(r);
}

void BulkRows() {
    if (!Wanted("bulk")) return;
    BulkDecompressorRow("bulk-mppc8k-expand", kCompressed | kFlushed | 0, MppcExpansion(false, 8192), 8192);
    BulkDecompressorRow("bulk-mppc64k-expand", kCompressed | kFlushed | 1, MppcExpansion(true, 65535), 65535);
    BulkDecompressorRow("bulk-rdp60-expand", kCompressed | kFlushed | 2, Rdp60Expansion(65535), 65535);
    // Fragments reassembled in the ring and handed to the dispatcher: an Orders update that holds no
    // order, padded to its size.
    for (size_t size : {size_t{64} << 10, size_t{4} << 20}) {
        Bytes body(size, 0);
        const Bytes pdu = FastPathUpdate(kOrders, body);
        UpdateRow("fastpath-reassembly@" + std::to_string(size >> 10) + "KiB", "an update in fragments of 16,383 bytes",
                  pdu, 0);
    }
    // What the decompressed bytes then cause: an Orders update of one-byte repeats, compressed.
    for (unsigned repeats : {256u, 60000u}) {
        const bool small = repeats > 256;
        Bytes setup = OrdersUpdate(1, small ? OpaqueRect(1, 1) : OpaqueRect());
        Bytes plain;
        Put16(plain, repeats);
        Append(plain, Repeats(repeats));
        const std::vector<qeltest::BulkPacket> packets = qeltest::CompressBulk(plain, qeltest::BulkFormat::Mppc64K, 65535);
        if (packets.size() != 1) continue;
        const Bytes pdu = FastPathUpdate(kOrders, packets[0].payload, packets[0].flags | kFlushed);
        // A fresh session each run: the desktop's repeats stop at the update's budget and end it.
        auto session = std::make_shared<std::unique_ptr<Session>>();
        Row r;
        r.name = std::string("bulk-orders-") + (small ? "1px-repeat" : "opaquerect-repeat");
        r.note = std::to_string(repeats) + (small ? " repeats of a one-pixel OpaqueRect" : " repeats of a desktop OpaqueRect, stopped") +
                 ", MPPC-64K";
        r.received = FastPathWire(pdu);
        r.second = double(plain.size());
        r.secondUnit = "out-bytes";
        r.warm = small;
        r.prepare = [session, setup] {
            *session = std::make_unique<Session>();
            (*session)->FastPath(setup);
        };
        r.charged = [session] { return (*session)->Charged(); };
        r.run = [session, pdu, small] {
            Session& s = **session;
            const bool drawn = s.active && s.FastPath(pdu);
            return small ? drawn : !drawn && s.StoppedByBudget();
        };
        Count(r);
    }
}

}  // namespace

void GraphicsRows() {
    OrderRows();
    TextRows();
    BitmapRows();
    RfxRows();
    PointerRows();
    BulkRows();
}

}  // namespace sweep
