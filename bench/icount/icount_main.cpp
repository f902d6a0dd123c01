// Instructions per pixel of every decoder on the target, counted exactly by the qcount plugin under
// qemu (scripts/icount.sh runs it and prints the table). Each row decodes its frame once to warm up
// (buffers allocated, tables built), then once between the plugin's region marks, then checks the
// pixels outside the marks. "draw" rows take the same streams through the engine's drawing path:
// update PDUs into the graphics dispatcher, pixels onto a memory surface ("draw-blit": a surface
// that takes no decodes in place, as one whose lock must stay short). Bulk rows count per
// output byte. Rows marked "own" run on frames this program makes and encodes itself (a smooth
// photograph-like image and noise), so a gain that only suits the desktop streams shows; the "photo"
// and "noise" rows of the rfx and planar groups run on what the test servers sent while they showed
// those pictures (bench/streams), the RLGR1 ones on those RemoteFX tiles coded again as RLGR1.
//
// Output, one line per row on stdout: "ROW <k> <name> <units> <unit> <ok|FAIL> <hash> <allocations>";
// the plugin prints "QC <k> <instructions>" on stderr for the same k. Runs on any host too (the
// marks are failing writes), which checks the rows without counting them.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../AllocationCounter.h"
#include "../DrawingPath.h"
#include "../streams/BulkStreams.h"
#include "Android/CThreadLock.h"
#include "Codecs/CNSCodecDecompressor.h"
#include "Codecs/CRdpImageDecompressor.h"
#include "Codecs/CRfxStreamDecoder.h"
#include "Codecs/CRLGRDecoder.h"
#include "Codecs/CRfxTileDecoder.h"
#include "Codecs/RfxMessageBuilder.h"
#include "Codecs/RfxMessageReader.h"
#include "Codecs/RlgrTestEncoder.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "tests/TestSupport/BulkEncoder.h"
#include "tests/TestSupport/NSCodecEncoder.h"
#include "tests/TestSupport/PlanarEncoder.h"
#include "tests/TestSupport/RleEncoder.h"
#include "tests/TestSupport/SharedData.h"
#include "tools/common/SyntheticImages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frame = std::vector<uint32_t>;  // RdpColorRGBA pixels, top row first
constexpr unsigned kW = 1920, kH = 1080;
constexpr size_t kPixels = size_t{kW} * kH;

// The plugin's region marks: a write to a descriptor that never exists, made as a raw system call.
void Mark(unsigned region, bool end) { syscall(SYS_write, 987654, 0, 2 * region + (end ? 1 : 0)); }

uint64_t Fnv(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Image {
    Bytes bgra;  // B, G, R, A rows, top first
    uint8_t at(size_t pixel, int channel) const { return bgra[pixel * 4 + channel]; }  // 0 B, 1 G, 2 R
};

Frame ToFrame(const Image& img) {
    Frame f(kPixels);
    for (size_t i = 0; i < kPixels; ++i) f[i] = RdpColorRGBA::Make(img.at(i, 2), img.at(i, 1), img.at(i, 0));
    return f;
}

// PSNR of a decoded frame against the source, over red, green and blue.
double Psnr(const Frame& f, const Image& src) {
    double sum = 0;
    for (size_t i = 0; i < kPixels; ++i) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&f[i]);  // R, G, B, A bytes
        for (int c = 0; c < 3; ++c) {
            const double d = double(p[c]) - src.at(i, 2 - c);
            sum += d * d;
        }
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / (3.0 * kPixels)));
}

// ---- our own content ----

// The photo-like image and noise, the latter from the generator state the former left.
QelTools::PictureRandom g_random;
Image MakePhoto() { return Image{QelTools::MakePhoto(kW, kH, g_random)}; }
Image MakeNoise() { return Image{QelTools::MakeNoise(kW, kH, g_random)}; }

// ---- tile streams (classic bitmaps: planar at 32 bpp, interleaved RLE below) ----

struct Tiles {
    Bytes data;
    std::vector<qeltest::StreamTile> tiles;
    unsigned bpp = 32;
};

