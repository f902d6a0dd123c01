// The plain sound player: which server formats it takes for its target, how it turns them into the
// target's PCM, and how it drives the platform's stream and buffers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "RDPHelpers/Sound/CPlainSoundPlayerBase.h"
#include "RDPHelpers/Sound/sndconv.h"

using RDPHelpers::CPlainSoundPlayerBase;
using RDPHelpers::PlainSoundPlayerBuffer;
using RDPHelpers::PlainSoundPlayerConfig;

namespace {

using Bytes = std::vector<uint8_t>;

struct Format {
    uint16_t tag, channels;
    uint32_t rate;
    uint16_t bits;
};

// AUDIO_FORMAT records for a server list, each without extra bytes.
Bytes FormatRecords(const std::vector<Format>& formats) {
    Bytes b;
    for (const Format& f : formats) {
        const uint32_t avg = f.rate * f.channels * f.bits / 8;
        const uint16_t align = static_cast<uint16_t>(f.channels * f.bits / 8);
        const uint8_t r[18] = {uint8_t(f.tag), uint8_t(f.tag >> 8), uint8_t(f.channels), 0,
                               uint8_t(f.rate), uint8_t(f.rate >> 8), uint8_t(f.rate >> 16), 0,
                               uint8_t(avg), uint8_t(avg >> 8), uint8_t(avg >> 16), 0,
                               uint8_t(align), 0, uint8_t(f.bits), 0, 0, 0};
        b.insert(b.end(), r, r + 18);
    }
    return b;
}

class TestPlayer : public CPlainSoundPlayerBase {
public:
    void StopPlay() override {}
    void SetVolume(unsigned) override {}
    int CreatePCMStream(const PlainSoundPlayerConfig& config) override {
        opened.push_back(config);
        return openResult;
    }
    void DestroyPCMStream() override { ++closed; }
    void CreatePCMBuffers(unsigned size, int count) override { buffers.push_back({size, count}); }
    void GetPCMDataBuffer(PlainSoundPlayerBuffer& buffer) override {
        asked.push_back(buffer.size);
        if (noBuffer) return;
        storage.assign(buffer.size + shrinkBy > 0 ? buffer.size - shrinkBy : 0, 0xEE);
        buffer.size -= shrinkBy;
        buffer.data = storage.data();
    }
    int PlayPCMSound(RDP::RdpSoundSample&, PlainSoundPlayerBuffer& buffer) override {
        played.emplace_back(buffer.data, buffer.data + buffer.size);
        return 1;
    }
    void OnSoundFormatExchangeFailed() override { ++failures; }

    // Negotiates the list; the indexes enabled, in order.
    std::vector<unsigned> Negotiate(const std::vector<Format>& formats, int* result = nullptr) {
        Bytes records = FormatRecords(formats);
        RdpBuffer cursor(records.data(), records.size());
        RDP::RdpSoundFormatsList list(cursor, static_cast<unsigned>(formats.size()));
        const int r = GetSupportedFormats(2, list.getCount(), list);
        if (result) *result = r;
        std::vector<unsigned> enabled;
        for (unsigned i = 0; i < list.getCount(); ++i)
            if (list.isEnabled(i)) enabled.push_back(i);
        return enabled;
    }
    int Play(unsigned short format, Bytes data) {
        RdpBuffer cursor(data.data(), data.size());
        RDP::RdpSoundSample sample(0, format, 0, &cursor, static_cast<unsigned>(data.size()));
        return PlaySample(&sample);
    }

    std::vector<PlainSoundPlayerConfig> opened;
    int openResult = 1;
    int closed = 0;
    std::vector<std::pair<unsigned, int>> buffers;
    std::vector<unsigned> asked;  // sizes of GetPCMDataBuffer
    std::vector<Bytes> played;
    Bytes storage;
    unsigned shrinkBy = 0;
    bool noBuffer = false;
    int failures = 0;
};

Bytes Le16(std::initializer_list<int> samples) {
    Bytes b;
    for (int s : samples) {
        b.push_back(static_cast<uint8_t>(s & 0xFF));
        b.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    }
    return b;
}

}  // namespace

