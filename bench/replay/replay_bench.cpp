// Recorded sessions replayed through the whole engine with no network (the plaintext stream as it
// came out of TLS: PDU parsing, updates, the codecs, the software renderer into the memory surface):
// how fast one session draws RemoteFX, planar and interleaved RLE. The time is Connect's own wall
// time, connection sequence included, to the end of the recording; loading the recording is not
// timed. Mpixel counts the pixels written into the desktop, overdraw included.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/StreamRecord.h"
#include "qelrdp-connect/CDriverSession.h"
#include "qelrdp-connect/CReplayRdpSocket.h"
#include "qelrdp-connect/DriverOptions.h"

using namespace QelTools;

namespace {

struct Fixture {
    const char* file;
    const char* codecs;
    int bpp;
};

void BM_Replay(benchmark::State& state, Fixture fixture) {
    std::vector<StreamRecord> records;
    std::string error;
    if (!ReadStreamRecords(std::string(QEL_E2E_FIXTURES) + "/" + fixture.file, records, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    uint64_t recorded = 0;
    for (const StreamRecord& r : records) recorded += r.tag == StreamRecord::Data ? r.bytes.size() : 0;
    setenv("QEL_PASSWORD", "x", 1);
    DriverOptions options;
    options.security = "tls";
    options.codecs = fixture.codecs;
    options.bpp = fixture.bpp;
    options.staySeconds = 0;

    uint64_t updates = 0, pixels = 0, bytes = 0;
    for (auto _ : state) {
        CReplayRdpSocket socket(records);
        CDriverSession session(options, socket);
        const SessionReport report = session.Run();
        if (report.reached != Reached::Active || socket.bytesReceived() != recorded) {
            state.SkipWithError("the replay did not reach the end of an active session");
            return;
        }
        state.SetIterationTime(report.connectSeconds);
        updates += report.updatesDrawn;
        pixels += report.pixelsDrawn;
        bytes += socket.bytesReceived();
    }
    using C = benchmark::Counter;
    state.counters["updates/s"] = C(static_cast<double>(updates), C::kIsRate);
    state.counters["Mpixel/s"] = C(static_cast<double>(pixels) / 1e6, C::kIsRate);
    state.counters["bytes/s"] = C(static_cast<double>(bytes), C::kIsRate, C::kIs1024);
    state.counters["updates"] = C(static_cast<double>(updates), C::kAvgIterations);
    state.counters["Mpixel"] = C(static_cast<double>(pixels) / 1e6, C::kAvgIterations);
}

BENCHMARK_CAPTURE(BM_Replay, RemoteFX, Fixture{"shadow-tls-rfx-active.rec.gz", "rfx", 32})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replay, Planar, Fixture{"shadow-tls-planar-active.rec.gz", "none", 32})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Replay, InterleavedRle16, Fixture{"xrdp-tls-rle16-active.rec.gz", "none", 16})
    ->UseManualTime()->Unit(benchmark::kMillisecond);
// The same depth with xrdp's bitmap cache: the RLE tiles arrive as cache orders and are drawn by
// memory blits.
BENCHMARK_CAPTURE(BM_Replay, InterleavedRle16Cached, Fixture{"xrdp-tls-rle16-cached-active.rec.gz", "none", 16})
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