// A stream file's bytes and tile table, from the shared data or (recorded) from bench/streams.
Tiles LoadTilesAt(const std::string& base, unsigned bpp, bool gzipped) {
    Tiles t{qeltest::ReadDataFile(base + (gzipped ? ".bin.gz" : ".bin")), {}, bpp};
    if (!t.data.empty()) t.tiles = qeltest::ReadTilesFile(base + ".tiles.csv");
    return t;
}
Tiles LoadTiles(const std::string& base, unsigned bpp) {
    return LoadTilesAt(qeltest::SharedDataPath("streams/" + base), bpp, false);
}
std::string RecordedPath(const std::string& name) { return std::string(QEL_BENCH_STREAMS_DIR) + "/" + name; }

// One planar stream of the whole frame.
Tiles WholeFrame(const Bytes& stream) {
    Tiles t{stream, {}, 32};
    if (!stream.empty()) t.tiles.push_back({0, 0, 0, kW, kH, 0, stream.size()});
    return t;
}

// Encodes the image tile by tile on the 64 x 64 grid, as the stream files are laid out.
Tiles EncodeTiles(const Image& img, unsigned bpp, const std::function<Bytes(const Image&, unsigned, unsigned,
                                                                            unsigned, unsigned)>& encode) {
    Tiles t;
    t.bpp = bpp;
    for (unsigned ty = 0; ty < kH; ty += 64)
        for (unsigned tx = 0; tx < kW; tx += 64) {
            const unsigned w = 64, h = ty + 64 <= kH ? 64 : kH - ty;
            const Bytes s = encode(img, tx, ty, w, h);
            t.tiles.push_back({unsigned(t.tiles.size()), tx, ty, w, h, t.data.size(), s.size()});
            t.data.insert(t.data.end(), s.begin(), s.end());
        }
    return t;
}

Bytes EncodePlanarTile(const Image& img, unsigned tx, unsigned ty, unsigned w, unsigned h, bool rle) {
    qeltest::PlanarImage p;
    p.width = w, p.height = h;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const size_t i = size_t{ty + y} * kW + tx + x;
            p.r.push_back(img.at(i, 2)), p.g.push_back(img.at(i, 1)), p.b.push_back(img.at(i, 0));
        }
    return qeltest::EncodePlanar(p, rle, false);
}

Bytes EncodeInterleavedTile(const Image& img, unsigned tx, unsigned ty, unsigned w, unsigned h, unsigned bpp) {
    std::vector<uint32_t> wire;
    for (unsigned k = 0; k < h; ++k)
        for (unsigned x = 0; x < w; ++x) {
            const size_t i = size_t{ty + h - 1 - k} * kW + tx + x;  // bottom row first
            const uint32_t r = img.at(i, 2), g = img.at(i, 1), b = img.at(i, 0);
            wire.push_back(bpp == 16 ? ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3) : (r << 16 | g << 8 | b));
        }
    return qeltest::EncodeInterleavedRle(wire, w, h, bpp / 8);
}

// What the interleaved streams decode to: the expected file's codec pixels as RGBA.
Frame InterleavedExpected(const std::string& base, unsigned bpp) {
    const Bytes e = qeltest::ReadSharedFile("streams/" + base + ".expected.bin.gz");
    if (e.size() != kPixels * (bpp / 8)) return Frame();
    Frame f(kPixels);
    for (size_t i = 0; i < kPixels; ++i)
        f[i] = bpp == 16 ? RDPHelpers::ColorReader16::Read<RdpColorRGBA>(&e[i * 2])
                         : RDPHelpers::ColorReader24::Read<RdpColorRGBA>(&e[i * 3]);
    return f;
}

// Same for our own interleaved tiles (the encoder is lossless on its wire values).
Frame InterleavedOwnExpected(const Image& img, unsigned bpp) {
    Frame f(kPixels);
    for (size_t i = 0; i < kPixels; ++i) {
        uint8_t w[3];
        if (bpp == 16) {
            const unsigned v = (img.at(i, 2) >> 3) << 11 | (img.at(i, 1) >> 2) << 5 | img.at(i, 0) >> 3;
            w[0] = uint8_t(v), w[1] = uint8_t(v >> 8);
            f[i] = RDPHelpers::ColorReader16::Read<RdpColorRGBA>(w);
        } else {
            f[i] = RdpColorRGBA::Make(img.at(i, 2), img.at(i, 1), img.at(i, 0));
        }
    }
    return f;
}

// ---- the drawing path ----

