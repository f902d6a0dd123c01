// Throughput of the hand-off from a producer to a loop's handler with buffers from a pool: the path
// every received update and channel PDU takes. allocs_per_msg counts heap allocations per message in
// steady state (after a warm-up); it should be 0.
#include "Utils/CEventLoop.h"
#include "Utils/CRdpBufferPool.h"
#include "Utils/CRdpEventMsg.h"
#include "Utils/IEventLoopHandler.h"

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using namespace RDP::Utils;

// Reads every byte, as a decoder would.
class ChecksumHandler : public IEventLoopHandler {
public:
    bool OnEvent(CRdpEventMsg& msg) override {
        uint32_t sum = 0;
        for (const unsigned char* p = msg.buffer->data.p; p < msg.buffer->data.end; ++p) sum += *p;
        m_sum += sum;
        return true;
    }
    uint32_t m_sum = 0;
};

// Sizes cycle through a small set, like a mix of bitmap updates, orders and pointers.
void PushToOnEvent(benchmark::State& state, bool mixedSizes) {
    static const unsigned kMix[] = {200, 1400, 16000, 64, 5000, 900, 32000, 3000};
    const unsigned size = static_cast<unsigned>(state.range(0));
    CRdpBufferPool pool(0x40000);
    ChecksumHandler handler;
    CEventLoop loop(12, "gfx_loop");
    loop.SetHandler(&handler);
    loop.Start();

    unsigned n = 0;
    auto pushOne = [&] {
        const unsigned bytes = mixedSizes ? kMix[n % 8] : size;
        ++n;
        IPoolableRdpBuffer* buffer = pool.GetBuffer(bytes);
        std::memset(buffer->data.out_ptr(), static_cast<int>(n), bytes);
        CRdpEventMsg msg(buffer, 0, EventMsgId::MsgFastPathUpdate, 0);
        loop.PushEvent(msg);
    };
    for (int i = 0; i < 2000; ++i) pushOne();
    loop.WaitUntilAllEventsProcessed();

    const uint64_t before = g_allocations.load();
    uint64_t bytesPushed = 0;
    for (auto _ : state) {
        bytesPushed += mixedSizes ? kMix[n % 8] : size;
        pushOne();
    }
    loop.WaitUntilAllEventsProcessed();
    const uint64_t allocations = g_allocations.load() - before;

    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytesPushed));
    state.counters["allocs_per_msg"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    loop.ExitLoop();
    loop.Join();
    benchmark::DoNotOptimize(handler.m_sum);
}

void BM_PushToOnEvent(benchmark::State& state) { PushToOnEvent(state, false); }
void BM_PushToOnEventMixedSizes(benchmark::State& state) { PushToOnEvent(state, true); }

}  // namespace

BENCHMARK(BM_PushToOnEvent)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_PushToOnEventMixedSizes)->Arg(0)->UseRealTime();
