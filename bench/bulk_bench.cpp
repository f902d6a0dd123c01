// Bulk decompression speed on the independent compressor's desktop streams, in MB/s of output
// (10^6 bytes per second). One pass decodes the whole stream from an empty history.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Session/Bulk/CRdpBulkDataDecompressor.h"

namespace {

struct Record {
    unsigned char flags;
    std::vector<unsigned char> payload;
};

std::vector<Record> LoadStream(const char* name, uint64_t& outputBytes) {
    std::vector<Record> records;
    outputBytes = 0;
    const std::string path = std::string(QEL_SHARED_DATA_DIR) + "/streams/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return records;
    unsigned char header[12];
    while (std::fread(header, 1, sizeof header, f) == sizeof header) {
        const uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16) | (uint32_t(header[3]) << 24);
        const uint32_t output = header[4] | (header[5] << 8) | (header[6] << 16) | (uint32_t(header[7]) << 24);
        if (length > (1u << 20)) break;
        Record r{header[8], std::vector<unsigned char>(length)};
        if (std::fread(r.payload.data(), 1, length, f) != length) break;
        records.push_back(std::move(r));
        outputBytes += output;
    }
    std::fclose(f);
    return records;
}

void BM_Bulk(benchmark::State& state, const char* name) {
    uint64_t outputBytes = 0;
    const std::vector<Record> records = LoadStream(name, outputBytes);
    if (records.empty()) {
        state.SkipWithError("stream file missing");
        return;
    }
    auto d = std::make_unique<RDP::CRdpBulkDataDecompressor>();
    for (auto _ : state) {
        d->Flush();
        for (const Record& r : records) {
            const int result = d->Decompress(r.flags, RdpReader(r.payload.data(), r.payload.size()));
            if (result != RDP::CRdpBulkDataDecompressor::Result::Decompressed) {
                state.SkipWithError("decompression failed");
                return;
            }
            benchmark::DoNotOptimize(d->getOutput());
        }
        benchmark::ClobberMemory();
    }
    state.counters["MB"] = benchmark::Counter(static_cast<double>(outputBytes) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_Bulk, mppc8k, "bulk-mppc8k-desktop.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bulk, mppc64k, "bulk-mppc64k-desktop.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bulk, rdp60, "bulk-ncrush-desktop.bin")->Unit(benchmark::kMillisecond);

}  // namespace
