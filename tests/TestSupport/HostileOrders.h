#pragma once
// Drawing orders that make a server's few bytes cost the client much drawing: a glyph fragment used
// over and over, one-byte repeats of the last order, fills of the whole desktop. For the tests of
// the drawing budget and of the session's end during an update.
#include <cstdint>
#include <vector>

namespace HostileOrders {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline Bytes Join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A primary order with both zero-field-byte flags: no field bytes, the last order of its kind again.
constexpr uint8_t kRepeat = 0xC1;

// Cache Glyph (revision 1): glyph `index` of cache 9, cx x cy, every byte of its rows `bits`.
inline Bytes Glyph(unsigned index, unsigned cx, unsigned cy, uint8_t bits) {
    Bytes body = {9, 1};  // cacheId, cGlyphs
    Put16(body, index);   // cacheIndex
    Put16(body, 0);       // x
    Put16(body, 0);       // y
    Put16(body, cx);      // cx
    Put16(body, cy);      // cy
    body.insert(body.end(), size_t{(cx + 7) / 8} * cy, bits);
    Bytes order = {0x03};
    Put16(order, static_cast<unsigned>(body.size() - 7));  // orderLength
    Put16(order, 0);                                       // extraFlags
    order.push_back(3);                                    // TS_CACHE_GLYPH
    return Join({order, body});
}

// Glyph `index` of cache 9, 128 x 128, alternating bits; 2,066 bytes.
inline Bytes AlternatingGlyph(unsigned index = 0) { return Glyph(index, 128, 128, 0xAA); }

// GlyphIndex drawing glyph 0 of cache 9 (or glyphs 0 and 1 in turn) 126 times at (100, 100), kept
// as fragment 0. With two glyphs, glyph 1 may go `offset` pixels right of glyph 0: the pen moves
// back and forth by it, so every use of the fragment puts the glyphs where the first did.
inline Bytes FragmentOf126(bool twoGlyphs = false, int8_t offset = 0) {
    Bytes data;
    for (int i = 0; i < 126; ++i) {
        const bool second = twoGlyphs && i % 2;
        data.push_back(second ? 1 : 0);
        data.push_back(static_cast<uint8_t>(second ? offset : -offset));
    }
    data.insert(data.end(), {0xFF, 0, 252});                        // ADD fragment 0 of the 252 bytes before
    // Type change to GlyphIndex; fields cacheId, BackColor, x, y and the glyph bytes.
    Bytes order = {0x09, 27, 0x11, 0x00, 0x38, 9, 0x10, 0x20, 0x30};
    Put16(order, static_cast<unsigned>(100 + offset));
    Put16(order, 100);
    order.push_back(static_cast<uint8_t>(data.size()));
    return Join({order, data});
}

// GlyphIndex using fragment 0 85 times: 10,710 glyphs from 260 bytes.
inline Bytes FragmentUsed85Times() {
    Bytes data;
    for (int i = 0; i < 85; ++i) data.insert(data.end(), {0xFE, 0, 0});  // USE fragment 0, pen delta 0
    Bytes order = {0x01, 0x00, 0x00, 0x20, static_cast<uint8_t>(data.size())};
    return Join({order, data});
}

// OpaqueRect over the whole desktop.
inline Bytes DesktopOpaqueRect() {
    Bytes order = {0x09, 10, 0x7F};  // type change; the rectangle and the three colour bytes
    Put16(order, 0);
    Put16(order, 0);
    Put16(order, 1920);
    Put16(order, 1080);
    order.insert(order.end(), {0x40, 0x50, 0x60});
    return order;
}

// The desktop filled, then `repeats` one-byte repeats of the fill: 1 + repeats orders.
inline Bytes DesktopFills(unsigned repeats) {
    Bytes orders = DesktopOpaqueRect();
    orders.insert(orders.end(), repeats, kRepeat);
    return orders;
}

// MultiOpaqueRect of 255 rectangles, each the whole desktop.
inline Bytes DesktopMultiOpaqueRect() {
    Bytes order = {0x09, 18, 0xFF, 0x01};  // type change; every field, the list included
    Put16(order, 0);
    Put16(order, 0);
    Put16(order, 1920);
    Put16(order, 1080);
    order.insert(order.end(), {0x40, 0x50, 0x60, 255});
    // The first rectangle's left and top are absent (0); width 1920 and height 1080 in two bytes
    // each; every later rectangle repeats it (all four values absent).
    Bytes list(128, 0xFF);
    list[0] = 0xCF;
    list.insert(list.end(), {0x87, 0x80, 0x84, 0x38});
    Put16(order, static_cast<unsigned>(list.size()));
    return Join({order, list});
}

// The text of the tests: the glyph, 126 copies of it kept as a fragment, the fragment used 85 times
// (10,836 glyphs from 2,595 bytes); then `repeats` one-byte repeats of the last. Three orders and the
// repeats.
inline Bytes TextOrders(unsigned repeats = 0) {
    Bytes orders = Join({AlternatingGlyph(), FragmentOf126(), FragmentUsed85Times()});
    orders.insert(orders.end(), repeats, kRepeat);
    return orders;
}

}  // namespace HostileOrders
