// RemoteFX decoding speed on the independent encoder's 1920 x 1080 desktop frame (510 tiles), single
// thread: whole tiles per second, then each stage on its own (entropy decoding; LL3 differences,
// dequantisation and the inverse transform; colour conversion), and the message walk around them.
// allocs_per_frame counts the heap allocations of the timed loop: none once the decoder is warm.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "Codecs/CRfxStreamDecoder.h"
#include "Codecs/CRfxTileDecoder.h"
#include "Codecs/RfxMessageReader.h"

using namespace RDP::Codecs;

namespace {

using TileDecoder = CRfxTileDecoder<RdpColorRGBA>;

void CountAllocations(benchmark::State& state, uint64_t before) {
    const double frames = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["allocs_per_frame"] = benchmark::Counter(double(g_allocations.load() - before) / frames);
}

struct Frame {
    std::vector<uint8_t> bytes;
    std::vector<RfxTile> tiles;
    std::vector<RfxQuant> quants;
    bool rlgr1 = false;
};

// Loads the message and collects its tiles through the library's own reader.
const Frame& Load(const char* name) {
    static Frame frames[2];
    Frame& f = frames[name[12] == '1' ? 1 : 0];  // "rfx-desktop-rlgr1.bin"
    if (!f.bytes.empty()) return f;
    std::ifstream in(std::string(QEL_SHARED_DATA_DIR) + "/streams/" + name, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    RdpBuffer data(f.bytes.data(), f.bytes.size());
    RfxBlock block;
    while (!data.empty() && RfxMessageReader::ReadBlock(data, block)) {
        if (block.blockType != RfxBlockType::TileSet) continue;
        RfxTileSet ts;
        if (!RfxMessageReader::ReadTileSet(block.body, ts, f.quants)) break;
        f.rlgr1 = ts.rlgr1;
        RfxTile tile;
        for (unsigned i = 0; i < ts.numTiles && RfxMessageReader::ReadTile(ts.tiles, tile); ++i)
            f.tiles.push_back(tile);
    }
    return f;
}

void Tiles(benchmark::State& state, const char* name) {
    const Frame& f = Load(name);
    if (f.tiles.empty()) {
        state.SkipWithError("stream not found");
        return;
    }
    auto buffers = std::make_unique<CRfxDecodingBufferSet>();
    TileDecoder decoder;
    std::vector<RfxTile> tiles = f.tiles;
    std::vector<RfxQuant> quants = f.quants;
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        for (RfxTile& t : tiles) decoder.DecodeTile(t, quants.data(), f.rlgr1, *buffers);
        benchmark::DoNotOptimize(buffers->Output()[0]);
    }
    CountAllocations(state, allocations);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tiles.size()));
}

void EntropyStage(benchmark::State& state, const char* name) {
    const Frame& f = Load(name);
    auto buffers = std::make_unique<CRfxDecodingBufferSet>();
    std::vector<RfxTile> tiles = f.tiles;
    for (auto _ : state) {
        for (RfxTile& t : tiles) TileDecoder::EntropyDecode(t, f.rlgr1, *buffers);
        benchmark::DoNotOptimize(buffers->Y()[0]);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tiles.size()));
}

