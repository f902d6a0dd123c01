// ClearCodec decode speed on a screen-content frame of our own, single-threaded, in Mpixel/s. The
// 1920 x 1080 frame is a desktop: a shaded background, windows with title bars, lines of text in
// bands of vertical bars, icons in RLEX, a photo in NSCodec and a patch of raw pixels, encoded by
// the test encoder as one stream. The stream starts with a cache reset, so every iteration decodes
// it exactly as the first did; the decoder's stores and bar arrays are set up by a warm-up decode,
// so the loop allocates nothing (allocs_per_frame shows it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "AllocationCounter.h"
#include "Codecs/CRdpImageDecompressor.h"
#include "Codecs/ClearCodec/CClearCodecDecoder.h"
#include "tests/TestSupport/ClearCodecEncoder.h"

namespace {

using qeltest::ClearCodecEncoder;
using qeltest::ClearImage;

uint32_t Hash(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    return v ^ (v >> 16);
}

struct Frame {
    ClearImage image;
    ClearCodecEncoder::Plan plan;
};

void FillRect(ClearImage& s, unsigned x0, unsigned y0, unsigned w, unsigned h, uint32_t rgb) {
    for (unsigned y = y0; y < y0 + h; ++y)
        for (unsigned x = x0; x < x0 + w; ++x) s.at(x, y) = rgb;
}

// One line of text: 60 letter shapes 7 pixels wide over 12 rows, in one ink, on white.
void TextLine(ClearImage& s, unsigned x0, unsigned y0, unsigned w, uint32_t seed, uint32_t ink) {
    for (unsigned x = x0; x < x0 + w; ++x) {
        const unsigned word = (x - x0) / 64, letter = Hash(seed * 977 + (x - x0) / 7) % 60, col = (x - x0) % 7;
        if (col == 6 || ((x - x0) % 64) >= 56 || Hash(seed * 31 + word) % 7 == 0) continue;  // spacing
        const uint32_t shape = Hash(letter * 8 + col);
        const unsigned top = 2 + shape % 3, bottom = 8 + (shape >> 4) % 4;
        for (unsigned y = top; y < bottom; ++y)
            if ((shape >> (8 + y)) & 1 || col == 0 || y == top) s.at(x, y0 + y) = ink;
    }
}

Frame ScreenFrame() {
    Frame f{ClearImage(1920, 1080), {}};
    ClearImage& s = f.image;
    for (unsigned y = 0; y < 1080; ++y) FillRect(s, 0, y, 1920, 1, 0x204060 + (y / 8) * 0x000101);
    struct Window {
        unsigned x, y, w, h;
    } windows[] = {{60, 40, 900, 620}, {1000, 80, 860, 420}, {1000, 540, 860, 480}, {100, 700, 780, 320}};
    unsigned seed = 1;
    for (const Window& win : windows) {
        FillRect(s, win.x, win.y, win.w, win.h, 0xffffff);
        for (unsigned y = 0; y < 28; ++y) FillRect(s, win.x, win.y + y, win.w, 1, 0x3a6ea5 + y * 0x020202);
        for (unsigned ty = win.y + 40; ty + 16 < win.y + win.h - 8; ty += 18) {
            const unsigned width = win.w - 40 - (Hash(ty) % 5) * 60;
            const uint32_t ink = seed % 9 ? 0x101010 : 0x2040c0;
            TextLine(s, win.x + 20, ty, width, seed++, ink);
            f.plan.bands.push_back({win.x + 20, win.x + 20 + width - 1, ty, ty + 15, 0xffffff});
        }
    }
    // A row of 32 x 32 icons, few colours each.
    for (unsigned i = 0; i < 24; ++i) {
        const unsigned x0 = 80 + i * 40, y0 = 1076;
        for (unsigned y = 0; y < 32; ++y)
            for (unsigned x = 0; x < 32; ++x) {
                const unsigned ring = std::max(x > 15 ? x - 16 : 15 - x, y > 15 ? y - 16 : 15 - y);
                s.at(x0 + x, y0 - 32 + y) = ring > 13  ? 0x303030
                                            : ring > 9 ? 0xe0a020 + i
                                            : ring > 4 ? 0x40a040
                                                       : 0xffffff;
            }
        f.plan.subcodecs.push_back({x0, y0 - 32, 32, 32, ClearCodecEncoder::kRlex});
    }
    // A photo and a patch of raw pixels in the third window.
    for (unsigned y = 0; y < 240; ++y)
        for (unsigned x = 0; x < 320; ++x)
            s.at(1040 + x, 600 + y) =
                ((x * 3 + (Hash(y) & 7)) & 0xFF) << 16 | ((y * 2 + x) & 0xFF) << 8 | (Hash(x * y) & 0x3F);
    f.plan.subcodecs.push_back({1040, 600, 320, 240, ClearCodecEncoder::kNSCodec});
    for (unsigned y = 0; y < 40; ++y)
        for (unsigned x = 0; x < 40; ++x) s.at(1400 + x, 600 + y) = Hash(x + 40 * y) & 0xFFFFFF;
    f.plan.subcodecs.push_back({1400, 600, 40, 40, ClearCodecEncoder::kRaw});
    return f;
}

void BM_ClearCodecScreenFrame(benchmark::State& state) {
    static const Frame frame = ScreenFrame();
    ClearCodecEncoder encoder;
    const std::vector<uint8_t> stream = encoder.Encode(frame.image, frame.plan, -1, true);
    using Decompressor = RDP::CRdpImageDecompressor<RdpColorRGBA>;
    Decompressor facade(Decompressor::kNSCodec | Decompressor::kClearCodec);
    RDP::Codecs::IClearCodecDecoder* decoder = facade.GetClearCodecDecoder();
    auto decode = [&] {
        RdpReader src(stream.data(), stream.size());
        RdpBuffer out;
        return decoder->Decode(src, 1920, 1080, out);
    };
    if (!decoder || !decode()) {
        state.SkipWithError("the frame does not decode");
        return;
    }
    const ClearCodecEncoder::Stats& st = encoder.stats();
    const uint64_t allocations = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode());
        benchmark::ClobberMemory();
    }
    const double frames = state.iterations() ? double(state.iterations()) : 1.0;
    const double perFrame = double(g_allocations.load() - allocations) / frames;  // before the counters allocate
    state.counters["Mpixel/s"] =
        benchmark::Counter(1920.0 * 1080 * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["allocs_per_frame"] = benchmark::Counter(perFrame);
    state.counters["stream_KiB"] = benchmark::Counter(stream.size() / 1024.0);
    state.counters["bar_hits"] = benchmark::Counter(st.vbarHits);
    state.counters["short_hits"] = benchmark::Counter(st.shortHits);
    state.counters["short_misses"] = benchmark::Counter(st.shortMisses);
}
BENCHMARK(BM_ClearCodecScreenFrame)->Unit(benchmark::kMillisecond);

}  // namespace
