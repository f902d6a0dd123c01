// Decode speed of the bitmap codecs on the independent encoder's desktop streams, single-threaded,
// in Mpixel/s, alone and ("Drawn") through the drawing path. Each iteration decodes a whole
// 1920 x 1080 frame (510 tiles or one stream); the destination and the decoders are set up once,
// so the loop allocates nothing (allocs_per_frame shows it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "AllocationCounter.h"
#include "DrawingPath.h"
#include "Codecs/CNSCodecDecompressor.h"
#include "RDPHelpers/DecompressPlanar.h"
#include "RDPHelpers/DecompressRLEBitmapStream.h"
#include "tests/TestSupport/PlanarEncoder.h"
#include "tests/TestSupport/RleEncoder.h"
#include "tests/TestSupport/SharedData.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encoded tiles laid end to end in data; each entry of tiles gives the offset and length of its
// own stream. pixels is the sum over the tiles, the work of one iteration.
struct TileStreams {
    Bytes data;
    std::vector<qeltest::StreamTile> tiles;
    double pixels = 0;
};

TileStreams LoadTiles(const std::string& bin, const std::string& csv) {
    TileStreams t{qeltest::ReadSharedFile(bin), qeltest::ReadTiles(csv)};
    for (const auto& tile : t.tiles) t.pixels += double(tile.width) * tile.height;
    return t;
}

// Rate and heap allocations per frame of the timed loop; `allocationsBefore` is read just before it.
void SetRate(benchmark::State& state, double pixels, uint64_t allocationsBefore) {
    const uint64_t allocations = g_allocations.load() - allocationsBefore;  // before the counters allocate
    // Guards the division when no iteration was run.
    const double frames = state.iterations() ? double(state.iterations()) : 1.0;
    // The library multiplies by the iterations and divides by the time, so pixels is for one
    // frame: 2,073,600 pixels decoded in 2 ms show as 1036.8.
    state.counters["Mpixel/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["allocs_per_frame"] = benchmark::Counter(double(allocations) / frames);
}

// Decodes the tiles one after another with the given bit depth. Only the 8-bit benchmark passes a
// palette; the others leave it null.
void RunTiles(benchmark::State& state, const TileStreams& t, unsigned bpp, const uint32_t* palette = nullptr) {
    if (t.tiles.empty() || t.data.empty()) {
        state.SkipWithError("stream files missing");
        return;
    }
    // One 64 x 64 tile of 32-bit pixels, 16,384 bytes, which every decode overwrites. The rate
    // therefore leaves out the cost of writing across a full-size frame.
    std::vector<uint32_t> tile(64 * 64);
    auto decode = [&](const qeltest::StreamTile& s) {
        return RDPHelpers::DecompressRLEBitmapStream<RdpColorRGBA>(
            reinterpret_cast<uint8_t*>(tile.data()), tile.size() * 4, static_cast<uint16_t>(s.width),
            static_cast<uint16_t>(s.height), t.data.data() + s.offset, static_cast<uint32_t>(s.length),
            static_cast<uint16_t>(bpp), true, palette);
    };
    // An untimed pass over all tiles: it proves that each one decodes, so the loop below need not
    // check, and it gets first-use work out of the way before allocations are counted.
    for (const auto& s : t.tiles) {
        if (!decode(s)) {
            state.SkipWithError("a tile does not decode");
            return;
        }
    }
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        for (const auto& s : t.tiles) benchmark::DoNotOptimize(decode(s));
        // Makes the compiler treat the pixels as read, so that it cannot drop the writes to a tile
        // nobody looks at.
        benchmark::ClobberMemory();
    }
    SetRate(state, t.pixels, allocations);
}

void BM_PlanarRleTiles(benchmark::State& state) {
    // Static because the library may call the function several times while it settles on an
    // iteration count; the files are then read just once.
    static const TileStreams t = LoadTiles("streams/planar-desktop-rle.bin", "streams/planar-desktop-rle.tiles.csv");
    RunTiles(state, t, 32);
}

void BM_PlanarRleFrame(benchmark::State& state) {
    static const Bytes frame = qeltest::ReadSharedFile("streams/planar-desktop-rle-frame.bin");
    // The full frame, 8,294,400 bytes, so unlike the tile benchmarks this one includes writing to
    // a large destination.
    std::vector<uint32_t> out(1920 * 1080);
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        const bool ok = RDPHelpers::DecompressPlanar<RdpColorRGBA>(reinterpret_cast<uint8_t*>(out.data()),
                                                                   out.size() * 4, 1920, 1080, frame.data(),
                                                                   static_cast<uint32_t>(frame.size()), false);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    SetRate(state, 1920.0 * 1080, allocations);
}