// The memory surface, or (inPlace false) as a platform surface whose lock must stay short: no
// decodes in place, every bitmap through the scratch buffer and a blit.
class CCountedSurface : public RDPHelpers::CMemoryRdpGraphics {
public:
    explicit CCountedSurface(bool inPlace) : CMemoryRdpGraphics(kW, kH) { m_decodeInPlace = inPlace; }
};
using DrawingPath = qelbench::DrawingPath<CCountedSurface>;

// ---- rows ----

struct Row {
    std::string name;
    double units;
    const char* unit;
    bool ok;
    uint64_t hash;
    uint64_t allocations;
};

unsigned g_region = 0;
std::vector<Row> g_rows;

// Warm-up, then the counted run; `check` looks at the outcome afterwards and returns its hash (0: wrong).
void Count(const std::string& name, double units, const char* unit, const std::function<bool()>& run,
           const std::function<uint64_t()>& check) {
    const unsigned k = g_region++;
    bool ok = run();
    const uint64_t before = g_allocations.load();
    Mark(k, false);
    ok = run() && ok;
    Mark(k, true);
    const uint64_t allocations = g_allocations.load() - before;
    const uint64_t hash = ok ? check() : 0;
    std::printf("ROW %u %s %.0f %s %s %016llx %llu\n", k, name.c_str(), units, unit, hash ? "ok" : "FAIL",
                (unsigned long long)hash, (unsigned long long)allocations);
    std::fflush(stdout);
    g_rows.push_back({name, units, unit, hash != 0, hash, allocations});
}

uint64_t Exact(const Frame& got, const Frame& want) {
    if (got.size() != want.size() || got.empty()) return 0;
    if (std::memcmp(got.data(), want.data(), got.size() * 4) != 0) return 0;
    return Fnv(got.data(), got.size() * 4);
}

uint64_t Close(const Frame& got, const Image& src, double minPsnr) {
    if (got.size() != kPixels || Psnr(got, src) < minPsnr) return 0;
    return Fnv(got.data(), got.size() * 4);
}

// The decoder alone on a tile set: every tile decoded into its place on a frame (rows 1920 pixels
// apart), as a decoder that writes a caller's frame does; the check compares that frame.
void TileRows(const std::string& name, const Tiles& t, const std::function<uint64_t(const Frame&)>& check,
              bool draw) {
    if (t.tiles.empty()) {
        std::printf("SKIP %s: stream missing\n", name.c_str());
        return;
    }
    double pixels = 0;
    for (const auto& s : t.tiles) pixels += double(s.width) * s.height;
    RDP::CRdpImageDecompressor<RdpColorRGBA> decompressor;
    Frame frame(kPixels);
    Count(name, pixels, "px",
          [&] {
              bool ok = true;
              for (const auto& s : t.tiles) {
                  const size_t at = size_t{s.y} * kW + s.x;
                  ok = decompressor.DecompressRLEBitmapStreamStrided(
                           reinterpret_cast<uint8_t*>(&frame[at]), (kPixels - at) * 4, kW, uint16_t(s.width),
                           uint16_t(s.height), t.data.data() + s.offset, uint32_t(s.length), uint16_t(t.bpp), 1) == 1 &&
                       ok;
              }
              return ok;
          },
          [&] { return check(frame); });
    if (!draw) return;
    std::vector<Bytes> updates = qelbench::BitmapUpdates(t.data, t.tiles, t.bpp);
    for (bool inPlace : {true, false}) {
        DrawingPath path(inPlace);
        Count(name + (inPlace ? ".draw" : ".draw-blit"), pixels, "px",
              [&] {
                  bool ok = true;
                  for (Bytes& u : updates) ok = path.Push(RDP::CRdpGraphics::FastPathUpdate::Bitmap, u) && ok;
                  return ok;
              },
              [&] { return check(path.Pixels()); });
    }
}

