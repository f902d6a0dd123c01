// The codec search (part of group "shapes", alone as "shapes-codecs"): every codec option a server
// picks for a bitmap, drawn at every width and every height from 1 to 64 and the desktop's. Interleaved
// RLE at 8, 15, 16 and 24 bpp in each run kind (long and one-pixel runs, with and without a
// foreground set), raw bitmaps at every depth, planar (raw and run-length planes, with and without
// alpha), NSCodec at colour loss 1-7 with and without chroma subsampling, and Cache Bitmap revision 2
// at each depth it has. Rows are "shape/<codec>/<option>/<width>x<height>" as in the shape search, so
// scripts/cpusweep.sh prints each codec's worst instructions per budget unit against a desktop
// fill's. Each combination is one small update: the ratio is what counts, and the whole search has
// to stay within a couple of minutes under qemu.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "SweepOrders.h"
#include "SweepSession.h"

namespace sweep {

namespace {

// Fewer units than the shape search's: there are many more combinations, and a bitmap's fixed costs
// are a few hundred units.
constexpr double kTargetUnits = 1 << 15;
constexpr unsigned kMostItems = 256;

struct Size {
    unsigned w, h;
};

// Every width 1-64 at heights 1 and 64, every height 1-64 at widths 1 and 64, and the desktop's
// sides against 1, 64 and each other.
std::vector<Size> Sizes() {
    std::vector<Size> sizes;
    for (unsigned v = 1; v <= 64; ++v) {
        sizes.push_back({v, 1});
        if (v > 1) sizes.push_back({1, v});
        if (v < 64) sizes.push_back({v, 64}), sizes.push_back({64, v});
    }
    sizes.push_back({64, 64});
    for (unsigned v : {1u, 64u}) sizes.push_back({kDesktopW, v}), sizes.push_back({v, kDesktopH});
    sizes.push_back({kDesktopW, kDesktopH});
    return sizes;
}

// A codec option searched over the sizes: make(w, h) is one bitmap's data (empty when the option
// cannot carry that size), items(w, h, data, n) an update of n of them.
using Make = std::function<Bytes(unsigned, unsigned)>;
using Items = std::function<Bytes(unsigned, unsigned, const Bytes&, unsigned)>;

void Search(const std::string& codec, const std::string& option, const Make& make, const Items& items,
            size_t mostBytes) {
    auto session = std::make_unique<Session>();
    for (Size s : Sizes()) {
        // A side as long as the desktop's takes as many rows (or columns) as the data's field holds.
        Bytes data = make(s.w, s.h);
        while (data.size() > mostBytes && s.h > 1 && s.w * s.h > 1) {
            const double share = double(mostBytes) / double(data.size());
            if (s.h >= s.w)
                s.h = std::max(1u, unsigned(s.h * share * 0.95));
            else
                s.w = std::max(1u, unsigned(s.w * share * 0.95));
            data = make(s.w, s.h);
        }
        if (data.empty() || data.size() > mostBytes) continue;
        const unsigned w = s.w, h = s.h;
        CountItems(*session, "shape/" + codec + "/" + option + "/" + std::to_string(w) + "x" + std::to_string(h), {},
                   [items, w, h, data](unsigned n) { return items(w, h, data, n); }, kTargetUnits, kMostItems);
        if (!session->fine()) session = std::make_unique<Session>();
    }
}

unsigned BytesOf(unsigned bpp) { return (bpp + 7) / 8; }

// A pixel of `bpp` from a seed: distinct bytes, so that no two colours of a run kind agree.
void Colour(Bytes& b, unsigned bpp, unsigned seed) {
    for (unsigned i = 0; i < BytesOf(bpp); ++i) Put8(b, (0x35 + seed * 0x47 + i * 0x29) & 0xFF);
}

// ---- interleaved RLE ----

// The run kinds: long runs in their mega forms (the fewest bytes a pixel takes) and one-pixel runs
// in their short forms (the most orders a byte makes).
const char* const kRunKinds[] = {"bg",         "bg1",    "fg",    "fg1",         "setfg-fg", "fgbg",
                                 "setfg-fgbg", "colour", "colour1", "colourimage", "dither",   "special",
                                 "whiteblack"};

// w x h pixels of one run kind at `bpp`; every stream describes exactly the image's pixels.
Bytes Interleaved(const std::string& kind, unsigned bpp, unsigned w, unsigned h) {
    Bytes d;
    size_t left = size_t{w} * h;
    // The long forms: an order code, a 16-bit length, then what the kind carries.
    auto mega = [&](uint8_t code, const std::function<void(unsigned)>& body, unsigned step = 1) {
        while (left >= step) {
            const unsigned n = unsigned(std::min<size_t>(left / step, 0xFFFF));
            Put8(d, code), Put16(d, n);
            body(n);
            left -= size_t{n} * step;
        }
    };
    if (kind == "bg") {
        mega(0xF0, [](unsigned) {});
    } else if (kind == "fg") {
        mega(0xF1, [](unsigned) {});
    } else if (kind == "setfg-fg") {
        mega(0xF6, [&](unsigned) { Colour(d, bpp, 1); });
    } else if (kind == "fgbg" || kind == "setfg-fgbg") {
        const bool set = kind[0] == 's';
        mega(set ? 0xF7 : 0xF2, [&](unsigned n) {
            if (set) Colour(d, bpp, 2);
            d.insert(d.end(), (n + 7) / 8, 0x5A);
        });
    } else if (kind == "colour") {
        mega(0xF3, [&](unsigned) { Colour(d, bpp, 3); });
    } else if (kind == "colourimage") {
        mega(0xF4, [&](unsigned n) {
            for (unsigned i = 0; i < n; ++i) Colour(d, bpp, i);
        });
    } else if (kind == "dither") {
        mega(0xF8, [&](unsigned) { Colour(d, bpp, 4), Colour(d, bpp, 5); }, 2);
    } else if (kind == "special") {
        for (unsigned i = 0; left >= 8; ++i, left -= 8) Put8(d, i % 2 ? 0xFA : 0xF9);
    } else if (kind == "bg1" || kind == "fg1") {
        d.assign(left, kind == "bg1" ? 0x01 : 0x21);
        left = 0;
    } else if (kind == "colour1") {
        for (; left; --left) Put8(d, 0x61), Colour(d, bpp, unsigned(left));
    }
    // What is left (all of it for "whiteblack"): white and black pixels in turn.
    for (; left; --left) Put8(d, left % 2 ? 0xFD : 0xFE);
    return d;
}

void InterleavedShapes() {
    for (unsigned bpp : {8u, 15u, 16u, 24u}) {
        for (const char* kind : kRunKinds) {
            const std::string k = kind;
            Search(
                "bitmap-interleaved" + std::to_string(bpp), k,
                [k, bpp](unsigned w, unsigned h) { return Interleaved(k, bpp, w, h); },
                [bpp](unsigned w, unsigned h, const Bytes& data, unsigned n) {
                    return BitmapUpdate(w, h, bpp, data, true, n);
                },
                0xFFFF);
        }
    }
}

// ---- raw bitmaps ----

void RawShapes() {
    for (unsigned bpp : {8u, 15u, 16u, 24u, 32u}) {
        Search(
            "bitmap-raw" + std::to_string(bpp), "-",
            [bpp](unsigned w, unsigned h) {
                Bytes d(size_t{w} * h * BytesOf(bpp));
                for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 13);
                return d;
            },
            [bpp](unsigned w, unsigned h, const Bytes& data, unsigned n) {
                return BitmapUpdate(w, h, bpp, data, false, n);
            },
            0xFFFF);
    }
}

// ---- planar ----

qeltest::PlanarImage PlanarContent(unsigned w, unsigned h, bool noise) {
    qeltest::PlanarImage img;
    img.width = w, img.height = h;
    const size_t n = size_t{w} * h;
    img.a.assign(n, 0xFF), img.r.assign(n, 0x40), img.g.assign(n, 0x80), img.b.assign(n, 0xC0);
    if (noise) {
        uint32_t v = 12345;
        for (size_t i = 0; i < n; ++i) {
            v = v * 1103515245u + 12345u;
            img.a[i] = uint8_t(v >> 24), img.r[i] = uint8_t(v >> 16), img.g[i] = uint8_t(v >> 8), img.b[i] = uint8_t(v);
        }
    }
    return img;
}

void PlanarShapes() {
    for (bool rle : {false, true}) {
        for (bool alpha : {false, true}) {
            for (bool noise : {false, true}) {
                // Raw planes are the same whatever their content.
                if (!rle && noise) continue;
                const std::string option = std::string(rle ? "rle" : "raw") + (alpha ? "-alpha" : "") +
                                           (rle ? (noise ? "-noise" : "-flat") : "");
                Search(
                    "bitmap-planar32", option,
                    [rle, alpha, noise](unsigned w, unsigned h) {
                        return qeltest::EncodePlanar(PlanarContent(w, h, noise), rle, alpha);
                    },
                    [](unsigned w, unsigned h, const Bytes& data, unsigned n) {
                        return BitmapUpdate(w, h, 32, data, true, n);
                    },
                    0xFFFF);
            }
        }
    }
}

// ---- NSCodec ----

// Content: one colour, random colours in runs of four (run-length planes of short runs: the most
// segments a coded plane has for its bytes) or random colours (raw planes).
Bytes NSCodec(unsigned w, unsigned h, unsigned colourLoss, bool subsampled, const std::string& content) {
    std::vector<uint8_t> rgb(size_t{w} * h * 3, 0x60);
    if (content != "flat") {
        const unsigned run = content == "runs4" ? 4 : 1;
        uint32_t v = 777;
        for (size_t p = 0; p < size_t{w} * h; ++p) {
            if (p % run == 0) v = v * 1103515245u + 12345u;
            for (unsigned c = 0; c < 3; ++c) rgb[p * 3 + c] = uint8_t(v >> (8 * c + 5));
        }
    }
    const qeltest::NSCodecPlanes p = qeltest::MakeNSCodecPlanes(rgb, w, h, colourLoss, subsampled);
    const std::vector<uint8_t> alpha(size_t{w} * h, 0xFF);
    std::vector<Bytes> planes;
    // A plane whose runs take no fewer bytes than its pixels goes raw, as an encoder sends it.
    for (const auto* plane : {&p.y, &p.co, &p.cg, &alpha}) {
        Bytes coded = qeltest::EncodeNSCodecRle(*plane);
        planes.push_back(!coded.empty() && coded.size() < plane->size() ? coded : *plane);
    }
    Bytes out;
    for (const Bytes& plane : planes) Put32(out, uint32_t(plane.size()));
    Put8(out, colourLoss), Put8(out, subsampled ? 1 : 0), Put8(out, 0), Put8(out, 0);
    for (const Bytes& plane : planes) Append(out, plane);
    return out;
}

void NSCodecShapes() {
    for (const char* content : {"flat", "runs4", "noise"}) {
        for (unsigned loss = 1; loss <= 7; ++loss) {
            for (bool ss : {false, true}) {
                const std::string c = content;
                Search(
                    "surface-nscodec", "cll" + std::to_string(loss) + (ss ? "-ss-" : "-") + c,
                    [loss, ss, c](unsigned w, unsigned h) { return NSCodec(w, h, loss, ss, c); },
                    [](unsigned w, unsigned h, const Bytes& data, unsigned n) {
                        return SurfaceBits(1, w, h, data, n);
                    },
                    1 << 20);
            }
        }
    }
}

// ---- Cache Bitmap revision 2 ----

// Cache Bitmap revision 2 of w x h into cache 2 at `index`: compressed (without the compression
// header) unless the depth's data is raw rows.
Bytes CacheBitmapRev2Of(unsigned bpp, bool compressed, unsigned w, unsigned h, unsigned index, const Bytes& data) {
    Bytes body;
    for (unsigned v : {w, h}) {
        if (v >= 0x80) Put8(body, 0x80 | (v >> 8));
        Put8(body, v & 0xFF);
    }
    const uint32_t length = uint32_t(data.size());
    Put8(body, 0xC0 | (length >> 24)), Put8(body, (length >> 16) & 0xFF);
    Put8(body, (length >> 8) & 0xFF), Put8(body, length & 0xFF);
    Put8(body, 0x80 | (index >> 8)), Put8(body, index & 0xFF);
    Append(body, data);
    // bitsPerPixelId: 8 bpp 3, 16 bpp 4, 24 bpp 5, 32 bpp 6
    const unsigned id = bpp == 8 ? 3 : bpp == 16 ? 4 : bpp == 24 ? 5 : 6;
    Bytes o = {0x03};
    Put16(o, unsigned(body.size() - 7));
    // extraFlags: cacheId 2, the depth, CBR2_NO_BITMAP_COMPRESSION_HDR
    Put16(o, 0x0002 | (id << 3) | (compressed ? 0x0400 : 0));
    Put8(o, compressed ? 5 : 4);  // TS_CACHE_BITMAP_REV2_COMPRESSED or uncompressed
    Append(o, body);
    return o;
}

void CacheBitmapShapes() {
    struct Option {
        unsigned bpp;
        std::string name;  // "raw", a run kind, or planar's "rle-noise"
    };
    std::vector<Option> options;
    for (unsigned bpp : {8u, 16u, 24u, 32u}) options.push_back({bpp, "raw"});
    for (unsigned bpp : {8u, 16u, 24u})
        for (const char* kind : {"bg", "fg1", "colourimage", "fgbg", "colour1"}) options.push_back({bpp, kind});
    options.push_back({32, "rle-noise"});
    for (const Option& o : options) {
        const unsigned bpp = o.bpp;
        const std::string kind = o.name;
        auto session = std::make_unique<Session>();
        // Cells of cache 2 take up to 64 x 64.
        for (Size s : Sizes()) {
            if (s.w > 64 || s.h > 64) continue;
            const unsigned w = s.w, h = s.h;
            Bytes data;
            if (kind == "raw") {
                data.resize(size_t{w} * h * BytesOf(bpp));
                for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
            } else if (bpp == 32) {
                data = qeltest::EncodePlanar(PlanarContent(w, h, true), true, false);
            } else {
                data = Interleaved(kind, bpp, w, h);
            }
            const bool compressed = kind != "raw";
            CountItems(*session,
                       "shape/cachebitmap" + std::to_string(bpp) + "/" + kind + "/" + std::to_string(w) + "x" +
                           std::to_string(h),
                       {},
                       [=](unsigned n) {
                           Bytes orders;
                           for (unsigned i = 0; i < n; ++i)
                               Append(orders, CacheBitmapRev2Of(bpp, compressed, w, h, i % 64, data));
                           return OrdersUpdate(n, orders);
                       },
                       kTargetUnits, kMostItems);
            if (!session->fine()) session = std::make_unique<Session>();
        }
    }
}

}  // namespace

void CodecShapeRows() {
    InterleavedShapes();
    RawShapes();
    PlanarShapes();
    NSCodecShapes();
    CacheBitmapShapes();
}

}  // namespace sweep
