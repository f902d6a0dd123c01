// The codec search (part of group "shapes", alone as "shapes-codecs"): every codec option a server
// picks for a bitmap, drawn at every width and every height from 1 to 64 and the desktop's. Interleaved
// RLE at 8, 15, 16 and 24 bpp in each run kind (long and one-pixel runs, with and without a
// foreground set), raw bitmaps at every depth, planar (raw and run-length planes, with and without
// alpha), NSCodec at colour loss 1-7 with and without chroma subsampling, and Cache Bitmap revision 2
// at each depth it has; then the contents that defeat each decoder's shortcuts, and the bulk
// decompressors' (below). Rows are "shape/<codec>/<option>/<width>x<height>" as in the shape search,
// so scripts/cpusweep.sh prints each codec's worst instructions per budget unit against a desktop
// fill's. Each combination is one small update: the ratio is what counts, and the whole search has
// to stay within a few minutes under qemu.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Graphics/CDrawingBudget.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "SweepOrders.h"
#include "tests/TestSupport/BulkEncoder.h"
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

// Each size of `sizes`, cut to what the data's field holds: a side as long as the desktop's takes as
// many rows (or columns) as fit.
void SearchSizes(const std::vector<Size>& sizes, const std::string& codec, const std::string& option,
                 const Make& make, const Items& items, size_t mostBytes) {
    auto session = std::make_unique<Session>();
    for (Size s : sizes) {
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

void Search(const std::string& codec, const std::string& option, const Make& make, const Items& items,
            size_t mostBytes) {
    SearchSizes(Sizes(), codec, option, make, items, mostBytes);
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


// ---- content that defeats each decoder's shortcuts ----
//
// The searches above draw one content per option; these draw, for each codec, the contents whose
// cost per charged unit is highest on each of its paths: every run and order kind at the lengths
// where its form changes, orders that begin below the first scanline (the first scanline's meanings
// are cheaper), every kind of planar segment (segments of nothing among them), NSCodec planes of
// literals, of the shortest runs and of runs in their long form, and the bulk decompressors'
// literals and copies. The sizes are fewer: each content at the widths and heights where a row's or
// a word's work changes.

// narrow: the widths where a word's work changes too (planar's rows go four bytes at a time).
// QEL_SWEEP_EVERY_WIDTH set in the environment: every width from 1 to 64, and the contents alone (a
// longer search, run by hand).
bool EveryWidth() { return std::getenv("QEL_SWEEP_EVERY_WIDTH") != nullptr; }

std::vector<Size> ContentSizes(bool narrow) {
    std::vector<Size> sizes;
    std::vector<unsigned> wide = {1, 2, 3, 7, 8, 9, 16, 31, 32, 33, 64};
    std::vector<unsigned> all = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64};
    if (EveryWidth()) {
        all.clear();
        for (unsigned w = 1; w <= 64; ++w) all.push_back(w);
        wide = all;
    }
    for (unsigned w : narrow ? all : wide)
        for (unsigned h : {1u, 2u, 64u}) sizes.push_back({w, h});
    for (unsigned v : {1u, 2u, 64u}) sizes.push_back({kDesktopW, v}), sizes.push_back({v, kDesktopH});
    return sizes;
}

void SearchContent(const std::string& codec, const std::string& option, const Make& make, const Items& items,
                   size_t mostBytes, bool narrow = true) {
    SearchSizes(ContentSizes(narrow), codec, option, make, items, mostBytes);
}

// Interleaved RLE: runs of exactly `run` pixels of one kind in the fewest bytes that length takes (the
// short form, its extended byte, or the 16-bit form), the last one cut to the image. `below`: the
// first row is one colour run first, so that the runs take the meanings of the later scanlines.
Bytes InterleavedRuns(const std::string& kind, unsigned bpp, unsigned w, unsigned h, unsigned run, bool below) {
    Bytes d;
    size_t left = size_t{w} * h;
    if (below) {
        if (h < 2) return {};
        Put8(d, 0xF3), Put16(d, w), Colour(d, bpp, 9);
        left -= w;
    }
    // regular orders: code << 5 with lengths 1-31, 0 and a byte for 32-287; lite ones: code << 4 with
    // 1-15, 0 and a byte for 16-271; mask orders count eight pixels a field unit, 1-256 in the byte
    const bool lite = kind == "setfg-fg" || kind == "setfg-fgbg" || kind == "dither";
    const bool mask = kind == "fgbg" || kind == "setfg-fgbg";
    const unsigned code = kind == "bg"           ? 0x00
                          : kind == "fg"         ? 0x20
                          : kind == "fgbg"       ? 0x40
                          : kind == "colour"     ? 0x60
                          : kind == "colourimage" ? 0x80
                          : kind == "setfg-fg"   ? 0xC0
                          : kind == "setfg-fgbg" ? 0xD0
                                                 : 0xE0;
    const unsigned mega = kind == "bg"           ? 0xF0
                          : kind == "fg"         ? 0xF1
                          : kind == "fgbg"       ? 0xF2
                          : kind == "colour"     ? 0xF3
                          : kind == "colourimage" ? 0xF4
                          : kind == "setfg-fg"   ? 0xF6
                          : kind == "setfg-fgbg" ? 0xF7
                                                 : 0xF8;
    const unsigned step = kind == "dither" ? 2 : 1;  // a dithered run's length counts pairs
    unsigned seed = 0;
    while (left >= step) {
        const unsigned n = unsigned(std::min<size_t>(run, left / step));
        const unsigned shortMax = lite ? 15 : 31, extMax = lite ? 271 : 287;
        if (mask && n % 8 == 0 && n / 8 <= shortMax) {
            Put8(d, code | (n / 8));
        } else if (mask && n <= 256) {
            Put8(d, code), Put8(d, n - 1);
        } else if (!mask && n <= shortMax) {
            Put8(d, code | n);
        } else if (!mask && n <= extMax) {
            Put8(d, code), Put8(d, n - shortMax - 1);
        } else {
            Put8(d, mega), Put16(d, n);
        }
        if (kind == "setfg-fg" || kind == "setfg-fgbg") Colour(d, bpp, 1 + seed % 7);
        if (mask) d.insert(d.end(), (n + 7) / 8, uint8_t(0x5A + seed));
        if (kind == "colour") Colour(d, bpp, 3 + seed % 5);
        if (kind == "colourimage")
            for (unsigned i = 0; i < n; ++i) Colour(d, bpp, i + seed);
        if (kind == "dither") Colour(d, bpp, 4), Colour(d, bpp, 5);
        left -= size_t{n} * step;
        ++seed;
    }
    for (; left; --left) Put8(d, left % 2 ? 0xFD : 0xFE);
    return d;
}

void InterleavedContent() {
    const char* const kinds[] = {"bg", "fg", "fgbg", "colour", "colourimage", "setfg-fg", "setfg-fgbg", "dither"};
    // 15 bpp reads its colours as 16 does
    for (unsigned bpp : {8u, 16u, 24u}) {
        for (const char* kind : kinds) {
            const std::string k = kind;
            // the short forms' one and two pixels, the lite forms' extended byte, the regular ones' (a mask
            // order's two bytes of mask), the 16-bit form
            for (unsigned run : {1u, 2u, 16u, 32u, 65535u}) {
                for (bool below : {false, true}) {
                    SearchContent(
                        "bitmap-interleaved" + std::to_string(bpp),
                        k + "@" + std::to_string(run) + (below ? "-below" : ""),
                        [k, bpp, run, below](unsigned w, unsigned h) { return InterleavedRuns(k, bpp, w, h, run, below); },
                        [bpp](unsigned w, unsigned h, const Bytes& data, unsigned n) {
                            return BitmapUpdate(w, h, bpp, data, true, n);
                        },
                        0xFFFF, false);
                }
            }
        }
    }
}

// Planar: every scanline of every plane one kind of segment again and again, the last ones cut to
// the width by raw bytes. Raw codes are odd, so every delta and every run's value is non-zero (a run
// of delta 0 costs nothing).
Bytes PlanarSegments(const std::string& kind, unsigned w, unsigned h, bool alpha) {
    Bytes d = {uint8_t(0x10 | (alpha ? 0 : 0x20))};
    unsigned code = 0x11;
    auto raw = [&](unsigned n) {
        Put8(d, n << 4);
        for (unsigned i = 0; i < n; ++i) Put8(d, code), code = (code + 0x22) | 1;
    };
    for (unsigned plane = 0; plane < (alpha ? 4u : 3u); ++plane) {
        for (unsigned y = 0; y < h; ++y) {
            unsigned col = 0;
            auto fits = [&](unsigned n) { return col + n <= w; };
            if (kind == "empty") {
                // sixteen segments of nothing before each raw byte
                while (col < w) {
                    d.insert(d.end(), 16, 0x00);
                    raw(1), col += 1;
                }
            } else if (kind.rfind("raw", 0) == 0) {
                const unsigned n = unsigned(std::stoul(kind.substr(3)));
                while (col < w) {
                    const unsigned m = std::min(n, w - col);
                    raw(m), col += m;
                }
            } else if (kind.rfind("run", 0) == 0) {
                // one raw byte then runs of n in their control byte's form (3-15, 16-47)
                const unsigned n = unsigned(std::stoul(kind.substr(3)));
                raw(1), col += 1;
                while (fits(n)) {
                    Put8(d, n < 16 ? n : ((n - (n >= 32 ? 32 : 16)) << 4) | (n >= 32 ? 2 : 1));
                    col += n;
                }
                while (col < w) {
                    const unsigned m = std::min(15u, w - col);
                    raw(m), col += m;
                }
            } else if (kind.rfind("mix", 0) == 0) {
                // k raw bytes and a run of 3, again and again
                const unsigned k = unsigned(std::stoul(kind.substr(3)));
                while (fits(k + 3)) {
                    Put8(d, (k << 4) | 3);
                    for (unsigned i = 0; i < k; ++i) Put8(d, code), code = (code + 0x22) | 1;
                    col += k + 3;
                }
                while (col < w) {
                    const unsigned m = std::min(15u, w - col);
                    raw(m), col += m;
                }
            }
        }
    }
    return d;
}

void PlanarContent() {
    std::vector<std::string> kinds = {"empty"};
    for (unsigned n : {1u, 2u, 3u, 4u, 5u, 8u, 12u, 13u, 15u}) kinds.push_back("raw" + std::to_string(n));
    for (unsigned n : {3u, 4u, 15u, 16u, 31u, 32u, 47u}) kinds.push_back("run" + std::to_string(n));
    for (unsigned k : {1u, 4u, 15u}) kinds.push_back("mix" + std::to_string(k));
    for (const std::string& kind : kinds) {
        for (bool alpha : {false, true}) {
            SearchContent(
                "bitmap-planar32", "seg-" + kind + (alpha ? "-alpha" : ""),
                [kind, alpha](unsigned w, unsigned h) { return PlanarSegments(kind, w, h, alpha); },
                [](unsigned w, unsigned h, const Bytes& data, unsigned n) { return BitmapUpdate(w, h, 32, data, true, n); },
                0xFFFF);
        }
    }
}

// NSCodec: every plane coded in one kind of segment. A coded plane must take fewer bytes than the
// plane, so segments longer than their output share it with one long run. "lit": literals (two
// values in turn) and one run of 4; "run3": runs of three ("v v 1") after one of 4; "run2" and
// "long2": runs of two in the short ("v v 0") and the 32-bit count's form, after one run of the
// plane's first share (a third, three quarters) that pays for their bytes; "run1row": runs of a row.
Bytes NSCodecCoded(const std::string& kind, size_t planeBytes, size_t rowBytes) {
    if (planeBytes < 8) return {};
    Bytes d;
    const size_t body = planeBytes - 4;
    size_t made = 0;
    uint8_t v = 0x31;
    auto next = [&v] { v = uint8_t(v == 0x31 ? 0x46 : 0x31); return v; };
    auto run = [&](size_t m, bool long32) {
        const uint8_t r = next();
        if (m == 1) {
            Put8(d, r);
        } else if (long32 || m - 2 >= 0xFF) {
            Put8(d, r), Put8(d, r), Put8(d, 0xFF), Put32(d, uint32_t(m));
        } else {
            Put8(d, r), Put8(d, r), Put8(d, unsigned(m - 2));
        }
        made += m;
    };
    if (kind == "lit") {
        for (; made + 4 < body; ++made) Put8(d, next());
        run(body - made, false);
    } else {
        size_t n = std::max<size_t>(2, rowBytes);
        if (kind == "run3") n = 3, run(std::min<size_t>(4, body), false);
        if (kind == "run2") n = 2, run(std::min(body, body * 35 / 100 + 2), false);
        if (kind == "long2") n = 2, run(std::min(body, body * 3 / 4 + 2), false);
        while (made < body) run(std::min(n, body - made), kind == "long2");
    }
    for (unsigned i = 0; i < 4; ++i) Put8(d, 0x20 + i);
    if (d.size() >= planeBytes) return {};  // would read as raw, or is refused
    return d;
}

Bytes NSCodecContent(unsigned w, unsigned h, unsigned colourLoss, bool subsampled, const std::string& kind) {
    const size_t lumaWidth = subsampled ? (size_t{w} + 7) & ~size_t{7} : w;
    const size_t chromaWidth = subsampled ? lumaWidth / 2 : w;
    const size_t chromaRows = subsampled ? (size_t{h} + 1) / 2 : h;
    std::vector<Bytes> planes = {NSCodecCoded(kind, lumaWidth * h, lumaWidth),
                                 NSCodecCoded(kind, chromaWidth * chromaRows, chromaWidth),
                                 NSCodecCoded(kind, chromaWidth * chromaRows, chromaWidth)};
    for (const Bytes& p : planes)
        if (p.empty()) return {};
    planes.push_back({});  // alpha: not read
    Bytes out;
    for (const Bytes& plane : planes) Put32(out, uint32_t(plane.size()));
    Put8(out, colourLoss), Put8(out, subsampled ? 1 : 0), Put8(out, 0), Put8(out, 0);
    for (const Bytes& plane : planes) Append(out, plane);
    return out;
}

void NSCodecContent() {
    for (const char* kind : {"lit", "run2", "run3", "long2", "run1row"}) {
        for (unsigned loss : {1u, 2u, 7u}) {
            for (bool ss : {false, true}) {
                const std::string k = kind;
                SearchContent(
                    "surface-nscodec", std::string("coded-") + kind + "-cll" + std::to_string(loss) + (ss ? "-ss" : ""),
                    [k, loss, ss](unsigned w, unsigned h) { return NSCodecContent(w, h, loss, ss, k); },
                    [](unsigned w, unsigned h, const Bytes& data, unsigned n) { return SurfaceBits(1, w, h, data, n); },
                    1 << 20);
            }
        }
    }
}

// Bulk decompression is paid by what it makes: each decompressed byte adds kPerByte units to its
// update's budget, so a packet's instructions are shown per kPerByte units a byte it produced.
void BulkContentRow(const std::string& format, const std::string& content, uint8_t flags, const Bytes& payload,
                    uint32_t output, const Bytes& before = {}, uint8_t beforeFlags = 0) {
    auto d = std::make_shared<RDP::CRdpBulkDataDecompressor>();
    Row r;
    r.name = "shape/bulk-" + format + "/" + content + "/" + std::to_string(output);
    r.note = "decompressed bytes x kPerByte";
    r.received = double(payload.size());
    r.second = output;
    r.secondUnit = "out-bytes";
    r.prepare = [d, before, beforeFlags] {
        d->Flush();
        if (!before.empty()) d->Decompress(beforeFlags, RdpReader(before.data(), before.size()));
    };
    r.run = [d, flags, payload] {
        return d->Decompress(flags, RdpReader(payload.data(), payload.size())) ==
               RDP::CRdpBulkDataDecompressor::Result::Decompressed;
    };
    r.check = [d, output] { return d->getOutputSize() == output; };
    r.charged = [output] { return double(output) * RDP::CDrawingBudget::kPerByte; };
    Count(r);
}

void BulkContent() {
    constexpr uint8_t kCompressed = 0x20, kAtFront = 0x40, kFlushed = 0x80;
    for (bool big : {false, true}) {
        const std::string format = big ? "mppc64k" : "mppc8k";
        const uint8_t type = big ? 1 : 0;
        const uint32_t window = big ? 65536 : 8192;
        const uint32_t farthest = window - 1;  // the farthest offset inside the window
        // literals in their 8- and 9-bit forms
        for (unsigned high : {0u, 1u}) {
            qeltest::MppcWriter w(big);
            for (uint32_t i = 0; i < window; ++i) w.literal(uint8_t(high ? 0x80 | (i * 7) : (i * 7) & 0x7F));
            BulkContentRow(format, high ? "literals9" : "literals8", kCompressed | kFlushed | type, w.finish(), window);
        }
        // copies of each length at each offset form's shortest and longest offset, after a history
        // of literals the copies read from (its own packet, outside the count)
        qeltest::MppcWriter fill(big);
        for (uint32_t i = 0; i < window; ++i) fill.literal(uint8_t((i * 13) & 0x7F));
        const Bytes history = fill.finish();
        for (uint32_t length : {3u, 4u, 7u, 8u, 15u, 16u, 255u, 256u}) {
            for (uint32_t offset : {1u, 63u, 64u, 319u, 320u, 2367u, 2368u, farthest}) {
                if (offset > window - 1) continue;
                qeltest::MppcWriter w(big);
                uint32_t made = 0;
                while (made + length <= window) w.copy(offset, length), made += length;
                // after the history: from the front, the copies reach back into the old bytes
                BulkContentRow(format, "copy" + std::to_string(length) + "-at" + std::to_string(offset),
                               kCompressed | kAtFront | type, w.finish(), made, history, kCompressed | kFlushed | type);
            }
        }
        // the longest copies of one byte
        qeltest::MppcWriter w(big);
        w.literal(1);
        for (uint32_t made = 1; made < window;) {
            const uint32_t n = std::min(window - made, big ? 65535u : 8191u);
            if (n < 3) break;
            w.copy(1, n), made += n;
        }
        BulkContentRow(format, "longest", kCompressed | kFlushed | type, w.finish(), window);
    }
    // RDP 6.0: literals, new offsets of each form, the cached offsets, the shortest and longest copies
    constexpr uint8_t kRdp60 = 2;
    {
        qeltest::Rdp60Writer w;
        for (uint32_t i = 0; i < 65535; ++i) w.literal(uint8_t(i * 7));
        BulkContentRow("rdp60", "literals", kCompressed | kFlushed | kRdp60, w.end().finish(), 65535);
    }
    qeltest::Rdp60Writer fill;
    for (uint32_t i = 0; i < 32768; ++i) fill.literal(uint8_t(i * 13));
    const Bytes history = fill.end().finish();
    for (uint32_t length : {2u, 3u, 4u, 8u, 9u, 16u, 17u, 768u, 769u, 770u, 16385u}) {
        for (uint32_t offset : {1u, 3u, 4u, 31u, 32u, 255u, 256u, 4095u, 4096u, 32767u}) {
            for (bool cached : {false, true}) {
                if (cached && (offset != 1 || 3 * length > 32768)) continue;
                // cached: two offsets, then the second of the cache again and again (the two trade places)
                qeltest::Rdp60Writer w;
                uint32_t made = 0;
                if (cached) w.copy(7, length), w.copy(9, length), made += 2 * length;
                while (made + length <= 32768) {
                    if (cached) w.cached(1, length);
                    else w.copy(offset, length);
                    made += length;
                }
                BulkContentRow("rdp60", (cached ? "cached" : "copy" + std::to_string(length) + "-at" +
                                                               std::to_string(offset)) +
                                            (cached ? std::to_string(length) : ""),
                               kCompressed | kRdp60, w.end().finish(), made, history, kCompressed | kFlushed | kRdp60);
            }
        }
    }
}

}  // namespace

void CodecShapeRows() {
    if (!EveryWidth()) {
        InterleavedShapes();
        RawShapes();
        PlanarShapes();
        NSCodecShapes();
        CacheBitmapShapes();
    }
    InterleavedContent();
    PlanarContent();
    NSCodecContent();
    if (!EveryWidth()) BulkContent();
}

}  // namespace sweep