TEST(PlainSoundPlayer, FormatChoiceForThe22050StereoTarget) {
    struct Case {
        Format format;
        bool accepted;
    } cases[] = {
        {{1, 2, 22050, 16}, true},  {{1, 1, 22050, 16}, true},  {{1, 2, 11025, 16}, true},
        {{1, 1, 11025, 16}, true},  {{6, 2, 22050, 8}, true},   {{6, 1, 11025, 8}, true},
        {{1, 2, 4410, 16}, true},   {{1, 1, 4410, 16}, false},  {{1, 2, 8000, 16}, false},
        {{1, 2, 44100, 16}, false}, {{1, 2, 22050, 8}, false},  {{2, 2, 22050, 4}, false},
        {{7, 1, 22050, 8}, false},  {{1, 3, 22050, 16}, false}, {{1, 2, 0, 16}, false},
    };
    // Each offered alongside a format the target always takes, so no fallback muddles the answer.
    for (const Case& c : cases) {
        TestPlayer player;
        const std::vector<unsigned> enabled = player.Negotiate({c.format, {1, 2, 22050, 16}});
        const bool accepted = !enabled.empty() && enabled[0] == 0;
        EXPECT_EQ(accepted, c.accepted) << c.format.tag << " " << c.format.channels << "ch " << c.format.rate << " Hz "
                                        << c.format.bits << " bits";
        ASSERT_EQ(player.opened.size(), 1u);
        EXPECT_EQ(player.opened[0].sampleRate, 22050u);
        EXPECT_EQ(player.opened[0].channels, 2u);
    }
}

