// The shape search (group "shapes"): every path that charges the drawing budget, drawn at every width
// and every height from 1 to 64 and the desktop's (what the path allows short of that), with every
// raster operation the renderer draws, and every brush kind where a pattern is drawn. Each
// combination is a row "shape/<path>/<operation>/<width>x<height>" of one update that draws it over
// and over (one-byte repeats of the order, or as many bitmaps, tiles or cache orders), a few thousand
// units of the budget's worth; scripts/cpusweep.sh prints each path's worst instructions per unit.
// A unit should cost about what a pixel of a desktop fill does everywhere, whatever the shape. The
// surface is the same at every colour depth of the desktop (order colours are converted once an
// order), so the orders are searched at one.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/CDrawingBudget.h"
#include "RDPHelpers/Rop3.h"
#include "SweepOrders.h"
#include "SweepSession.h"

namespace sweep {

namespace {


// What one combination's update should charge: enough that its fixed costs are a small share of the
// count, few enough that the whole search takes a few minutes of CI under qemu.
constexpr double kTargetUnits = 1 << 14;
constexpr unsigned kMostItems = 1024;
// The sides searched one by one; beyond them only the desktop's.
constexpr unsigned kSmallSides = 64;

struct Shape {
    unsigned w, h;
    bool off;  // placed right of the desktop: drawn nowhere
};

// 1 to kSmallSides, then `largest` when it is larger.
std::vector<unsigned> Sides(unsigned largest) {
    std::vector<unsigned> sides;
    for (unsigned v = 1; v <= std::min(kSmallSides, largest); ++v) sides.push_back(v);
    if (largest > kSmallSides) sides.push_back(largest);
    return sides;
}

std::vector<Shape> Shapes(unsigned widest, unsigned tallest) {
    std::vector<Shape> shapes;
    for (unsigned w : Sides(widest))
        for (unsigned h : Sides(tallest)) shapes.push_back({w, h, false});
    shapes.push_back({33, 33, true});
    return shapes;
}

std::string ShapeName(const Shape& s) {
    return (s.off ? "off" : "") + std::to_string(s.w) + "x" + std::to_string(s.h);
}

// The raster operations of the search: every one the renderer draws (pattern, source, both,
// destination only; BLACKNESS, WHITENESS and PATCOPY have fill paths, SRCCOPY a copy) and one it
// does not, which is charged and draws nothing.
std::vector<unsigned> AllRops() {
    std::vector<unsigned> rops(std::begin(RDPHelpers::Rop3::kSupported), std::end(RDPHelpers::Rop3::kSupported));
    rops.push_back(0x01);
    return rops;
}

// Those of an order without a source: every one drawn without it, and of the others (which draw
// nothing there, as an unsupported one) SRCCOPY.
std::vector<unsigned> SourcelessRops() {
    std::vector<unsigned> rops;
    for (unsigned rop : AllRops())
        if (!RDPHelpers::Rop3::UsesSource(rop) || rop == RDPHelpers::Rop3::kSrcCopy || rop == 0x01) rops.push_back(rop);
    return rops;
}

std::string Hex(unsigned v) {
    const char* digits = "0123456789abcdef";
    return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// Where a shape's top-left corner goes: odd places so that no brush or word lines up, the corner for
// a side as long as the desktop's.
unsigned Left(const Shape& s) { return s.off ? kDesktopW + 100 : s.w >= kDesktopW ? 0 : 5; }
unsigned Top(const Shape& s) { return s.h >= kDesktopH ? 0 : 7; }

// One combination: `setup` (run once before the count, outside it) leaves the state the items need;
// `items(n)` is one update of n items.
void Combination(Session& session, const std::string& name, const Bytes& setup,
                 const std::function<Bytes(unsigned)>& items) {
    if (LeavesNext()) {
        Count(Row{});
        return;
    }
    CountItems(session, name, setup, items, kTargetUnits, kMostItems);
}

// A primary order searched over the shapes: `order(rop, shape)` is the order in full, drawn once by
// the setup, then repeated by one-byte orders. `before` goes once into each session, in an update of
// its own.
void OrderPath(const std::string& path, const std::vector<unsigned>& rops, unsigned widest, unsigned tallest,
               const std::function<Bytes(unsigned, const Shape&)>& order, const Bytes& before = {},
               unsigned beforeCount = 0) {
    std::unique_ptr<Session> session;
    for (unsigned rop : rops) {
        for (const Shape& shape : Shapes(widest, tallest)) {
            if (LeavesNext()) {
                Count(Row{});
                continue;
            }
            const std::string name =
                "shape/" + path + "/" + (rops.size() > 1 ? Hex(rop) : "-") + "/" + ShapeName(shape);
            if (!session) {
                session = std::make_unique<Session>();
                if (beforeCount) session->FastPath(OrdersUpdate(beforeCount, before));
            }
            Combination(*session, name, OrdersUpdate(1, order(rop, shape)),
                        [](unsigned n) { return OrdersUpdate(n, Repeats(n)); });
            // A combination the engine refused ends its session: the next starts on a fresh one.
            if (!session->fine()) session.reset();
        }
    }
}

// Rectangles of a multi-rectangle order: as many of the shape as keep its pixels near a desktop's.
unsigned MultiCount(const Shape& s) {
    const uint64_t pixels = uint64_t{s.w} * s.h;
    return unsigned(std::min<uint64_t>(45, std::max<uint64_t>(1, uint64_t{kDesktopW} * kDesktopH / pixels)));
}

void Colour(Bytes& f, uint8_t v) { Put8(f, v), Put8(f, uint8_t(v + 1)), Put8(f, uint8_t(v + 2)); }

// BrushOrgX, BrushOrgY, BrushStyle, BrushHatch and the seven more rows of a custom brush.
enum class BrushKind { kSolid, kHatched, kCustom };
void BrushFields(Bytes& f, BrushKind kind) {
    Put8(f, 3), Put8(f, 5);
    Put8(f, kind == BrushKind::kSolid ? 0 : kind == BrushKind::kHatched ? 2 : 3);
    Put8(f, kind == BrushKind::kHatched ? 5 : 0x81);
    for (int i = 0; i < 7; ++i) Put8(f, uint8_t(0x5A ^ (i * 0x11)));
}

const char* BrushName(BrushKind kind) {
    return kind == BrushKind::kSolid ? "solid" : kind == BrushKind::kHatched ? "hatched" : "custom";
}

Bytes FillOrder(const Shape& s) {
    Bytes f;
    Rect16(f, int(Left(s)), int(Top(s)), int(s.w), int(s.h));
    Colour(f, 0x12);
    return Primary(10, 1, 0x7F, f);
}

// The desktop fill every path is held against, its row as the orders' search names it: a part run
// without the orders measures it in its own run, or it would have nothing to be held against.
void FillReference() {
    if (LeavesNext()) {
        Count(Row{});
        return;
    }
    Session session;
    const Shape desktop{kDesktopW, kDesktopH, false};
    Combination(session, "shape/opaquerect/-/" + ShapeName(desktop), OrdersUpdate(1, FillOrder(desktop)),
                [](unsigned n) { return OrdersUpdate(n, Repeats(n)); });
}

void OrderShapes() {
    const std::vector<unsigned> all = AllRops();
    const std::vector<unsigned> sourceless = SourcelessRops();
    // A screen-to-screen copy draws SRCCOPY only; any other is charged and draws nothing.
    const std::vector<unsigned> copies = {RDPHelpers::Rop3::kSrcCopy, RDPHelpers::Rop3::kDstInvert};
    OrderPath("opaquerect", {0}, kDesktopW, kDesktopH, [](unsigned, const Shape& s) { return FillOrder(s); });
    OrderPath("multiopaquerect", {0}, kDesktopW, kDesktopH, [](unsigned, const Shape& s) {
        Bytes f;
        Rect16(f, 0, 0, kDesktopW, kDesktopH);
        Colour(f, 0x12);
        SameDeltas(f, MultiCount(s), Left(s), Top(s), s.w, s.h);
        return Primary(18, 2, 0x1FF, f);
    });
    for (BrushKind kind : {BrushKind::kSolid, BrushKind::kHatched, BrushKind::kCustom}) {
        OrderPath(std::string("patblt-") + BrushName(kind), sourceless, kDesktopW, kDesktopH,
                  [kind](unsigned rop, const Shape& s) {
                      Bytes f;
                      Rect16(f, int(Left(s)), int(Top(s)), int(s.w), int(s.h));
                      Put8(f, rop);
                      Colour(f, 0x20), Colour(f, 0x40);
                      BrushFields(f, kind);
                      return Primary(1, 2, 0xFFF, f);
                  });
        OrderPath(std::string("multipatblt-") + BrushName(kind), sourceless, kDesktopW, kDesktopH,
                  [kind](unsigned rop, const Shape& s) {
                      Bytes f;
                      Rect16(f, 0, 0, kDesktopW, kDesktopH);
                      Put8(f, rop);
                      Colour(f, 0x20), Colour(f, 0x40);
                      BrushFields(f, kind);
                      SameDeltas(f, MultiCount(s), Left(s), Top(s), s.w, s.h);
                      return Primary(16, 2, 0x3FFF, f);
                  });
    }
    OrderPath("dstblt", sourceless, kDesktopW, kDesktopH, [](unsigned rop, const Shape& s) {
        Bytes f;
        Rect16(f, int(Left(s)), int(Top(s)), int(s.w), int(s.h));
        Put8(f, rop);
        return Primary(0, 1, 0x1F, f);
    });
    OrderPath("multidstblt", sourceless, kDesktopW, kDesktopH, [](unsigned rop, const Shape& s) {
        Bytes f;
        Rect16(f, 0, 0, kDesktopW, kDesktopH);
        Put8(f, rop);
        SameDeltas(f, MultiCount(s), Left(s), Top(s), s.w, s.h);
        return Primary(15, 1, 0x7F, f);
    });
    // Copies from one pixel right of and below the destination: rows and pixels overlap.
    OrderPath("scrblt", copies, kDesktopW, kDesktopH, [](unsigned rop, const Shape& s) {
        Bytes f;
        Rect16(f, int(Left(s)), int(Top(s)), int(s.w), int(s.h));
        Put8(f, rop);
        Put16(f, Left(s) + 1), Put16(f, Top(s) + 1);
        return Primary(2, 1, 0x7F, f);
    });
    OrderPath("multiscrblt", copies, kDesktopW, kDesktopH, [](unsigned rop, const Shape& s) {
        Bytes f;
        Rect16(f, 0, 0, kDesktopW, kDesktopH);
        Put8(f, rop);
        Put16(f, 1), Put16(f, 1);
        SameDeltas(f, MultiCount(s), Left(s), Top(s), s.w, s.h);
        return Primary(17, 2, 0x1FF, f);
    });
    // From a cached 64 x 64 bitmap: a larger destination is cut to it.
    const Bytes cached = CacheBitmapRev2();
    OrderPath(
        "memblt", all, kDesktopW, kDesktopH,
        [](unsigned rop, const Shape& s) {
            Bytes f;
            Put8(f, 2), Put8(f, 0);  // cacheId 2, colour table 0
            Rect16(f, int(Left(s)), int(Top(s)), int(s.w), int(s.h));
            Put8(f, rop);
            Put16(f, 0), Put16(f, 0);
            Put16(f, 0);  // cacheIndex
            return Primary(13, 2, 0x1FF, f);
        },
        cached, 1);
}

// Cache Glyph (revision 1): glyph `index` of cache 9, cx x cy, every mask byte `bits`; the mask is
// padded to a whole number of four bytes, as the order carries it.
Bytes Glyph(unsigned index, unsigned cx, unsigned cy, uint8_t bits) {
    const size_t mask = size_t{(cx + 7) / 8} * cy;
    Bytes body = {9, 1};  // cacheId, cGlyphs
    for (unsigned v : {index, 0u, 0u, cx, cy}) Put16(body, v);  // cacheIndex, x, y, cx, cy
    body.insert(body.end(), mask, bits);
    body.insert(body.end(), (4 - mask % 4) % 4, 0);
    Bytes order = {0x03};
    Put16(order, unsigned(body.size() - 7));  // orderLength
    Put16(order, 0);                          // extraFlags
    Put8(order, 3);                           // TS_CACHE_GLYPH
    Append(order, body);
    return order;
}

// GlyphIndex of cache 9 at (5, 7): fields cacheId, flAccel, ulCharInc, BackColor, x, y, the bytes.
Bytes GlyphIndex(uint8_t charInc, const Bytes& data) {
    Bytes f = {9, 0, charInc, 0x10, 0x20, 0x30};
    Put16(f, 5), Put16(f, 7);
    Put8(f, unsigned(data.size()));
    Append(f, data);
    return Primary(27, 3, 0x380017, f);
}

void TextShapes() {
    // Glyphs as large as a glyph cell holds (2,048 bytes of mask): the desktop's height only for the
    // narrow ones, its width only for a few rows.
    const unsigned kCellBytes = 2048;
    for (const char* how : {"spread", "stacked"}) {
        auto session = std::make_unique<Session>();
        Shape last{0, 0, false};
        for (Shape s : Shapes(kDesktopW, kDesktopH)) {
            const unsigned tallest = kCellBytes / ((s.w + 7) / 8);
            s.h = std::min(s.h, tallest);
            // A shape cut to the cell's height is searched once.
            if (s.off || (s.w == last.w && s.h == last.h)) continue;
            last = s;
            Bytes data;
            // Spread: up to 254 glyphs, each one advance right of the last. Stacked: up to 127 with a
            // pen delta of 0, the two glyphs taking turns at one place. Large glyphs come fewer to an
            // order, about what a combination's update charges (the order's own cost is shared by
            // many small ones).
            const bool spread = how[1] == 'p';
            const unsigned fit = unsigned(kTargetUnits) / (s.w * s.h + 48);
            const unsigned glyphs = std::max(2u, std::min(spread ? 254u : 127u, fit));
            for (unsigned i = 0; i < glyphs; ++i) {
                Put8(data, i % 2);
                if (!spread) Put8(data, 0);
            }
            Bytes setup = OrdersUpdate(2, HostileOrders::Join({Glyph(0, s.w, s.h, 0xAA), Glyph(1, s.w, s.h, 0x55)}));
            Append(setup, OrdersUpdate(1, GlyphIndex(spread ? uint8_t(std::min(s.w, 255u)) : 0, data)));
            Combination(*session, std::string("shape/text-") + how + "/-/" + ShapeName(s), setup,
                        [](unsigned n) { return OrdersUpdate(n, Repeats(n)); });
            if (!session->fine()) session = std::make_unique<Session>();
        }
    }
    {
        // 127 uses of a fragment the server never added.
        auto session = std::make_unique<Session>();
        Bytes data;
        for (int i = 0; i < 127; ++i) Put8(data, 0xFE), Put8(data, 7);
        Bytes setup = OrdersUpdate(1, Glyph(0, 8, 8, 0xAA));
        Append(setup, OrdersUpdate(1, GlyphIndex(8, data)));
        Combination(*session, "shape/text-fragment-missing/-/0x0", setup,
                    [](unsigned n) { return OrdersUpdate(n, Repeats(n)); });
    }
}

// Rows of w pixels of `bytesPerPixel` that fit in `most` bytes, at most h.
unsigned RowsWithin(unsigned w, unsigned h, double bytesPerPixel, double most) {
    return unsigned(std::max(1.0, std::min<double>(h, most / (w * bytesPerPixel))));
}

void BitmapShapes() {
    // Each codec's data for one bitmap of w x h, made once a shape, and an update of n of them.
    struct Codec {
        const char* name;
        double bytesPerPixel;  // what a bitmap's data may hold: its 16-bit length, or a share of an update
        std::function<Bytes(unsigned, unsigned)> data;
        std::function<Bytes(unsigned, unsigned, const Bytes&, unsigned)> items;
    };
    const auto bitmaps = [](unsigned bpp, bool compressed) {
        return [bpp, compressed](unsigned w, unsigned h, const Bytes& d, unsigned n) {
            return BitmapUpdate(w, h, bpp, d, compressed, n);
        };
    };
    const auto surfaceBits = [](uint8_t codecId) {
        return [codecId](unsigned w, unsigned h, const Bytes& d, unsigned n) { return SurfaceBits(codecId, w, h, d, n); };
    };
    const Codec codecs[] = {
        {"bitmap-interleaved16", 0, InterleavedRuns, bitmaps(16, true)},
        {"bitmap-planar32", 0.1, FlatPlanar, bitmaps(32, true)},
        {"bitmap-raw32", 4, [](unsigned w, unsigned h) { return Bytes(size_t{w} * h * 4, 0x3C); }, bitmaps(32, false)},
        {"surface-nscodec", 1.1, FlatNSCodec, surfaceBits(1)},
        {"surface-uncompressed", 4, [](unsigned w, unsigned h) { return Bytes(size_t{w} * h * 4, 0x7F); },
         surfaceBits(0)},
    };
    for (const Codec& c : codecs) {
        auto session = std::make_unique<Session>();
        const double most = c.name[0] == 'b' ? 65535 : 2 << 20;
        Shape last{0, 0, false};
        for (Shape s : Shapes(kDesktopW, kDesktopH)) {
            if (c.bytesPerPixel > 0) s.h = RowsWithin(s.w, s.h, c.bytesPerPixel, most);
            // A shape cut to what the data may hold is searched once.
            if (s.off || (s.w == last.w && s.h == last.h)) continue;
            last = s;
            if (LeavesNext()) {
                Count(Row{});
                continue;
            }
            const auto items = c.items;
            const unsigned w = s.w, h = s.h;
            const Bytes data = c.data(w, h);
            Combination(*session, std::string("shape/") + c.name + "/-/" + ShapeName(s), {},
                        [items, w, h, data](unsigned n) { return items(w, h, data, n); });
            if (!session->fine()) session = std::make_unique<Session>();
        }
    }
    {
        // Cache Bitmap orders of uncompressed bitmaps, as large as a cell of cache 2 takes.
        auto session = std::make_unique<Session>();
        for (unsigned w : Sides(64)) {
            for (unsigned h : Sides(64)) {
                Combination(*session, "shape/cachebitmap-raw32/-/" + std::to_string(w) + "x" + std::to_string(h), {},
                            [w, h](unsigned n) {
                                Bytes orders;
                                for (unsigned i = 0; i < n; ++i) Append(orders, CacheBitmapRev2(w, h, i % 64));
                                return OrdersUpdate(n, orders);
                            });
                if (!session->fine()) session = std::make_unique<Session>();
            }
        }
    }
}

// A tile of zeros at (0, 0) under a checkerboard of w x h rectangles over it: row j of rectangles
// starts w right on odd rows, so no two touch. Each rectangle is a drawing call of its own.
void RfxShapes() {
    auto session = std::make_unique<Session>();
    for (unsigned w : Sides(64)) {
        for (unsigned h : Sides(64)) {
            if (LeavesNext()) {
                Count(Row{});
                continue;
            }
            std::vector<std::vector<uint16_t>> rects;
            for (unsigned j = 0; j * h < 64; ++j)
                for (unsigned x = (j % 2) * w; x < 64; x += 2 * w)
                    rects.push_back({uint16_t(x), uint16_t(j * h), uint16_t(w), uint16_t(h)});
            rfxtest::RfxMessageBuilder m;
            m.bytes = RfxHeader();
            m.FrameBegin(1, 1).Region(rects).TileSet({kQuant}, {ZeroTile(0, 0)}).FrameEnd();
            const Bytes message = m.bytes;
            Combination(*session, "shape/rfx-tile-region/-/" + std::to_string(w) + "x" + std::to_string(h), {},
                        [message](unsigned n) { return SurfaceBits(2, kDesktopW, kDesktopH, message, n); });
            if (!session->fine()) session = std::make_unique<Session>();
        }
    }
}

// The contents of a tile that defeat the decoder's shortcuts, each a path of its own: what a row
// charges is what its update may spend, its charge or, where they pay more, its bytes' share of the
// limit (CDrawingBudget::kPerByte a byte).
struct RfxContent {
    std::string name;
    std::vector<short> plane;  // the coefficients of each of Y, Cb and Cr, in wire order
    std::vector<uint8_t> raw;  // else the coded bytes of each component as they are
    bool undrawn = false;      // the tiles lie outside the region: decoded, never drawn
};

// Where each sub-band of a plane starts and its side, as sent: HL1 LH1 HH1, HL2 LH2 HH2, HL3 LH3 HH3 LL3.
struct RfxBand {
    const char* name;
    unsigned offset, side;
};
const RfxBand kRfxBands[] = {{"hl1", 0, 32},    {"lh1", 1024, 32}, {"hh1", 2048, 32}, {"hl2", 3072, 16},
                             {"lh2", 3328, 16}, {"hh2", 3584, 16}, {"hl3", 3840, 8},  {"lh3", 3904, 8},
                             {"hh3", 3968, 8},  {"ll3", 4032, 8}};

// One value in every row of the band, on a diagonal, signs taking turns (LL3 is sent as differences:
// every row of it then holds values too).
void OnePerRow(std::vector<short>& plane, const RfxBand& b, short value) {
    for (unsigned y = 0; y < b.side; ++y)
        plane[b.offset + y * b.side + (y * 5) % b.side] = short(y % 2 ? -value : value);
}

std::vector<RfxContent> RfxContents() {
    std::vector<RfxContent> contents;
    const std::vector<short> zero(4096, 0);
    contents.push_back({"zero", zero});
    {
        RfxContent flat{"flat", zero};
        flat.plane[4032] = 100;
        contents.push_back(flat);
    }
    RfxContent all{"rows-all", zero}, big{"rows-all-big", zero};
    for (const RfxBand& b : kRfxBands) {
        RfxContent c{std::string("rows-") + b.name, zero};
        OnePerRow(c.plane, b, 1);
        OnePerRow(all.plane, b, 1);
        OnePerRow(big.plane, b, 1000);
        contents.push_back(c);
    }
    contents.push_back(all);
    contents.push_back(big);
    contents.push_back({"every-1", std::vector<short>(4096, 1)});
    contents.push_back({"every-minus1", std::vector<short>(4096, -1)});
    {
        // -1 and 0 taking turns: the fewest bits a code of a dense plane takes.
        RfxContent c{"alternate-minus1", zero};
        for (unsigned i = 0; i < 4096; i += 2) c.plane[i] = -1;
        contents.push_back(c);
    }
    {
        // Extremes that saturate the 16-bit arithmetic and the colour clamp, signs taking turns.
        RfxContent c{"every-extreme", zero};
        for (unsigned i = 0; i < 4096; ++i) c.plane[i] = short(i % 2 ? -32768 : 32767);
        contents.push_back(c);
    }
    // Tiles decoded and never drawn: what their drawing is charged is not spent either.
    const std::vector<RfxContent> drawn = contents;
    for (const RfxContent& d : drawn) {
        if (d.name != "zero" && d.name != "rows-all" && d.name != "every-minus1") continue;
        RfxContent c = d;
        c.name += "-undrawn";
        c.undrawn = true;
        contents.push_back(c);
    }
    // Coded bytes that are not an encoder's: all run escapes (0 bits), all ones (a code that runs to
    // the end of the data), bits taking turns.
    for (uint8_t b : {0x00, 0xFF, 0x55, 0xAA}) {
        RfxContent c{"bytes-" + Hex(b), {}};
        c.raw.assign(64, b);
        contents.push_back(c);
    }
    return contents;
}

// Updates of kRfxContentTiles tiles of each content, in each entropy code, at each quantisation value
// from 6 (all below shift as 6) to 15 for every sub-band of the three components.
constexpr unsigned kRfxContentTiles = 8;

void RfxContentShapes() {
    auto session = std::make_unique<Session>();
    const std::vector<std::vector<uint16_t>> desktop = {{0, 0, uint16_t(kDesktopW), uint16_t(kDesktopH)}};
    const std::vector<std::vector<uint16_t>> corner = {{uint16_t(kDesktopW - 1), uint16_t(kDesktopH - 1), 1, 1}};
    for (const RfxContent& c : RfxContents()) {
        for (bool rlgr3 : {false, true}) {
            const std::vector<uint8_t> coded =
                c.raw.empty() ? rfxtest::RlgrEncode(c.plane.data(), 4096, rlgr3) : c.raw;
            for (unsigned q = 6; q <= 15; ++q) {
                if (LeavesNext()) {
                    Count(Row{});
                    continue;
                }
                const uint8_t qq = uint8_t(q | (q << 4));
                std::vector<rfxtest::RfxMessageBuilder::Tile> tiles;
                for (unsigned i = 0; i < kRfxContentTiles; ++i) {
                    rfxtest::RfxMessageBuilder::Tile t;
                    t.x = uint16_t(i % (kDesktopW / 64)), t.y = uint16_t(i / (kDesktopW / 64));
                    t.yData = t.cbData = t.crData = coded;
                    tiles.push_back(t);
                }
                rfxtest::RfxMessageBuilder m;
                m.bytes = RfxHeader();
                m.FrameBegin(1, 1).Region(c.undrawn ? corner : desktop).TileSet({{qq, qq, qq, qq, qq}}, tiles, rlgr3 ? 4 : 1).FrameEnd();
                const Bytes pdu = SurfaceBits(2, kDesktopW, kDesktopH, m.bytes);
                Session* s = session.get();
                Row r;
                r.name = "shape/rfx-" + c.name + "/" + (rlgr3 ? "rlgr3" : "rlgr1") + "/q" + std::to_string(q);
                r.note = std::to_string(kRfxContentTiles) + "_tiles";
                r.received = FastPathWire(pdu);
                r.run = [s, pdu] { return s->active && s->FastPath(pdu); };
                const double bytesShare = double(RDP::CDrawingBudget::kPerByte) * double(pdu.size());
                r.charged = [s, bytesShare] { return std::max(s->Charged(), bytesShare); };
                Count(r);
                if (!session->fine()) session = std::make_unique<Session>();
            }
        }
    }
}

}  // namespace

void ShapeRows() {
    // "shapes" runs them all; "shapes-orders", "shapes-text", "shapes-bitmaps", "shapes-rfx" or
    // "shapes-codecs" (CodecShapeRows) one part.
    const bool all = Wanted("shapes");
    if (all || Wanted("shapes-orders"))
        OrderShapes();
    else if (Wanted("shapes-text") || Wanted("shapes-bitmaps") || Wanted("shapes-rfx") || Wanted("shapes-codecs"))
        FillReference();
    if (all || Wanted("shapes-text")) TextShapes();
    if (all || Wanted("shapes-bitmaps")) BitmapShapes();
    if (all || Wanted("shapes-rfx")) {
        RfxShapes();
        RfxContentShapes();
    }
}

}  // namespace sweep
