#pragma once
// What the sweep's graphics rows send: drawing orders, cache orders, bitmaps and surface commands as
// a server writes them, inside fast-path updates.
#include <cstdint>
#include <vector>

#include "Codecs/RfxMessageBuilder.h"
#include "Codecs/RlgrTestEncoder.h"
#include "SweepSession.h"
#include "tests/TestSupport/HostileOrders.h"
#include "tests/TestSupport/NSCodecEncoder.h"
#include "tests/TestSupport/PlanarEncoder.h"

namespace sweep {

constexpr uint8_t kOrders = 0, kBitmap = 1, kSurfaceCommands = 4;

// A primary order that names its type: controlFlags (standard, type change), orderType, the field
// flags in `flagBytes` bytes, then the fields.
inline Bytes Primary(uint8_t type, unsigned flagBytes, uint32_t flags, const Bytes& fields) {
    Bytes o = {0x09, type};
    for (unsigned i = 0; i < flagBytes; ++i) Put8(o, (flags >> (8 * i)) & 0xFF);
    Append(o, fields);
    return o;
}

// An Orders update of these orders.
inline Bytes OrdersUpdate(unsigned count, const Bytes& orders) {
    Bytes body;
    Put16(body, count);
    Append(body, orders);
    return FastPathUpdate(kOrders, body);
}

// One-byte orders: no field is sent, and the last order of its kind is drawn again as it was.
inline Bytes Repeats(unsigned n) { return Bytes(n, HostileOrders::kRepeat); }

inline void Rect16(Bytes& b, int x, int y, int w, int h) {
    Put16(b, unsigned(x)), Put16(b, unsigned(y)), Put16(b, unsigned(w)), Put16(b, unsigned(h));
}

// A value of a coded delta list in its two-byte form (at most 0x3FFF).
inline void Coord15(Bytes& b, unsigned v) { Put8(b, 0x80 | ((v >> 8) & 0x3F)), Put8(b, v & 0xFF); }

// nDeltaEntries and a coded delta list of `n` rectangles at (x, y), w x h: the first sends all four
// values, the others send nothing and so are the same.
inline void SameDeltas(Bytes& f, unsigned n, unsigned x, unsigned y, unsigned w, unsigned h) {
    Put8(f, n);
    Bytes list((n + 1) / 2, 0xFF);
    list[0] = 0x0F;
    for (unsigned v : {x, y, w, h}) Coord15(list, v);
    Put16(f, unsigned(list.size()));
    Append(f, list);
}

// Cache Bitmap revision 2, uncompressed, w x h at 32 bpp, into cache 2 at `index`.
inline Bytes CacheBitmapRev2(unsigned w = 64, unsigned h = 64, unsigned index = 0) {
    Bytes body;
    // bitmapWidth, bitmapHeight (1- or 2-byte forms), bitmapLength (4-byte form), cacheIndex (2-byte form)
    for (unsigned v : {w, h}) {
        if (v >= 0x80) Put8(body, 0x80 | (v >> 8));
        Put8(body, v & 0xFF);
    }
    const uint32_t length = w * h * 4;
    Put8(body, 0xC0 | (length >> 24)), Put8(body, (length >> 16) & 0xFF);
    Put8(body, (length >> 8) & 0xFF), Put8(body, length & 0xFF);
    Put8(body, 0x80 | (index >> 8)), Put8(body, index & 0xFF);
    for (uint32_t i = 0; i < length; ++i) Put8(body, uint8_t(i * 7));
    Bytes o = {0x03};
    Put16(o, unsigned(body.size() - 7));
    // extraFlags: cacheId 2, bitsPerPixelId 6 (32 bpp), width and height both sent
    Put16(o, 0x0002 | (6 << 3));
    Put8(o, 4);  // TS_CACHE_BITMAP_REV2 uncompressed
    Append(o, body);
    return o;
}

// A Bitmap update of `count` bitmaps of w x h at `bpp`, each `data` at (0, 0), compressed (without
// the compression header) unless told.
inline Bytes BitmapUpdate(unsigned width, unsigned height, unsigned bpp, const Bytes& data, bool compressed = true,
                          unsigned count = 1) {
    Bytes u;
    Put16(u, 1);  // updateType: bitmap
    Put16(u, count);
    for (unsigned i = 0; i < count; ++i) {
        Put16(u, 0), Put16(u, 0), Put16(u, width - 1), Put16(u, height - 1);
        Put16(u, width), Put16(u, height), Put16(u, bpp);
        Put16(u, compressed ? 0x0401 : 0x0400);
        Put16(u, unsigned(data.size()));
        Append(u, data);
    }
    return FastPathUpdate(kBitmap, u);
}

// `count` surface-bits commands of w x h at (0, 0).
inline Bytes SurfaceBits(uint8_t codecId, unsigned width, unsigned height, const Bytes& data, unsigned count = 1) {
    Bytes u;
    for (unsigned i = 0; i < count; ++i) {
        Put16(u, 1);
        Put16(u, 0), Put16(u, 0), Put16(u, width), Put16(u, height);
        Put8(u, 32), Put8(u, 0), Put8(u, 0), Put8(u, codecId);
        Put16(u, width), Put16(u, height), Put32(u, uint32_t(data.size()));
        Append(u, data);
    }
    return FastPathUpdate(kSurfaceCommands, u);
}

// Interleaved RLE at 16 bpp: background runs of 65,535 pixels (MEGA_MEGA_BG_RUN), three bytes each.
inline Bytes InterleavedRuns(unsigned width, unsigned height) {
    Bytes d;
    for (size_t left = size_t{width} * height; left;) {
        const unsigned n = left > 0xFFFF ? 0xFFFF : unsigned(left);
        Put8(d, 0xF0), Put16(d, n);
        left -= n;
    }
    return d;
}

inline Bytes FlatPlanar(unsigned width, unsigned height) {
    qeltest::PlanarImage img;
    img.width = width, img.height = height;
    img.r.assign(size_t{width} * height, 0x40);
    img.g.assign(img.r.size(), 0x80);
    img.b.assign(img.r.size(), 0xC0);
    return qeltest::EncodePlanar(img, true, false);
}

// Every plane, alpha too, one run.
inline Bytes FlatNSCodec(unsigned width, unsigned height) {
    const std::vector<uint8_t> rgb(size_t{width} * height * 3, 0x60);
    const qeltest::NSCodecPlanes p = qeltest::MakeNSCodecPlanes(rgb, width, height, 1, false);
    const std::vector<uint8_t> alpha(size_t{width} * height, 0xFF);
    std::vector<Bytes> planes;
    // A plane whose runs take no fewer bytes than its pixels goes raw, as an encoder sends it.
    for (const auto* plane : {&p.y, &p.co, &p.cg, &alpha}) {
        Bytes rle = qeltest::EncodeNSCodecRle(*plane);
        planes.push_back(!rle.empty() && rle.size() < plane->size() ? rle : *plane);
    }
    Bytes out;
    for (const Bytes& plane : planes) Put32(out, uint32_t(plane.size()));
    Put8(out, p.colorLoss), Put8(out, 0), Put8(out, 0), Put8(out, 0);
    for (const Bytes& plane : planes) Append(out, plane);
    return out;
}

// ---- RemoteFX ----

const std::vector<uint8_t> kQuant = {0x66, 0x66, 0x77, 0x88, 0x98};

// A tile of zero coefficients (the fewest bytes a tile takes) at tile position (x, y).
inline rfxtest::RfxMessageBuilder::Tile ZeroTile(uint16_t x, uint16_t y, uint8_t q = 0) {
    static const std::vector<uint8_t> zeros = [] {
        std::vector<short> z(4096, 0);
        return rfxtest::RlgrEncode(z.data(), 4096, true);
    }();
    rfxtest::RfxMessageBuilder::Tile t;
    t.x = x, t.y = y, t.qy = t.qcb = t.qcr = q;
    t.yData = t.cbData = t.crData = zeros;
    return t;
}

// The header blocks of a message on the desktop's channel.
inline Bytes RfxHeader() {
    rfxtest::RfxMessageBuilder b;
    b.Sync().CodecVersions().Channels({{int16_t(kDesktopW), int16_t(kDesktopH)}}).Context(0x28C1 & ~0x0002);
    return b.bytes;
}

}  // namespace sweep