void BM_Interleaved16Tiles(benchmark::State& state) {
    static const TileStreams t =
        LoadTiles("streams/interleaved-desktop-16bpp.bin", "streams/interleaved-desktop-16bpp.tiles.csv");
    RunTiles(state, t, 16);
}

void BM_Interleaved24Tiles(benchmark::State& state) {
    static const TileStreams t =
        LoadTiles("streams/interleaved-desktop-24bpp.bin", "streams/interleaved-desktop-24bpp.tiles.csv");
    RunTiles(state, t, 24);
}

// Our own fixtures: the desktop encoded tile by tile on the 64 x 64 grid by `encode` (source pixels
// BGRA, rows 1920 apart; tile origin and size).
TileStreams EncodeDesktopTiles(
    const std::function<Bytes(const uint8_t*, unsigned, unsigned, unsigned, unsigned)>& encode) {
    TileStreams t;
    const Bytes source = qeltest::ReadSharedFile("streams/image-desktop.bgra.gz");
    // A missing or wrongly sized image gives an empty result, which RunTiles reports instead of
    // timing nothing.
    if (source.size() != size_t{1920} * 1080 * 4) return t;
    for (unsigned ty = 0; ty < 1080; ty += 64)
        for (unsigned tx = 0; tx < 1920; tx += 64) {
            // 1920 is 30 whole tiles, but 1080 is 16 tiles and 56 rows, so the last row of tiles,
            // at y 1024, is 56 high. That makes 17 rows of 30, or 510 tiles.
            const unsigned w = 64, h = ty + 64 <= 1080 ? 64 : 1080 - ty;
            const Bytes stream = encode(source.data(), tx, ty, w, h);
            // The offset is the size of data before this stream is added, so the entry has to be
            // pushed before the insert.
            t.tiles.push_back({static_cast<unsigned>(t.tiles.size()), tx, ty, w, h, t.data.size(), stream.size()});
            t.data.insert(t.data.end(), stream.begin(), stream.end());
            t.pixels += double(w) * h;
        }
    return t;
}

// The desktop reduced to 3-3-2 palette indices.
TileStreams MakeInterleaved8Tiles() {
    return EncodeDesktopTiles([](const uint8_t* source, unsigned tx, unsigned ty, unsigned w, unsigned h) {
        std::vector<uint32_t> indices(size_t{w} * h);
        for (unsigned k = 0; k < h; ++k)
            for (unsigned x = 0; x < w; ++x) {
                // Rows go to the encoder bottom first: for the last row of tiles, 56 high at y
                // 1024, k = 0 reads source row 1079.
                const uint8_t* p = &source[((size_t{ty} + h - 1 - k) * 1920 + tx + x) * 4];
                // Red takes bits 7 to 5, green 4 to 2 and blue 1 to 0. Red C8, green 64, blue 96
                // give C0 | 0C | 02 = CE. The palette in BM_Interleaved8Tiles undoes this layout,
                // so the two must change together.
                indices[size_t{k} * w + x] = (p[2] & 0xE0) | ((p[1] & 0xE0) >> 3) | (p[0] >> 6);
            }
        return qeltest::EncodeInterleavedRle(indices, w, h, 1);
    });
}

// The desktop as planar bitmaps with raw (uncompressed) planes.
TileStreams MakePlanarRawTiles() {
    return EncodeDesktopTiles([](const uint8_t* source, unsigned tx, unsigned ty, unsigned w, unsigned h) {
        qeltest::PlanarImage img;
        img.width = w, img.height = h;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                // Rows run top to bottom here, unlike the 8-bit tiles above. The source's fourth
                // byte is not used.
                const uint8_t* p = &source[((size_t{ty} + y) * 1920 + tx + x) * 4];
                img.r.push_back(p[2]), img.g.push_back(p[1]), img.b.push_back(p[0]);
            }
        return qeltest::EncodePlanar(img, false, false);
    });
}

void BM_PlanarRawTiles(benchmark::State& state) {
    static const TileStreams t = MakePlanarRawTiles();
    RunTiles(state, t, 32);
}

void BM_Interleaved8Tiles(benchmark::State& state) {
    static const TileStreams t = MakeInterleaved8Tiles();
    static std::vector<uint32_t> palette = [] {
        std::vector<uint32_t> p(256);
        // Moves each field of the index back to the top of its channel: CE gives red C0, green 60,
        // blue 80. The bits cut off by the reduction stay zero, so the brightest blue is C0.
        for (unsigned i = 0; i < 256; ++i) p[i] = RdpColorRGBA::Make(i & 0xE0, (i << 3) & 0xE0, (i << 6) & 0xC0);
        return p;
    }();
    RunTiles(state, t, 8, palette.data());
}