void NSCodecRows(const std::string& name, const Bytes& stream, const std::function<uint64_t(const Frame&)>& check,
                 bool draw) {
    if (stream.empty()) {
        std::printf("SKIP %s: stream missing\n", name.c_str());
        return;
    }
    RDP::Codecs::CNSCodecDecompressor<RdpColorRGBA> codec;
    Frame out(kPixels);
    const RdpReader source(stream.data(), stream.size());
    Count(name, double(kPixels), "px", [&] { return codec.Decompress(source, kW, kH, out.data(), out.size() * 4, -int32_t(kW)); },
          [&] { return check(out); });
    if (!draw) return;
    Bytes update = qelbench::SurfaceBits(RDP::CRdpImage::kCodecNSCodec, stream);
    for (bool inPlace : {true, false}) {
        DrawingPath path(inPlace);
        Count(name + (inPlace ? ".draw" : ".draw-blit"), double(kPixels), "px",
              [&] { return path.Push(RDP::CRdpGraphics::FastPathUpdate::SurfaceCommands, update); },
              [&] { return check(path.Pixels()); });
    }
}

// Copies the tiles a RemoteFX message draws, cut to their clip, into a frame, and counts the pixels.
class FrameSurface : public RDP::Codecs::IRfxStreamSurface {
public:
    RDP::Codecs::CRfxTileDecoder<RdpColorRGBA> decoder;
    Frame frame = Frame(kPixels);
    uint64_t drawn = 0;
    bool outside = false;  // a clip reached beyond the frame: the message does not belong to this program
    RDP::Codecs::IRfxTileDecoder* GetRfxTileDecoder() override { return &decoder; }
    bool GetAutoFitArea(RDP::Codecs::RfxRect&) override { return false; }
    void DrawTile(const RDP::Codecs::RfxRect& tile, const RDP::Codecs::RfxRect& clip, const uint32_t* pixels) override {
        // The decoder keeps clip inside the tile; the frame is this program's to keep it within.
        if (clip.x < 0 || clip.y < 0 || clip.x + clip.width > int32_t(kW) || clip.y + clip.height > int32_t(kH)) {
            outside = true;
            return;
        }
        for (int32_t y = clip.y; y < clip.y + clip.height; ++y)
            std::memcpy(&frame[size_t(y) * kW + clip.x], &pixels[(y - tile.y) * 64 + (clip.x - tile.x)],
                        size_t(clip.width) * 4);
        drawn += uint64_t(clip.width) * uint64_t(clip.height);
    }
};

// One RemoteFX message drawn at 0,0 (a row per pixel it draws), then through the drawing path.
void RfxRows(const std::string& name, const Bytes& message, const std::function<uint64_t(const Frame&)>& check) {
    if (message.empty()) {
        std::printf("SKIP %s: stream missing\n", name.c_str());
        return;
    }
    // The drawing path's surface starts as the frame does, so the two compare whole wherever the
    // message draws.
    DrawingPath path(true);
    FrameSurface surface;
    surface.frame = path.Pixels();
    RDP::Codecs::CRfxStreamDecoder decoder(surface);
    Bytes copy = message;
    auto decode = [&] {
        RDP::Codecs::RfxRect dest;
        dest.width = kW, dest.height = kH;
        RdpBuffer data(copy.data(), copy.size());
        return decoder.ProcessRfxStream(dest, data) && !surface.outside;
    };
    decode();
    const double pixels = double(surface.drawn);
    Count(name, pixels, "px", decode, [&] { return check(surface.frame); });
    Bytes update = qelbench::SurfaceBits(RDP::CRdpImage::kCodecRemoteFX, message);
    const Frame decoded = surface.frame;
    Count(name + ".draw", pixels, "px",
          [&] { return path.Push(RDP::CRdpGraphics::FastPathUpdate::SurfaceCommands, update); },
          [&] { return Exact(path.Pixels(), decoded); });
}

