// A large clipboard text through the clipboard channel against the raw channel throughput of the
// same connection: sending (the platform's data response, cut into chunks and framed) and receiving
// (chunks reassembled by the channel manager, the message parsed and handed to the platform).
// Bytes per second are the text's bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/CVChannel.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Clipboard/IClipboard.h"
#include "tests/TestSupport/SinkSocket.h"
#include "tests/VChannel/QuietClipboard.h"

namespace {

// Must stay even, because Text writes two bytes per step.
const unsigned kTextBytes = 1300000;  // about 650,000 characters of UTF-16

// The baseline: it touches one byte of what it receives, so the time measured is that of the
// channel code around it. The length must be at least 1.
class RawChannel : public RDP::CVChannel {
public:
    explicit RawChannel(RDP::CRdpConnecter* c) : CVChannel(c) { setChannelDef("raw", 0); }
    int OnData(RdpReader* data, unsigned length) override {
        benchmark::DoNotOptimize(data->p[length - 1]);
        return 1;
    }
};

// Does as little with the text as RawChannel does, so the gap between the two receive benchmarks
// is the clipboard channel's own work.
class TakingClipboard : public qeltest::QuietClipboard {
public:
    int OnSelection(const RdpReader* data, unsigned length) override {
        benchmark::DoNotOptimize(data->p[length - 1]);
        return 1;
    }
};

// Members are built in the order declared: the connecter needs the socket, and both channels need
// the connecter.
struct Connection {
    qeltest::SinkSocket socket;
    RDP::CRdpConnecter connecter{socket};
    RawChannel raw{&connecter};
    RDP::VChannel::CClipboardVChannel clipboard{&connecter};
    TakingClipboard platform;
    Connection() {
        connecter.RegisterStaticChannel(raw);
        connecter.RegisterStaticChannel(clipboard);
        // No connection sequence runs here, so the channel ids a server would assign are set by
        // hand. Receive finds its target through 1004 and 1005, which must match the numbers its
        // callers pass.
        connecter.getIOChannel()->setChannelId(1003);
        raw.setChannelId(1004);
        clipboard.setChannelId(1005);
        // This link is what lets BM_SendClipboardText send through c.platform without naming the
        // channel.
        clipboard.setPlatformManager(platform);
        connecter.setErrorInfo(0);
    }
};

std::vector<uint8_t> Text() {
    std::vector<uint8_t> text(kTextBytes);
    for (unsigned i = 0; i < kTextBytes; i += 2) {
        // Little-endian UTF-16, low byte first. Unit 0 is 61 4E, or U+4E61, unit 1 is a plain 'b',
        // and unit 7 is the next with a high byte. No unit is zero, so the text holds no early
        // terminator.
        text[i] = static_cast<uint8_t>('a' + (i / 2) % 26);
        text[i + 1] = (i / 2) % 7 == 0 ? 0x4E : 0;  // some CJK units among the Latin ones
    }
    return text;
}

void BM_SendRaw(benchmark::State& state) {
    Connection c;
    std::vector<uint8_t> text = Text();
    for (auto _ : state) {
        // Wrapped anew each time, so every iteration offers the full text whatever the last send
        // did to its buffer object.
        RdpBuffer data(text.data(), text.size());
        if (!c.raw.Send(&data, kTextBytes)) state.SkipWithError("send failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTextBytes);
}

void BM_SendClipboardText(benchmark::State& state) {
    Connection c;
    std::vector<uint8_t> text = Text();
    for (auto _ : state) {
        RdpBuffer data(text.data(), text.size());
        if (!c.platform.SendSelection(&data, kTextBytes)) state.SkipWithError("send failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kTextBytes);
}

// The message as the server's chunks: CHANNEL_PDU_HEADER-less payloads of at most 1600 bytes with
// their total length and first/last flags, as ProcessChannelData takes them.
std::vector<std::vector<uint8_t>> Chunks(const std::vector<uint8_t>& message) {
    std::vector<std::vector<uint8_t>> chunks;
    // 1,300,000 bytes give 813 chunks: 812 of 1600 bytes and a last one of 800.
    for (size_t at = 0; at < message.size(); at += 1600) {
        const size_t n = std::min<size_t>(1600, message.size() - at);
        // 1 marks the first chunk and 2 the last; a message of 1600 bytes or less gets both, 3.
        uint32_t flags = (at == 0 ? 1u : 0u) | (at + n == message.size() ? 2u : 0u);
        std::vector<uint8_t> chunk;
        // The length of the whole message, not of this chunk, low byte first: 1,300,000 is 20 D6
        // 13 00. With the flags it puts 8 bytes before the payload.
        for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(message.size() >> (8 * i)));
        for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<uint8_t>(flags >> (8 * i)));
        chunk.insert(chunk.end(), message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

void Receive(benchmark::State& state, unsigned short channelId, const std::vector<uint8_t>& message) {
    Connection c;
    // Cut before timing starts. Each iteration replays the message from its first to its last
    // chunk, so none begins in the middle of a message.
    const std::vector<std::vector<uint8_t>> chunks = Chunks(message);
    for (auto _ : state) {
        for (const std::vector<uint8_t>& chunk : chunks) {
            RdpReader data(chunk.data(), chunk.size());
            if (!c.connecter.getChannelManager()->ProcessChannelData(channelId, &data,
                                                                     static_cast<unsigned>(chunk.size()))) {
                state.SkipWithError("receive failed");
                return;
            }
        }
    }
    // The clipboard message is 8 bytes longer than the text; those are left out so both receive
    // rates count the same bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * kTextBytes);
}

void BM_ReceiveRaw(benchmark::State& state) { Receive(state, 1004, Text()); }

void BM_ReceiveClipboardText(benchmark::State& state) {
    const std::vector<uint8_t> text = Text();
    std::vector<uint8_t> message = {5, 0, 1, 0};  // CB_FORMAT_DATA_RESPONSE, CB_RESPONSE_OK
    // The data length, which covers the text but not this 8-byte header.
    for (int i = 0; i < 4; ++i) message.push_back(static_cast<uint8_t>(kTextBytes >> (8 * i)));
    message.insert(message.end(), text.begin(), text.end());
    Receive(state, 1005, message);
}

}  // namespace

BENCHMARK(BM_SendRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendClipboardText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveRaw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveClipboardText)->Unit(benchmark::kMillisecond);
