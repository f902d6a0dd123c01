// The software renderer in RDPColorRGBA on the memory surface (which takes its desktop lock per
// operation, as a platform surface does): solid fills, blits, scrolls and raster operations.
// Blits and scrolls run beside a plain memcpy/memmove of the same bytes in the same program, so
// their ratio can be read directly. allocs_per_call counts heap allocations per drawing call in
// steady state; it should be 0.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "AllocationCounter.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "RDPHelpers/CRawCachedImage.h"

namespace {

constexpr int32_t kScreenW = 1280, kScreenH = 720;
constexpr size_t kScreenBytes = size_t(kScreenW) * kScreenH * 4;

using RDPHelpers::CMemoryRdpGraphics;

struct Bench {
    CMemoryRdpGraphics surface{kScreenW, kScreenH};
    RDP::CRdpRectList list{1};
    RDP::NativeObjectPtr<RDPHelpers::CRawCachedImage> screenImage{RDPHelpers::CRawCachedImage::Create(kScreenW, kScreenH)};
    RDP::NativeObjectPtr<RDPHelpers::CRawCachedImage> tile{RDPHelpers::CRawCachedImage::Create(64, 64)};

    Bench() {
        for (size_t i = 0; i < screenImage->SizeBytes(); ++i) screenImage->Bits()[i] = static_cast<unsigned char>(i * 7);
        for (size_t i = 0; i < tile->SizeBytes(); ++i) tile->Bits()[i] = static_cast<unsigned char>(i * 13);
    }
};

// Runs `call` once per iteration and reports allocations per call after a warm-up.
template <class F>
void Measure(benchmark::State& state, int64_t bytesPerCall, F call) {
    for (int i = 0; i < 3; ++i) call(0);
    const uint64_t before = g_allocations.load();
    int64_t n = 0;
    for (auto _ : state) call(n++);
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(g_allocations.load() - before) / double(n ? n : 1));
    state.SetBytesProcessed(n * bytesPerCall);
    state.SetItemsProcessed(n);
}

void BM_SolidFill16x16(benchmark::State& state) {
    Bench b;
    Measure(state, 16 * 16 * 4, [&](int64_t i) {
        b.surface.SetFillColor(RDP::CRdpColor{uint8_t(i), 0x40, 0x80, 0xFF});
        b.list.rects[0] = RDP::CRdpRect{int32_t(i * 16 % (kScreenW - 16)), int32_t(i * 16 / kScreenW * 16 % (kScreenH - 16)), 16, 16};
        b.surface.FillRects(b.list, 0xF0);
    });
}
BENCHMARK(BM_SolidFill16x16);

void BM_SolidFillFullScreen(benchmark::State& state) {
    Bench b;
    Measure(state, kScreenBytes, [&](int64_t i) {
        b.surface.SetFillColor(RDP::CRdpColor{uint8_t(i), 0x40, 0x80, 0xFF});
        b.list.rects[0] = RDP::CRdpRect{0, 0, kScreenW, kScreenH};
        b.surface.FillRects(b.list, 0xF0);
    });
}
BENCHMARK(BM_SolidFillFullScreen);