// The message with every tile set coded again as RLGR1: the same coefficients, so the same pixels.
Bytes ToRlgr1(const Bytes& message) {
    using namespace RDP::Codecs;
    rfxtest::RfxMessageBuilder out;
    RdpReader data(message.data(), message.size());
    std::vector<short> coefficients(CRLGRDecoder::kMaxCoefficients);
    auto recode = [&](RdpReader component) {
        CRLGRDecoder::RLGR3Decode(component, coefficients.data(), int(coefficients.size()));
        return rfxtest::RlgrEncode(coefficients.data(), int(coefficients.size()), false);
    };
    while (!data.empty()) {
        const uint8_t* start = data.p;
        RfxBlock block;
        if (!RfxMessageReader::ReadBlock(data, block)) return {};
        if (block.blockType != RfxBlockType::TileSet) {
            out.bytes.insert(out.bytes.end(), start, data.p);
            continue;
        }
        RfxTileSet set;
        std::vector<RfxQuant> quants;
        if (!RfxMessageReader::ReadTileSet(block.body, set, quants)) return {};
        std::vector<std::vector<uint8_t>> quantBytes;
        for (unsigned i = 0; i < set.numQuant; ++i) {
            const uint8_t* q = set.tiles.p - 5 * (set.numQuant - i);
            quantBytes.emplace_back(q, q + 5);
        }
        std::vector<rfxtest::RfxMessageBuilder::Tile> tiles;
        for (unsigned i = 0; i < set.numTiles; ++i) {
            RfxTile tile;
            if (!RfxMessageReader::ReadTile(set.tiles, tile)) return {};
            rfxtest::RfxMessageBuilder::Tile t;
            t.qy = tile.quantIdxY, t.qcb = tile.quantIdxCb, t.qcr = tile.quantIdxCr, t.x = tile.xIdx, t.y = tile.yIdx;
            t.yData = recode(tile.YData), t.cbData = recode(tile.CbData), t.crData = recode(tile.CrData);
            tiles.push_back(std::move(t));
        }
        out.TileSet(quantBytes, tiles, 1);
    }
    return out.bytes;
}

// What the servers sent while showing the pictures (bench/streams/README.md): the file, the desktop
// it covers, the picture it showed there (and how close the stream comes to it, the clock's corner
// aside: 0 for exactly) and the hash of the pixels it decodes to.
struct Recorded {
    const char* row;
    const char* file;  // RemoteFX: the message; planar: the tiles' base name (.bin.gz and .tiles.csv)
    unsigned width, height;
    bool photo;      // else noise
    double minPsnr;  // 0: lossless
    uint64_t hash;
};

const Recorded kRecordedRfx[] = {
    {"rfx-photo-rlgr3", "rfx-photo-rlgr3.bin.gz", 1920, 1024, true, 39.5, 0x45bd6f68af6a0f38ull},
    {"rfx-noise-rlgr3", "rfx-noise-rlgr3.bin.gz", 384, 256, false, 31.3, 0xc2b7df7d53ac7cdbull},
};
const Recorded kRecordedPlanar[] = {
    {"planar-photo-tiles", "planar-shadow-photo", 384, 256, true, 0, 0xae63eb60f8c2699aull},
    {"planar-photo-alpha-tiles", "planar-xrdp-photo", 384, 256, true, 0, 0x98bf8e6601795ecfull},
    {"planar-noise-tiles", "planar-shadow-noise", 256, 256, false, 0, 0xf6878ffe99efd8e4ull},
};
// The servers' clock (48 pixels and a border) in the bottom-right corner of the recorded desktops.
constexpr unsigned kClockCorner = 50;

// Whether the frame's top-left width x height pixels show the picture outside the clock's corner:
// exactly, or (minPsnr above 0) at least that close over red, green and blue.
bool ShowsPicture(const Frame& f, const Recorded& r) {
    QelTools::PictureRandom random;
    const Bytes bgra = r.photo ? QelTools::MakePhoto(r.width, r.height, random)
                               : QelTools::MakeNoise(r.width, r.height, random);
    double sum = 0, n = 0;
    for (unsigned y = 0; y < r.height; ++y)
        for (unsigned x = 0; x < r.width; ++x) {
            if (x >= r.width - kClockCorner && y >= r.height - kClockCorner) continue;
            const uint8_t* got = reinterpret_cast<const uint8_t*>(&f[size_t{y} * kW + x]);  // R, G, B, A
            const uint8_t* want = &bgra[(size_t{y} * r.width + x) * 4];                    // B, G, R, A
            for (int c = 0; c < 3; ++c) {
                const double d = double(got[c]) - want[2 - c];
                if (d != 0 && r.minPsnr == 0) return false;
                sum += d * d;
            }
            n += 3;
        }
    return r.minPsnr == 0 || (sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (sum / n))) >= r.minPsnr;
}