void RunNSCodec(benchmark::State& state, const char* file) {
    const Bytes stream = qeltest::ReadSharedFile(std::string("streams/") + file);
    if (stream.empty()) {
        state.SkipWithError("stream file missing");
        return;
    }
    RDP::Codecs::CNSCodecDecompressor<RdpColorRGBA> codec;
    std::vector<uint32_t> out(1920 * 1080);
    // Const, so one reader serves every iteration from the start of the stream.
    const RdpReader source(stream.data(), stream.size());
    // The first frame sizes the plane buffers; the frames after it reuse them.
    if (!codec.Decompress(source, 1920, 1080, out.data(), out.size() * 4, -1920)) {
        state.SkipWithError("the stream does not decode");
        return;
    }
    // Read after the first frame, so that sizing the buffers does not count as an allocation of
    // the loop.
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        const bool ok = codec.Decompress(source, 1920, 1080, out.data(), out.size() * 4, -1920);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    SetRate(state, 1920.0 * 1080, allocations);
}

void BM_NSCodecLevel1(benchmark::State& state) { RunNSCodec(state, "nsc-desktop-cll1.bin"); }
void BM_NSCodecLevel3Subsampled(benchmark::State& state) { RunNSCodec(state, "nsc-desktop-cll3-ss.bin"); }

// The same streams through the engine's drawing path: update PDUs into the graphics dispatcher,
// pixels onto a 1920 x 1080 memory surface. Set beside the decoder alone, it shows what drawing adds.
void RunDrawn(benchmark::State& state, uint8_t updateCode, std::vector<Bytes> updates, double pixels) {
    if (updates.empty()) {
        state.SkipWithError("stream files missing");
        return;
    }
    qelbench::DrawingPath<> path(qelbench::kFrameW, qelbench::kFrameH);
    // Sends the whole frame once before timing, so that first-use setup is done and a refused
    // update ends the run with an error. Only acceptance is checked, not the pixels drawn.
    for (Bytes& u : updates) {
        if (!path.Push(updateCode, u)) {
            state.SkipWithError("an update is refused");
            return;
        }
    }
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        // Each iteration draws the same frame over the last one on the same surface.
        for (Bytes& u : updates) benchmark::DoNotOptimize(path.Push(updateCode, u));
        benchmark::ClobberMemory();
    }
    SetRate(state, pixels, allocations);
}

void RunTilesDrawn(benchmark::State& state, const TileStreams& t, unsigned bpp) {
    // Tiles of equal y that follow each other share an update, so 510 tiles in row order become 17
    // updates of 30. The conversion happens before RunDrawn starts timing.
    RunDrawn(state, 1, t.tiles.empty() ? std::vector<Bytes>() : qelbench::BitmapUpdates(t.data, t.tiles, bpp), t.pixels);
}

void BM_PlanarRleTilesDrawn(benchmark::State& state) {
    static const TileStreams t = LoadTiles("streams/planar-desktop-rle.bin", "streams/planar-desktop-rle.tiles.csv");
    RunTilesDrawn(state, t, 32);
}

void BM_Interleaved16TilesDrawn(benchmark::State& state) {
    static const TileStreams t =
        LoadTiles("streams/interleaved-desktop-16bpp.bin", "streams/interleaved-desktop-16bpp.tiles.csv");
    RunTilesDrawn(state, t, 16);
}

void BM_Interleaved24TilesDrawn(benchmark::State& state) {
    static const TileStreams t =
        LoadTiles("streams/interleaved-desktop-24bpp.bin", "streams/interleaved-desktop-24bpp.tiles.csv");
    RunTilesDrawn(state, t, 24);
}

void RunNSCodecDrawn(benchmark::State& state, const char* file) {
    const Bytes stream = qeltest::ReadSharedFile(std::string("streams/") + file);
    // The empty check has to come first: SurfaceBits writes its header even for an empty stream,
    // and RunDrawn would then not see that the file is missing.
    RunDrawn(state, 4, stream.empty() ? std::vector<Bytes>() : std::vector<Bytes>{qelbench::SurfaceBits(1, stream)},
             1920.0 * 1080);
}

void BM_NSCodecLevel1Drawn(benchmark::State& state) { RunNSCodecDrawn(state, "nsc-desktop-cll1.bin"); }
void BM_NSCodecLevel3SubsampledDrawn(benchmark::State& state) { RunNSCodecDrawn(state, "nsc-desktop-cll3-ss.bin"); }

}  // namespace

BENCHMARK(BM_PlanarRleTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanarRleFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanarRawTiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleaved16Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleaved24Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleaved8Tiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSCodecLevel1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSCodecLevel3Subsampled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanarRleTilesDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleaved16TilesDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Interleaved24TilesDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSCodecLevel1Drawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSCodecLevel3SubsampledDrawn)->Unit(benchmark::kMillisecond);