TEST(PlainSoundPlayer, FallbackRenegotiationAndFailure) {
    TestPlayer player;
    int result = 0;
    // Only 44100 Hz stereo PCM: the stream runs at its rate.
    EXPECT_EQ(player.Negotiate({{6, 1, 8000, 8}, {1, 2, 44100, 16}, {1, 1, 48000, 16}}, &result),
              std::vector<unsigned>({1}));
    EXPECT_EQ(result, 1);
    ASSERT_EQ(player.opened.size(), 1u);
    EXPECT_EQ(player.opened[0].sampleRate, 44100u);
    // The same configuration again keeps the stream; another one closes and reopens it.
    player.Negotiate({{1, 2, 44100, 16}});
    EXPECT_EQ(player.opened.size(), 1u);
    EXPECT_EQ(player.closed, 0);
    player.Negotiate({{1, 2, 22050, 16}, {6, 2, 22050, 8}});
    EXPECT_EQ(player.opened.size(), 2u);
    EXPECT_EQ(player.closed, 1);
    EXPECT_EQ(player.getCodecCount(), 2u);
    // Nothing playable: no stream change, the failure reported once.
    EXPECT_TRUE(player.Negotiate({{1, 2, 22050, 8}}, &result).empty());
    EXPECT_EQ(result, 0);
    EXPECT_EQ(player.failures, 1);
    // A stream that will not open is a failure too.
    TestPlayer refusing;
    refusing.openResult = 0;
    refusing.Negotiate({{1, 2, 22050, 16}}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(refusing.failures, 1);
    EXPECT_FALSE(refusing.isStreamOpen());
    // Nothing of that negotiation is left to decode with: a wave naming its format ends the connection.
    EXPECT_EQ(refusing.Play(0, Bytes(4, 0)), 0);
    EXPECT_EQ(refusing.getCodecCount(), 0u);
    player.Deactivate();
    EXPECT_EQ(player.closed, 2);
    EXPECT_EQ(player.getCodecCount(), 0u);
}

TEST(PlainSoundPlayer, ConversionsIntoTheStereoTarget) {
    struct Case {
        const char* name;
        Format format;
        Bytes input;
        Bytes output;
    } cases[] = {
        {"PCM copy", {1, 2, 22050, 16}, Le16({1, -2, 3, -4}), Le16({1, -2, 3, -4})},
        {"mono doubled", {1, 1, 22050, 16}, Le16({100, -100}), Le16({100, 100, -100, -100})},
        {"half rate stereo repeats frames", {1, 2, 11025, 16}, Le16({1, 2, 3, 4}), Le16({1, 2, 1, 2, 3, 4, 3, 4})},
        {"quarter: mono at half rate", {1, 1, 11025, 16}, Le16({7}), Le16({7, 7, 7, 7})},
        {"only whole frames are read", {1, 2, 11025, 16}, Bytes{1, 0, 2, 0, 3, 0}, Le16({1, 2, 1, 2, 0, 0})},
        {"A-law values", {6, 2, 22050, 8}, Bytes{0xD5, 0x55, 0x2A, 0xAA}, Le16({8, -8, -32256, 32256})},
        {"A-law mono at half rate", {6, 1, 11025, 8}, Bytes{0xD5}, Le16({8, 8, 8, 8})},
    };
    for (const Case& c : cases) {
        TestPlayer player;
        ASSERT_EQ(player.Negotiate({c.format}).size(), 1u) << c.name;
        ASSERT_EQ(player.Play(0, c.input), 1) << c.name;
        ASSERT_EQ(player.played.size(), 1u) << c.name;
        EXPECT_EQ(player.played[0], c.output) << c.name;
    }
}

TEST(PlainSoundPlayer, BuffersSilenceAndRefusedSamples) {
    TestPlayer player;
    ASSERT_EQ(player.Negotiate({{1, 1, 11025, 16}}).size(), 1u);  // factor 4
    ASSERT_EQ(player.Play(0, Bytes(2000, 1)), 1);
    ASSERT_EQ(player.Play(0, Bytes(2000, 1)), 1);
    EXPECT_EQ(player.buffers, (std::vector<std::pair<unsigned, int>>{{8000, 8}}));
    ASSERT_EQ(player.Play(0, Bytes(25000, 1)), 1);
    EXPECT_EQ(player.buffers.back(), (std::pair<unsigned, int>{100000, 1}));
    // A buffer smaller than the output plays silence.
    player.shrinkBy = 2;
    ASSERT_EQ(player.Play(0, Bytes(2000, 1)), 1);
    EXPECT_EQ(player.played.back(), Bytes(7998, 0));
    // An empty block and a block without a buffer are handed on empty, to be confirmed.
    player.shrinkBy = 0;
    ASSERT_EQ(player.Play(0, Bytes()), 1);
    EXPECT_TRUE(player.played.back().empty());
    player.noBuffer = true;
    ASSERT_EQ(player.Play(0, Bytes(2000, 1)), 1);
    EXPECT_TRUE(player.played.back().empty());
    // A format the client never announced ends the connection.
    EXPECT_EQ(player.Play(1, Bytes(4, 0)), 0);
}

// A block's PCM is capped at four seconds of the stream, its rate counted at most at 48 kHz: a longer
// block is never asked of the platform, and still goes on, empty, to be confirmed.
TEST(PlainSoundPlayer, BlocksAboveTheCapAreDroppedYetHandedOn) {
    struct Case {
        const char* name;
        Format format;
        size_t bytes;
        uint32_t pcm;  // 0: dropped
    } cases[] = {
        {"4 s of 4410 Hz stereo A-law", {6, 2, 4410, 8}, 35280, 352800},
        {"4410 Hz stereo A-law, one frame more", {6, 2, 4410, 8}, 35282, 0},
        {"16 MiB of 4410 Hz stereo A-law", {6, 2, 4410, 8}, size_t{16} << 20, 0},
        {"4 s at 48 kHz of a 96 kHz stream", {1, 2, 96000, 16}, 768000, 768000},
        {"96 kHz, one frame more", {1, 2, 96000, 16}, 768004, 0},
    };
    for (const Case& c : cases) {
        TestPlayer player;
        ASSERT_EQ(player.Negotiate({c.format}).size(), 1u) << c.name;
        ASSERT_EQ(player.Play(0, Bytes(c.bytes, 0xD5)), 1) << c.name;
        ASSERT_EQ(player.played.size(), 1u) << c.name;
        if (c.pcm) {
            EXPECT_EQ(player.asked, std::vector<unsigned>{c.pcm}) << c.name;
            EXPECT_EQ(player.played[0].size(), c.pcm) << c.name;
        } else {
            EXPECT_TRUE(player.asked.empty()) << c.name;
            EXPECT_TRUE(player.buffers.empty()) << c.name;
            EXPECT_TRUE(player.played[0].empty()) << c.name;
        }
        // An ordinary block after it plays.
        ASSERT_EQ(player.Play(0, Bytes(400, 0xD5)), 1) << c.name;
        ASSERT_FALSE(player.asked.empty()) << c.name;
        EXPECT_EQ(player.played.back().size(), player.asked.back()) << c.name;
        EXPECT_GE(player.played.back().size(), 400u) << c.name;
    }
}

TEST(PlainSoundPlayer, DecodersStayInTheOrderOfTheFormatsAnswered) {
    // Three 16-bit PCM formats with 20000 extra bytes each fill the answer; a fourth does not fit
    // it and is not answered, the A-law format after it is: the client's format 3 is A-law.
    TestPlayer player;
    Bytes records;
    for (int i = 0; i < 4; ++i) {
        Bytes r = FormatRecords({{1, 2, 22050, 16}});
        r[16] = uint8_t(20000 & 0xFF);
        r[17] = uint8_t(20000 >> 8);
        records.insert(records.end(), r.begin(), r.end());
        records.insert(records.end(), 20000, 0);
    }
    const Bytes alaw = FormatRecords({{6, 2, 22050, 8}});
    records.insert(records.end(), alaw.begin(), alaw.end());
    RdpBuffer cursor(records.data(), records.size());
    RDP::RdpSoundFormatsList list(cursor, 5);
    ASSERT_EQ(player.GetSupportedFormats(2, list.getCount(), list), 1);
    std::vector<unsigned> enabled;
    for (unsigned i = 0; i < list.getCount(); ++i)
        if (list.isEnabled(i)) enabled.push_back(i);
    EXPECT_EQ(enabled, (std::vector<unsigned>{0, 1, 2, 4}));
    // Two A-law bytes are one stereo frame: four bytes of PCM (a PCM decoder would copy two).
    ASSERT_EQ(player.Play(3, Bytes{0xD5, 0xD5}), 1);
    ASSERT_EQ(player.played.size(), 1u);
    EXPECT_EQ(player.played[0].size(), 4u);
    EXPECT_EQ(player.Play(4, Bytes{0xD5, 0xD5}), 0) << "only four formats were answered";
}

TEST(Sndconv, CodecAndDecoderContracts) {
    struct Case {
        unsigned type, rate, channels, bits;
        bool made;
    } codecs[] = {{1, 22050, 2, 16, true}, {1, 0, 2, 16, false}, {1, 22050, 3, 16, false}, {1, 22050, 2, 8, false},
                  {2, 8000, 1, 8, true},   {2, 0, 1, 8, false},  {3, 8000, 1, 8, false}};
    for (const Case& c : codecs) {
        errno = 0;
        sndconv_codec* codec = sndconv_createcodec(c.type, c.rate, c.channels, c.bits);
        EXPECT_EQ(codec != nullptr, c.made) << c.type << " " << c.rate << " " << c.channels << " " << c.bits;
        if (!codec) EXPECT_EQ(errno, EINVAL);
        sndconv_freecodec(codec);
    }
    std::unique_ptr<sndconv_codec, void (*)(sndconv_codec*)> target(sndconv_pcm_create(22050, 2, 16), sndconv_freecodec);
    std::unique_ptr<sndconv_codec, void (*)(sndconv_codec*)> source(sndconv_pcm_create(8000, 2, 16), sndconv_freecodec);
    errno = 0;
    EXPECT_EQ(sndconv_createdecoder(source.get(), target.get()), nullptr);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(sndconv_createdecoder(nullptr, target.get()), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sndconv_decoder_getoutputsize(nullptr, 10), -1);
    EXPECT_EQ(sndconv_decode(nullptr, nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOSYS);
    std::unique_ptr<sndconv_codec, void (*)(sndconv_codec*)> alaw(sndconv_alaw_create(11025, 1), sndconv_freecodec);
    sndconv_decoder* decoder = sndconv_createdecoder(alaw.get(), target.get());
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(sndconv_decoder_getoutputsize(decoder, 10), 80);
    unsigned char in[2] = {0xD5, 0xD5}, out[16];
    EXPECT_EQ(sndconv_decode(decoder, in, 2, out, 15), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(sndconv_decode(decoder, nullptr, 2, out, 16), -1);
    EXPECT_EQ(errno, ENOMEM);
    sndconv_freedecoder(decoder);
}