// FNV-1a of the frame's top-left width x height pixels, rows in order.
uint64_t AreaHash(const Frame& f, unsigned width, unsigned height) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned y = 0; y < height; ++y) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&f[size_t{y} * kW]);
        for (size_t i = 0; i < size_t{width} * 4; ++i) h = (h ^ p[i]) * 1099511628211ull;
    }
    return h;
}

// The check of a recorded row: the picture, and the pixels they decoded to when they were recorded.
// The picture is looked at once (the draw rows give the same pixels, or their own hash differs).
std::function<uint64_t(const Frame&)> Expect(const Recorded& r) {
    auto looked = std::make_shared<bool>(false);
    return [r, looked](const Frame& f) -> uint64_t {
        if (f.size() != kPixels) return 0;
        if (!*looked && !ShowsPicture(f, r)) {
            std::fprintf(stderr, "icount: %s does not show its picture\n", r.row);
            return 0;
        }
        *looked = true;
        const uint64_t h = AreaHash(f, r.width, r.height);
        if (h != r.hash)
            std::fprintf(stderr, "icount: %s decodes to %016llx, not %016llx\n", r.row, (unsigned long long)h,
                         (unsigned long long)r.hash);
        return h == r.hash ? h : 0;
    };
}

// One decompressor over a recorded stream from an empty history; `check` sees the joined output.
void BulkRow(const std::string& name, const Bytes& file, const std::function<uint64_t(const Bytes&)>& check) {
    const std::vector<qeltest::BulkPacket> packets = qeltest::ParseBulk(file);
    if (packets.empty()) {
        std::printf("SKIP %s: stream missing\n", name.c_str());
        return;
    }
    uint64_t output = 0;
    for (const auto& p : packets) output += p.outputLength;
    auto d = std::make_unique<RDP::CRdpBulkDataDecompressor>();
    Bytes joined;
    bool keep = false;
    auto run = [&] {
        d->Flush();
        for (const auto& p : packets) {
            if (d->Decompress(p.flags, RdpReader(p.payload.data(), p.payload.size())) !=
                RDP::CRdpBulkDataDecompressor::Result::Decompressed)
                return false;
            if (keep) joined.insert(joined.end(), d->getOutput(), d->getOutput() + d->getOutputSize());
        }
        return true;
    };
    Count(name, double(output), "byte", run, [&] {
        keep = true;
        return run() ? check(joined) : 0;
    });
}

// The frame as a bitmap carries it, rows bottom first, up to `bytes`: RGB565 little-endian, or
// B, G, R, 0xFF with each colour's low three bits cleared.
Bytes BitmapBytes(const Image& img, bool smooth32, size_t bytes) {
    Bytes out;
    for (unsigned y = kH; y-- > 0 && out.size() < bytes;)
        for (unsigned x = 0; x < kW; ++x) {
            const size_t i = size_t{y} * kW + x;
            if (smooth32) {
                for (int c = 0; c < 3; ++c) out.push_back(img.at(i, c) & 0xF8);
                out.push_back(0xFF);
                continue;
            }
            const unsigned v = (img.at(i, 2) >> 3) << 11 | (img.at(i, 1) >> 2) << 5 | img.at(i, 0) >> 3;
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    out.resize(bytes);
    return out;
}

// Makes the streams of bench/streams/BulkStreams.h into dir (a host run; the files are kept there).
// The pictures must be the first this program makes (photo, then noise).
int WriteBulkStreams(const std::string& dir) {
    const Image photo = MakePhoto(), noise = MakeNoise();
    for (const qelbench::BulkStream& s : qelbench::kBulkStreams) {
        if (s.content == qelbench::BulkContent::Recorded) continue;
        const Bytes source = BitmapBytes(s.content == qelbench::BulkContent::Noise16 ? noise : photo,
                                         s.content == qelbench::BulkContent::SmoothPhoto32, s.sourceBytes);
        const Bytes file = qeltest::SerializeBulk(qeltest::CompressBulk(source, s.format, s.packetLimit));
        const std::string path = dir + "/" + s.name + ".bin";
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        if (!out) return 1;
        std::printf("%s: %zu bytes, source %u bytes, FNV-1a %016llx\n", path.c_str(), file.size(), s.sourceBytes,
                    (unsigned long long)qelbench::Fnv1a(source.data(), source.size()));
    }
    return 0;
}

// The drawing lock taken and dropped with nobody else about, as the phone's renderer does for every
// drawing operation (one a 64 x 64 tile of a bitmap update): each in a call of its own, as there.
__attribute__((noinline)) int TakeDrawingLock(CThreadLock& lock, const std::atomic<bool>& stopped)
    QEL_NO_THREAD_SAFETY_ANALYSIS {
    return lock.Lock("the renderer", &stopped);
}
__attribute__((noinline)) int DropDrawingLock(CThreadLock& lock) QEL_NO_THREAD_SAFETY_ANALYSIS { return lock.Unlock(); }

void DrawingLockRow() {
    constexpr unsigned kPairs = 10000;
    CThreadLock lock;
    const std::atomic<bool> stopped{false};
    Count("drawing-lock-pair", kPairs, "pair",
          [&] {
              bool ok = true;
              for (unsigned i = 0; i < kPairs; ++i)
                  ok = TakeDrawingLock(lock, stopped) == 0 && DropDrawingLock(lock) == 0 && ok;
              return ok;
          },
          [&] { return lock.HeldByCaller() ? uint64_t{0} : uint64_t{kPairs}; });
}

}  // namespace

