// The whole audio path over a real loopback connection: a scripted server negotiates formats,
// trains, and plays a PCM and an A-law tone; the host driver's sink writes what it would play to a
// WAV file, which must hold the tones at their frequency and duration, every wave confirmed.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "Session/IOScripts_helpers.h"
#include "qelrdp-connect/CDriverSession.h"
#include "qelrdp-connect/CHostRdpSocket.h"
#include "tests/Session/ScriptedServer_helpers.h"
#include "tests/e2e/LoopbackServer_helpers.h"

using namespace qeltest;

namespace {

const uint16_t kSoundChannel = 1004;
const double kPi = 3.14159265358979323846;

struct ToneFormat {
    uint16_t tag;  // 1 PCM, 6 A-law
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
};

// A-law encoding of a linear sample (G.711), to build the server's blocks.
uint8_t AlawEncode(int pcm) {
    int sign = pcm >= 0 ? 0x80 : 0;
    if (!sign) pcm = -pcm - 1;
    if (pcm > 32767) pcm = 32767;
    int exponent = 7;
    for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
    const int mantissa = (pcm >> (exponent == 0 ? 4 : exponent + 3)) & 0x0F;
    return static_cast<uint8_t>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

// One block of a tone in the format: `frames` frames from frame `start` on.
Bytes ToneBlock(const ToneFormat& f, double hz, unsigned start, unsigned frames) {
    Bytes b;
    for (unsigned i = start; i < start + frames; ++i) {
        const int v = static_cast<int>(12000 * std::sin(2 * kPi * hz * i / f.rate));
        for (unsigned c = 0; c < f.channels; ++c) {
            if (f.tag == 6) {
                b.push_back(AlawEncode(v));
            } else {
                b.push_back(static_cast<uint8_t>(v & 0xFF));
                b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
            }
        }
    }
    return b;
}

Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

Bytes SoundPdu(uint8_t type, const Bytes& body) { return Concat({{type, 0}, Le16(static_cast<uint16_t>(body.size())), body}); }

// One channel message as Send Data Indications on the sound channel, in chunks of at most 1600 bytes.
Bytes ChannelMessage(const Bytes& message) {
    Bytes out;
    for (size_t at = 0; at < message.size() || at == 0; at += 1600) {
        const size_t n = std::min<size_t>(1600, message.size() - at);
        uint32_t flags = 0;
        if (at == 0) flags |= 1;
        if (at + n == message.size()) flags |= 2;
        const Bytes payload = Concat({Le32(static_cast<uint32_t>(message.size())), Le32(flags),
                                      Bytes(message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n))});
        const size_t len = payload.size();
        const Bytes mcs = {0x68, 0x00, 0x01, static_cast<uint8_t>(kSoundChannel >> 8), static_cast<uint8_t>(kSoundChannel),
                           0x70, static_cast<uint8_t>(0x80 | (len >> 8)), static_cast<uint8_t>(len)};
        out = Concat({out, DataTpdu(Concat({mcs, payload}))});
        if (message.empty()) break;
    }
    return out;
}

struct Tone {
    unsigned formatIndex;  // into the server's list (every format of these scripts is accepted)
    double hz;
    unsigned blocks;
    unsigned framesPerBlock;
};

// The server's side: connection up to the active session, formats, training, then the tones.
Bytes SoundScript(const std::vector<ToneFormat>& formats, const std::vector<Tone>& tones) {
    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    Bytes script = Concat({ConfirmSelecting(0), DataTpdu(ConnectResponse(0, {kSoundChannel})),
                           DataTpdu(AttachUserConfirm(6)), DataTpdu(ChannelJoinConfirm(6, 1007)),
                           DataTpdu(ChannelJoinConfirm(6, 1003)), DataTpdu(ChannelJoinConfirm(6, kSoundChannel)),
                           SendDataIndication(0x0080, validClient), Activation()});
    Bytes list;
    for (const ToneFormat& f : formats) {
        const uint16_t align = static_cast<uint16_t>(f.channels * f.bits / 8);
        list = Concat({list, Le16(f.tag), Le16(f.channels), Le32(f.rate), Le32(f.rate * align), Le16(align),
                       Le16(f.bits), Le16(0)});
    }
    const Bytes formatsBody = Concat({Le32(0), Le32(0), Le32(0), Le16(0), Le16(static_cast<uint16_t>(formats.size())),
                                      {0}, Le16(6), {0}, list});
    script = Concat({script, ChannelMessage(SoundPdu(7, formatsBody)), ChannelMessage(SoundPdu(6, {0x34, 0x12, 0, 4}))});
    uint8_t block = 0;
    uint16_t timestamp = 100;
    for (const Tone& t : tones) {
        for (unsigned b = 0; b < t.blocks; ++b, ++block, timestamp += 100) {
            const Bytes audio = ToneBlock(formats[t.formatIndex], t.hz, b * t.framesPerBlock, t.framesPerBlock);
            const Bytes info = Concat({Le16(timestamp), Le16(static_cast<uint16_t>(t.formatIndex)), {block, 0, 0, 0},
                                       Bytes(audio.begin(), audio.begin() + 4)});
            Bytes wave = Concat({{0, 0, 0, 0}, Bytes(audio.begin() + 4, audio.end())});
            Bytes infoPdu = SoundPdu(2, info);
            infoPdu[2] = static_cast<uint8_t>((info.size() + audio.size() - 4) & 0xFF);  // BodySize counts the Wave too
            infoPdu[3] = static_cast<uint8_t>((info.size() + audio.size() - 4) >> 8);
            script = Concat({script, ChannelMessage(infoPdu), ChannelMessage(wave)});
        }
    }
    return script;
}

// The server's side on a real loopback connection: the script, then the client's sound PDUs
// collected until `waves` Wave Confirms came (or the connection ended).
class ScriptedSoundServer {
public:
    ScriptedSoundServer(Bytes script, unsigned waves)
        : m_waves(waves), m_server(std::move(script), [this](Bytes& in) { return Take(in); }) {}
    int port() const { return m_server.port(); }
    // What it saw, once the connection has ended.
    void finish() { m_server.finish(); }
    std::vector<Bytes> confirmations() const { return m_confirmations; }
    bool sawClientFormats() const { return m_clientFormats; }
    bool sawTraining() const { return m_training; }

private:
    // Whole TPKTs: 03 00 length; the sound channel's data starts 8 + 8 bytes into the MCS part.
    bool Take(Bytes& in) {
        while (in.size() >= 4 && in[0] == 3 && in.size() >= size_t(in[2] << 8 | in[3])) {
            const size_t len = size_t(in[2] << 8 | in[3]);
            const Bytes tpkt(in.begin(), in.begin() + static_cast<long>(len));
            in.erase(in.begin(), in.begin() + static_cast<long>(len));
            if (tpkt.size() < 7 + 8 + 8 || tpkt[7] != 0x64) continue;
            if ((tpkt[10] << 8 | tpkt[11]) != kSoundChannel) continue;
            const size_t data = 7 + 6 + ((tpkt[13] & 0x80) ? 2 : 1) + 8;
            if (tpkt.size() <= data) continue;
            const Bytes pdu(tpkt.begin() + static_cast<long>(data), tpkt.end());
            if (pdu[0] == 7) m_clientFormats = true;
            if (pdu[0] == 6) m_training = true;
            if (pdu[0] == 5) m_confirmations.push_back(pdu);
        }
        return m_confirmations.size() >= m_waves;
    }