void BM_MemsetFullScreen(benchmark::State& state) {
    std::vector<uint8_t> screen(kScreenBytes);
    Measure(state, kScreenBytes, [&](int64_t i) {
        std::memset(screen.data(), int(i), screen.size());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MemsetFullScreen);

void BM_SrcCopyBlitFullScreen(benchmark::State& state) {
    Bench b;
    Measure(state, kScreenBytes, [&](int64_t) {
        b.surface.BitBlt(RDP::CRdpRect{0, 0, kScreenW, kScreenH}, b.screenImage.get(), RDP::CRdpPoint{0, 0}, 0xCC);
    });
}
BENCHMARK(BM_SrcCopyBlitFullScreen);

void BM_MemcpyFullScreen(benchmark::State& state) {
    std::vector<uint8_t> from(kScreenBytes, 1), to(kScreenBytes);
    Measure(state, kScreenBytes, [&](int64_t) {
        std::memcpy(to.data(), from.data(), kScreenBytes);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MemcpyFullScreen);

// Scrolls by one text line (16 rows) in both directions: the overlapping screen-to-screen copy.
void BM_ScrollFullScreen(benchmark::State& state) {
    Bench b;
    const bool down = state.range(0) != 0;
    const int32_t h = kScreenH - 16;
    Measure(state, int64_t(kScreenW) * h * 4, [&](int64_t) {
        if (down)
            b.surface.CopyArea(RDP::CRdpRect{0, 16, kScreenW, h}, RDP::CRdpRect{0, 0, kScreenW, h}, 0xCC);
        else
            b.surface.CopyArea(RDP::CRdpRect{0, 0, kScreenW, h}, RDP::CRdpRect{0, 16, kScreenW, h}, 0xCC);
    });
}
BENCHMARK(BM_ScrollFullScreen)->Arg(0)->Arg(1)->ArgName("down");

void BM_MemmoveFullScreen(benchmark::State& state) {
    std::vector<uint8_t> screen(kScreenBytes, 1);
    const size_t row = size_t(kScreenW) * 4, bytes = row * (kScreenH - 16);
    const bool down = state.range(0) != 0;
    Measure(state, int64_t(bytes), [&](int64_t) {
        if (down)
            std::memmove(screen.data() + 16 * row, screen.data(), bytes);
        else
            std::memmove(screen.data(), screen.data() + 16 * row, bytes);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_MemmoveFullScreen)->Arg(0)->Arg(1)->ArgName("down");

void BM_PatInvertFullScreen(benchmark::State& state) {
    Bench b;
    Measure(state, kScreenBytes, [&](int64_t) {
        b.surface.SetFillColor(RDP::CRdpColor{0xFF, 0x00, 0xFF, 0xFF});
        b.list.rects[0] = RDP::CRdpRect{0, 0, kScreenW, kScreenH};
        b.surface.FillRects(b.list, 0x5A);
    });
}
BENCHMARK(BM_PatInvertFullScreen);

void BM_PatInvertBrushFullScreen(benchmark::State& state) {
    Bench b;
    Measure(state, kScreenBytes, [&](int64_t) {
        b.surface.SetFillColor(RDP::CRdpColor{0xFF, 0x00, 0xFF, 0xFF});
        b.surface.SetPattern(RDP::CRdpPattern{{0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}});
        b.surface.SetPatternOrigin(3, 1);
        b.list.rects[0] = RDP::CRdpRect{0, 0, kScreenW, kScreenH};
        b.surface.PatternFillRects(b.list, 0x5A);
    });
}
BENCHMARK(BM_PatInvertBrushFullScreen);

void BM_SrcInvertFullScreen(benchmark::State& state) {
    Bench b;
    Measure(state, kScreenBytes, [&](int64_t) {
        b.surface.BitBlt(RDP::CRdpRect{0, 0, kScreenW, kScreenH}, b.screenImage.get(), RDP::CRdpPoint{0, 0}, 0x66);
    });
}
BENCHMARK(BM_SrcInvertFullScreen);

// Cached 64 x 64 bitmaps drawn across the screen, as MemBlt orders do; items/s is draws per second.
void BM_Bitmap64Draw(benchmark::State& state) {
    Bench b;
    Measure(state, 64 * 64 * 4, [&](int64_t i) {
        const int32_t x = int32_t(i * 64 % (kScreenW - 64)), y = int32_t(i * 64 / kScreenW * 64 % (kScreenH - 64));
        b.surface.BitBlt(RDP::CRdpRect{x, y, 64, 64}, b.tile.get(), RDP::CRdpPoint{0, 0}, 0xCC);
    });
}
BENCHMARK(BM_Bitmap64Draw);

// The same rows copied by hand; the row length is not a compile-time constant, as for any bitmap.
void BM_Memcpy64x64Rows(benchmark::State& state) {
    std::vector<uint8_t> screen(kScreenBytes), tile(64 * 64 * 4, 3);
    size_t rowBytes = 256;
    benchmark::DoNotOptimize(rowBytes);
    Measure(state, 64 * 64 * 4, [&](int64_t i) {
        const size_t x = size_t(i * 64 % (kScreenW - 64)), y = size_t(i * 64 / kScreenW * 64 % (kScreenH - 64));
        for (size_t r = 0; r < 64; ++r)
            std::memcpy(&screen[((y + r) * kScreenW + x) * 4], &tile[r * rowBytes], rowBytes);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_Memcpy64x64Rows);

}  // namespace