int main(int argc, char** argv) {
    // An argument (rfx, planar, interleaved, nsc, bulk, own or lock) limits the run to that group;
    // "write-bulk-streams DIR" makes the bulk streams of bench/streams instead.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "write-bulk-streams" && argc > 2) return WriteBulkStreams(argv[2]);
    auto want = [&](const char* group) { return only.empty() || only == group; };
    const Bytes desktopBytes = qeltest::ReadSharedFile("streams/image-desktop.bgra.gz");
    if (desktopBytes.size() != kPixels * 4) {
        std::fprintf(stderr, "icount: streams/image-desktop.bgra.gz not found under %s\n", QEL_SHARED_DATA_DIR);
        return 2;
    }
    const Image desktop{desktopBytes};
    const Frame desktopFrame = ToFrame(desktop);
    auto exactly = [](const Frame& want) { return [&want](const Frame& f) { return Exact(f, want); }; };
    auto near = [](const Image& src, double psnr) { return [&src, psnr](const Frame& f) { return Close(f, src, psnr); }; };

    if (want("rfx")) {
        RfxRows("rfx-desktop-rlgr3", qeltest::ReadSharedFile("streams/rfx-desktop-rlgr3.bin"), near(desktop, 43.7));
        RfxRows("rfx-desktop-rlgr1", qeltest::ReadSharedFile("streams/rfx-desktop-rlgr1.bin"), near(desktop, 43.7));
        // The servers send RLGR3 only; the RLGR1 rows carry the same coefficients, so the same pixels.
        for (const Recorded& r : kRecordedRfx) {
            const Bytes message = qeltest::ReadDataFile(RecordedPath(r.file));
            RfxRows(r.row, message, Expect(r));
            Recorded rlgr1 = r;
            const std::string name = std::string(r.row).replace(std::string(r.row).rfind("rlgr3"), 5, "rlgr1");
            rlgr1.row = name.c_str();
            RfxRows(name, message.empty() ? message : ToRlgr1(message), Expect(rlgr1));
        }
    }
    if (want("planar")) {
        TileRows("planar-rle-tiles", LoadTiles("planar-desktop-rle", 32), exactly(desktopFrame), true);
        TileRows("planar-raw-tiles", EncodeTiles(desktop, 32, [](const Image& i, unsigned x, unsigned y, unsigned w,
                                                                 unsigned h) { return EncodePlanarTile(i, x, y, w, h, false); }),
                 exactly(desktopFrame), true);
        TileRows("planar-rle-frame", WholeFrame(qeltest::ReadSharedFile("streams/planar-desktop-rle-frame.bin")),
                 exactly(desktopFrame), false);
        for (const Recorded& r : kRecordedPlanar)
            TileRows(r.row, LoadTilesAt(RecordedPath(r.file), 32, true), Expect(r),
                     std::string(r.row).find("photo") != std::string::npos);
    }
    if (want("interleaved")) {
        const Frame e16 = InterleavedExpected("interleaved-desktop-16bpp", 16);
        const Frame e24 = InterleavedExpected("interleaved-desktop-24bpp", 24);
        TileRows("interleaved16-tiles", LoadTiles("interleaved-desktop-16bpp", 16), exactly(e16), true);
        TileRows("interleaved24-tiles", LoadTiles("interleaved-desktop-24bpp", 24), exactly(e24), true);
    }
    if (want("nsc")) {
        // Level 1 is within 2 of the source per channel (about 46 dB or better); level 3 subsampled about 37.7 dB.
        NSCodecRows("nsc-cll1", qeltest::ReadSharedFile("streams/nsc-desktop-cll1.bin"), near(desktop, 42.0), true);
        NSCodecRows("nsc-cll3-ss", qeltest::ReadSharedFile("streams/nsc-desktop-cll3-ss.bin"), near(desktop, 37.5), true);
    }
    if (want("bulk")) {
        const Bytes source = qeltest::ReadSharedFile("streams/bulk-src-desktop.bin.gz");
        auto equalsSource = [&source](const Bytes& out) { return out == source ? Fnv(out.data(), out.size()) : 0; };
        BulkRow("bulk-mppc8k", qeltest::ReadSharedFile("streams/bulk-mppc8k-desktop.bin"), equalsSource);
        BulkRow("bulk-mppc64k", qeltest::ReadSharedFile("streams/bulk-mppc64k-desktop.bin"), equalsSource);
        BulkRow("bulk-rdp60", qeltest::ReadSharedFile("streams/bulk-ncrush-desktop.bin"), equalsSource);
        for (const qelbench::BulkStream& s : qelbench::kBulkStreams)
            BulkRow(s.name, qeltest::ReadDataFile(RecordedPath(std::string(s.name) + ".bin")), [&s](const Bytes& out) {
                const bool ok = out.size() == s.sourceBytes && qelbench::Fnv1a(out.data(), out.size()) == s.hash;
                return ok ? Fnv(out.data(), out.size()) : 0;
            });
    }
    if (want("own")) {
        const Image photo = MakePhoto(), noise = MakeNoise();
        const Frame photoFrame = ToFrame(photo), noiseFrame = ToFrame(noise);
        for (const auto* content : {&photo, &noise}) {
            const std::string tag = content == &photo ? "own-photo" : "own-noise";
            const Frame& exact = content == &photo ? photoFrame : noiseFrame;
            TileRows(tag + "-planar-rle",
                     EncodeTiles(*content, 32, [](const Image& i, unsigned x, unsigned y, unsigned w, unsigned h) {
                         return EncodePlanarTile(i, x, y, w, h, true);
                     }),
                     exactly(exact), false);
            TileRows(tag + "-planar-rle-frame", WholeFrame(EncodePlanarTile(*content, 0, 0, kW, kH, true)),
                     exactly(exact), false);
            TileRows(tag + "-planar-raw",
                     EncodeTiles(*content, 32, [](const Image& i, unsigned x, unsigned y, unsigned w, unsigned h) {
                         return EncodePlanarTile(i, x, y, w, h, false);
                     }),
                     exactly(exact), false);
            const Frame e24 = InterleavedOwnExpected(*content, 24);
            TileRows(tag + "-interleaved24",
                     EncodeTiles(*content, 24, [](const Image& i, unsigned x, unsigned y, unsigned w, unsigned h) {
                         return EncodeInterleavedTile(i, x, y, w, h, 24);
                     }),
                     exactly(e24), false);
            // Stream rows bottom first, red, green, blue bytes.
            Bytes rgb(kPixels * 3);
            for (unsigned y = 0; y < kH; ++y)
                for (unsigned x = 0; x < kW; ++x)
                    for (int c = 0; c < 3; ++c)
                        rgb[(size_t{kH - 1 - y} * kW + x) * 3 + c] = content->at(size_t{y} * kW + x, 2 - c);
            const Bytes cll3 = qeltest::EncodeNSCodec(qeltest::MakeNSCodecPlanes(rgb, kW, kH, 3, true));
            // Lossy: the check is the decoded frame's hash staying what it was (printed), not a PSNR.
            NSCodecRows(tag + "-nsc-cll3-ss", cll3, [](const Frame& f) { return Fnv(f.data(), f.size() * 4); }, false);
        }
    }
    if (want("lock")) DrawingLockRow();
    bool ok = true;
    for (const Row& r : g_rows) ok = ok && r.ok;
    return ok ? 0 : 1;
}