// Dequantisation and the transform take the same time whatever the coefficients hold, so the three
// planes of one real tile are reworked over and over (copied back each time to keep them realistic).
void TransformStage(benchmark::State& state) {
    const Frame& f = Load("rfx-desktop-rlgr3.bin");
    auto buffers = std::make_unique<CRfxDecodingBufferSet>();
    RfxTile tile = f.tiles.empty() ? RfxTile() : f.tiles[f.tiles.size() / 2];
    TileDecoder::EntropyDecode(tile, f.rlgr1, *buffers);
    std::vector<short> saved(buffers->Y(), buffers->Y() + 3 * 4096);  // Y, Cb, Cr lie back to back
    RfxQuant q = f.quants.empty() ? RfxQuant() : f.quants[0];
    for (auto _ : state) {
        std::copy(saved.begin(), saved.end(), buffers->Y());
        TileDecoder::Reconstruct(buffers->Y(), q, buffers->Temp());
        TileDecoder::Reconstruct(buffers->Cb(), q, buffers->Temp());
        TileDecoder::Reconstruct(buffers->Cr(), q, buffers->Temp());
        benchmark::DoNotOptimize(buffers->Y()[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

void CopyOnly(benchmark::State& state) {
    auto buffers = std::make_unique<CRfxDecodingBufferSet>();
    std::vector<short> saved(3 * 4096, 3);
    for (auto _ : state) {
        std::copy(saved.begin(), saved.end(), buffers->Y());
        benchmark::DoNotOptimize(buffers->Y()[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void ColourStage(benchmark::State& state) {
    auto buffers = std::make_unique<CRfxDecodingBufferSet>();
    for (int i = 0; i < 4096; ++i) {
        buffers->Y()[i] = static_cast<short>((i * 37) % 8000 - 4000);
        buffers->Cb()[i] = static_cast<short>((i * 11) % 4000 - 2000);
        buffers->Cr()[i] = static_cast<short>((i * 7) % 4000 - 2000);
    }
    for (auto _ : state) {
        TileDecoder::ColorConvert_YCbCr_to_RGB(buffers->Y(), buffers->Cb(), buffers->Cr(), 4096, buffers->Output());
        benchmark::DoNotOptimize(buffers->Output()[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

class NullSurface : public IRfxStreamSurface {
public:
    TileDecoder decoder;
    IRfxTileDecoder* GetRfxTileDecoder() override { return &decoder; }
    bool GetAutoFitArea(RfxRect&) override { return false; }
    void DrawTile(const RfxRect&, const RfxRect&, const uint32_t* pixels) override {
        benchmark::DoNotOptimize(pixels[0]);
    }
};

void WholeMessage(benchmark::State& state, const char* name) {
    const Frame& f = Load(name);
    NullSurface surface;
    CRfxStreamDecoder decoder(surface);
    std::vector<uint8_t> bytes = f.bytes;
    RfxRect dest;
    // The first message fills the decoder's tables; later ones of the same shape reuse them.
    RdpBuffer first(bytes.data(), bytes.size());
    if (!decoder.ProcessRfxStream(dest, first)) {
        state.SkipWithError("decode failed");
        return;
    }
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        RdpBuffer data(bytes.data(), bytes.size());
        if (!decoder.ProcessRfxStream(dest, data)) state.SkipWithError("decode failed");
    }
    CountAllocations(state, allocations);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.tiles.size()));
}

// A hostile update of the size the issue measured: 65,535 copies of one 64 x 64 rectangle over a tile
// set of 64 tiles (8 x 8, empty components), about 526 KB. The region's union is one piece, so the
// message costs its bytes and one tile's pixels; pixels_drawn counts the clips' areas per message.
std::vector<uint8_t> RepeatedRectangles() {
    std::vector<uint8_t> m;
    auto u8 = [&m](unsigned v) { m.push_back(static_cast<uint8_t>(v)); };
    auto u16 = [&](unsigned v) { u8(v & 0xFF), u8(v >> 8); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const unsigned rects = 65535, tiles = 64;
    u16(RfxBlockType::Region), u32(6 + 2 + 3 + 8 * rects + 4), u8(1), u8(0);
    u8(1), u16(rects);
    for (unsigned i = 0; i < rects; ++i) u16(0), u16(0), u16(64), u16(64);
    u16(0xCAC1), u16(1);
    u16(RfxBlockType::TileSet), u32(6 + 2 + 14 + 5 + 19 * tiles), u8(1), u8(0);
    u16(0xCAC2), u16(0), u16(4 << 10), u8(1), u8(64), u16(tiles), u32(19 * tiles);
    for (uint8_t q : {0x66, 0x66, 0x77, 0x88, 0x98}) u8(q);
    for (unsigned t = 0; t < tiles; ++t) {
        u16(0xCAC3), u32(19), u8(0), u8(0), u8(0), u16(t % 8), u16(t / 8), u16(0), u16(0), u16(0);
    }
    return m;
}

class CountingSurface : public NullSurface {
public:
    uint64_t pixels = 0;
    void DrawTile(const RfxRect&, const RfxRect& clip, const uint32_t* pixels_) override {
        pixels += uint64_t(clip.width) * uint64_t(clip.height);
        benchmark::DoNotOptimize(pixels_[0]);
    }
};

void RepeatedRectangleMessage(benchmark::State& state) {
    std::vector<uint8_t> bytes = RepeatedRectangles();
    CountingSurface surface;
    CRfxStreamDecoder decoder(surface);
    RfxRect dest;
    for (auto _ : state) {
        RdpBuffer data(bytes.data(), bytes.size());
        if (!decoder.ProcessRfxStream(dest, data)) state.SkipWithError("decode failed");
    }
    const double messages = state.iterations() ? double(state.iterations()) : 1.0;
    state.counters["pixels_drawn"] = benchmark::Counter(double(surface.pixels) / messages);
    state.counters["bytes"] = benchmark::Counter(double(bytes.size()));
}

}  // namespace

BENCHMARK(RepeatedRectangleMessage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tiles, rlgr3, "rfx-desktop-rlgr3.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tiles, rlgr1, "rfx-desktop-rlgr1.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntropyStage, rlgr3, "rfx-desktop-rlgr3.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntropyStage, rlgr1, "rfx-desktop-rlgr1.bin")->Unit(benchmark::kMillisecond);
BENCHMARK(TransformStage);  // per tile: three planes
BENCHMARK(CopyOnly);        // the copy TransformStage includes, to subtract
BENCHMARK(ColourStage);     // per tile
BENCHMARK_CAPTURE(WholeMessage, rlgr3, "rfx-desktop-rlgr3.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeMessage, rlgr1, "rfx-desktop-rlgr1.bin")->Unit(benchmark::kMillisecond);