    unsigned m_waves;
    std::vector<Bytes> m_confirmations;
    std::atomic<bool> m_clientFormats{false}, m_training{false};
    LoopbackServer m_server;  // last: its thread stops before the members above go
};

struct Wav {
    unsigned rate = 0, channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

Wav ReadWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Wav w;
    if (b.size() < 44) return w;
    w.channels = b[22] | b[23] << 8;
    w.rate = b[24] | b[25] << 8 | b[26] << 16;
    const uint32_t data = b[40] | b[41] << 8 | b[42] << 16 | static_cast<uint32_t>(b[43]) << 24;
    for (size_t i = 44; i + 1 < b.size() && i < 44 + data; i += 2)
        w.samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
    return w;
}

// The tone's frequency in a span of frames of the first channel, by its rising zero crossings.
double Frequency(const Wav& w, size_t firstFrame, size_t frames) {
    unsigned crossings = 0;
    size_t firstCross = 0, lastCross = 0;
    for (size_t f = firstFrame + 1; f < firstFrame + frames; ++f) {
        const int16_t a = w.samples[(f - 1) * w.channels], b = w.samples[f * w.channels];
        if (a < 0 && b >= 0) {
            if (!crossings) firstCross = f;
            lastCross = f;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * static_cast<double>(w.rate) / static_cast<double>(lastCross - firstCross);
}

struct Played {
    Wav wav;
    std::vector<Bytes> confirmations;
    QelTools::SessionReport report;
    bool formats = false, training = false;
};

Played PlayThroughTheDriver(const std::vector<ToneFormat>& formats, const std::vector<Tone>& tones,
                            const std::string& name) {
    unsigned waves = 0;
    for (const Tone& t : tones) waves += t.blocks;
    ScriptedSoundServer server(SoundScript(formats, tones), waves);
    const std::string wav = ::testing::TempDir() + name + ".wav";
    QelTools::DriverOptions options;
    options.port = server.port();
    options.security = "rdp";
    options.sound = true;
    options.wavPath = wav;
    options.staySeconds = 30;
    options.timeoutSec = 20;
    setenv("QEL_PASSWORD", "x", 1);
    QelTools::CHostRdpSocket::Options socketOptions;
    socketOptions.host = "127.0.0.1";
    socketOptions.port = server.port();
    socketOptions.timeoutSec = 20;
    socketOptions.acceptNoCertificate = true;  // standard security at level 0: the platform consents
    QelTools::CHostRdpSocket socket(socketOptions);
    Played played;
    if (!socket.Open()) return played;
    {
        QelTools::CDriverSession session(options, socket);
        played.report = session.Run();
    }
    server.finish();
    played.wav = ReadWav(wav);
    played.confirmations = server.confirmations();
    played.formats = server.sawClientFormats();
    played.training = server.sawTraining();
    return played;
}

}  // namespace

TEST(ScriptedSoundServer, PcmAndAlawTonesAtTheTargetRateLandInTheWav) {
    // A-law mono at half the rate (factor 4 into 22050 Hz stereo) and PCM stereo at the rate itself.
    const std::vector<ToneFormat> formats = {{6, 1, 11025, 8}, {1, 2, 22050, 16}};
    const Played p = PlayThroughTheDriver(formats, {{1, 1000, 5, 2205}, {0, 440, 5, 1100}}, "direct");
    EXPECT_TRUE(p.formats) << "error info " << std::hex << p.report.errorInfo << " reached " << int(p.report.reached);
    EXPECT_TRUE(p.training);
    EXPECT_EQ(p.report.soundFormatsAccepted, 2u);
    EXPECT_EQ(p.report.soundWaves, 10u);
    ASSERT_EQ(p.confirmations.size(), 10u) << "every wave is confirmed";
    for (size_t i = 0; i < p.confirmations.size(); ++i) EXPECT_EQ(p.confirmations[i][6], i) << "block numbers in order";
    ASSERT_EQ(p.wav.rate, 22050u);
    ASSERT_EQ(p.wav.channels, 2u);
    // 0.5 s of PCM, then 5 x 1100 A-law frames doubled: 11025 + 11000 frames.
    ASSERT_EQ(p.wav.samples.size(), 2u * (11025 + 11000));
    EXPECT_NEAR(Frequency(p.wav, 0, 11025), 1000, 5);
    EXPECT_NEAR(Frequency(p.wav, 11025, 11000), 440, 5);
    // The mono A-law source lands in both channels alike.
    EXPECT_EQ(p.wav.samples[2 * 12000], p.wav.samples[2 * 12000 + 1]);
}

TEST(ScriptedSoundServer, APcmRateAboveTheTargetIsPlayedThroughTheFallback) {
    const Played p = PlayThroughTheDriver({{1, 2, 44100, 16}}, {{0, 700, 4, 4410}}, "fallback");
    EXPECT_EQ(p.report.soundFormatsAccepted, 1u);
    ASSERT_EQ(p.confirmations.size(), 4u);
    ASSERT_EQ(p.wav.rate, 44100u);
    ASSERT_EQ(p.wav.samples.size(), 2u * 4 * 4410);
    EXPECT_NEAR(Frequency(p.wav, 0, 4 * 4410), 700, 5);
}
