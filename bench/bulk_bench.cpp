// Bulk decompression speed in MB/s of output (10^6 bytes per second): the independent compressor's
// desktop streams, and the streams of bench/streams (photograph-like content and noise, see its
// README). One pass decodes the whole stream from an empty history; before timing, the joined
// output of one pass must have the stream's FNV-1a.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "bench/streams/BulkStreams.h"

namespace {

// False when a payload fails; the FNV-1a of the joined output goes to hash.
bool DecodeAll(RDP::CRdpBulkDataDecompressor& d, const std::vector<qeltest::BulkPacket>& packets, uint64_t* hash) {
    d.Flush();
    std::vector<uint8_t> joined;
    for (const qeltest::BulkPacket& p : packets) {
        if (d.Decompress(p.flags, RdpReader(p.payload.data(), p.payload.size())) !=
            RDP::CRdpBulkDataDecompressor::Result::Decompressed)
            return false;
        if (hash) joined.insert(joined.end(), d.getOutput(), d.getOutput() + d.getOutputSize());
        benchmark::DoNotOptimize(d.getOutput());
    }
    if (hash) *hash = qelbench::Fnv1a(joined.data(), joined.size());
    return true;
}

void BM_Bulk(benchmark::State& state, std::string path, uint64_t expectedHash) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<qeltest::BulkPacket> packets =
        qeltest::ParseBulk(std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
    if (packets.empty()) {
        state.SkipWithError("stream file missing");
        return;
    }
    uint64_t outputBytes = 0;
    for (const qeltest::BulkPacket& p : packets) outputBytes += p.outputLength;
    auto d = std::make_unique<RDP::CRdpBulkDataDecompressor>();
    uint64_t hash = 0;
    if (!DecodeAll(*d, packets, &hash) || hash != expectedHash) {
        state.SkipWithError("decompression failed or output differs");
        return;
    }
    for (auto _ : state) {
        if (!DecodeAll(*d, packets, nullptr)) {
            state.SkipWithError("decompression failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.counters["MB"] = benchmark::Counter(static_cast<double>(outputBytes) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// The desktop streams decode to streams/bulk-src-desktop.bin.gz.
constexpr uint64_t kDesktopHash = 0x3a628a906039e5e0ull;

const int kRegistered = [] {
    const std::string shared = std::string(QEL_SHARED_DATA_DIR) + "/streams/";
    for (const char* name : {"mppc8k", "mppc64k"})
        benchmark::RegisterBenchmark(name, BM_Bulk, shared + "bulk-" + name + "-desktop.bin", kDesktopHash)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rdp60", BM_Bulk, shared + "bulk-ncrush-desktop.bin", kDesktopHash)
        ->Unit(benchmark::kMillisecond);
    const std::string own = std::string(QEL_BENCH_STREAMS_DIR) + "/";
    for (const qelbench::BulkStream& s : qelbench::kBulkStreams)
        benchmark::RegisterBenchmark(s.name, BM_Bulk, own + s.name + ".bin", s.hash)->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
