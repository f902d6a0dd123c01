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

}  // namespace

BENCHMARK_CAPTURE(Tiles, rlgr3, "rfx-desktop-rlgr3.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Tiles, rlgr1, "rfx-desktop-rlgr1.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntropyStage, rlgr3, "rfx-desktop-rlgr3.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EntropyStage, rlgr1, "rfx-desktop-rlgr1.bin")->Unit(benchmark::kMillisecond);
BENCHMARK(TransformStage);  // per tile: three planes
BENCHMARK(CopyOnly);        // the copy TransformStage includes, to subtract
BENCHMARK(ColourStage);     // per tile
BENCHMARK_CAPTURE(WholeMessage, rlgr3, "rfx-desktop-rlgr3.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholeMessage, rlgr1, "rfx-desktop-rlgr1.bin")->Unit(benchmark::kMillisecond);
