// The Android sound output's own decisions, with its Java side stood in for: the played-confirmation
// queue, the stream's opening and closing, the shared buffer and the volume level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Android/CRdpAndroidSound.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "tests/VChannel/ChannelHarness.h"

using qeltest::Bytes;

namespace {

// Stands in for Java by overriding the hooks the sound output calls. Calls that open, close or
// configure the stream are logged as text in the order they arrive, so a test can compare the
// whole sequence or just the last entry. Buffer traffic stays out of that log: played buffers land
// in `played`, and shared array calls leave no trace.
class JavaRecordingSound : public RDP::CRdpAndroidSound {
public:
    std::vector<std::string> calls;
    std::vector<Bytes> played;
    bool javaSet = true;
    bool streamOpens = true;

protected:
    bool JavaIsSet() override { return javaSet; }
    bool JavaCreatePCMStream(int rate, int channels) override {
        calls.push_back("createPCMStream " + std::to_string(rate) + " " + std::to_string(channels));
        return streamOpens;
    }
    void JavaDestroyPCMStream() override { calls.push_back("destroyPCMStream"); }
    void JavaSetVolume(int level) override { calls.push_back("setVolume " + std::to_string(level)); }
    void JavaOnHandshakeFailed() override { calls.push_back("onHandshakeFailed"); }
    void JavaUpdateNotificationPeriod(int size) override { calls.push_back("period " + std::to_string(size)); }
    bool JavaNewSharedArray(unsigned size) override {
        shared.assign(size, 0);
        return true;
    }
    void JavaReleaseSharedArray() override { shared.clear(); }
    // A shared buffer points into the array made by JavaNewSharedArray, so that must have run
    // first. Any other buffer borrows `own`, which the next such lock overwrites; JavaPlayBuffer
    // therefore copies the bytes out instead of keeping the pointer.
    void JavaLockBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer, bool isShared) override {
        if (isShared) {
            buffer.data = shared.data();
        } else {
            own.assign(buffer.size, 0);
            buffer.data = own.data();
            buffer.handle = &own;
        }
    }
    void JavaPlayBuffer(RDPHelpers::PlainSoundPlayerBuffer& buffer, bool) override {
        played.emplace_back(buffer.data, buffer.data + buffer.size);
        buffer.handle = nullptr;
    }

private:
    Bytes shared, own;
};

// Four header bytes come first: the type, a zero, then the body length with its low byte first. A
// 12-byte body gives 12, 0.
Bytes Pdu(uint8_t type, const Bytes& body) {
    Bytes b = {type, 0, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A formats message offering 16-bit PCM stereo at the given rate.
Bytes Formats(uint32_t rate) {
    // Two channels of two bytes make 4 bytes per frame, so 44100 gives 176400 (0x2B110), which
    // needs the third byte written below. The fourth byte is fixed at 0, enough for the rates used
    // here.
    const uint32_t avg = rate * 4;
    return Pdu(7, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 6, 0, 0, 1, 0, 2, 0, uint8_t(rate),
                   uint8_t(rate >> 8), uint8_t(rate >> 16), 0, uint8_t(avg), uint8_t(avg >> 8), uint8_t(avg >> 16), 0,
                   4, 0, 16, 0, 0, 0});
}

struct Wired {
    JavaRecordingSound sound;  // outlives its channel
    qeltest::ChannelHarness h;
    // Declared last so it is destroyed first, while the connecter it points to and the player
    // still exist.
    RDP::VChannel::CSoundVChannel channel{&h.connecter};
    Wired() {
        h.Join(channel);
        channel.setPlatformManager(&sound);
    }
    // One sample takes two deliveries: a header message with the block number and four sample
    // bytes, then raw data without a header. A failed ASSERT leaves only this helper, not the
    // calling test.
    void Wave(uint8_t block, unsigned bytes) {
        ASSERT_EQ(qeltest::Deliver(channel, Pdu(2, {block, 0, 0, 0, block, 0, 0, 0, 1, 2, 3, 4})), 1);
        ASSERT_EQ(qeltest::Deliver(channel, Bytes(bytes, 7)), 1);
    }
    // Counts only type 5 messages, since a formats reply may be among those sent since the socket
    // was last cleared.
    unsigned WaveConfirms() {
        unsigned n = 0;
        for (const Bytes& m : h.messages()) n += m[0] == 5;
        return n;
    }
};

}  // namespace

TEST(AndroidSound, SamplesAreConfirmedOldestFirstWhenJavaReportsThem) {
    Wired s;
    ASSERT_EQ(qeltest::Deliver(s.channel, Formats(22050)), 1);
    EXPECT_EQ(s.sound.calls, std::vector<std::string>({"createPCMStream 22050 2"}));
    EXPECT_EQ(s.sound.SendPlayedConfirmation(), 0) << "nothing queued";
    s.Wave(1, 400);
    s.Wave(2, 400);
    EXPECT_EQ(s.sound.calls.back(), "period 400") << "asked once for the one PCM size";
    EXPECT_EQ(s.sound.calls.size(), 2u);
    EXPECT_EQ(s.sound.played.size(), 2u);
    // Drops the formats reply, so the two messages counted below can only be confirmations.
    s.h.socket.clear();
    EXPECT_EQ(s.sound.SendPlayedConfirmation(), 1);
    EXPECT_EQ(s.sound.SendPlayedConfirmation(), 1);
    const std::vector<Bytes> sent = s.h.messages();
    ASSERT_EQ(sent.size(), 2u);
    // Byte 6 is the block number: four header bytes and a two-byte timestamp precede it.
    EXPECT_EQ(sent[0][6], 1);
    EXPECT_EQ(sent[1][6], 2);
}

TEST(AndroidSound, ClosingForRenegotiationConfirmsWhatIsQueuedCleanUpDoesNot) {
    Wired s;
    ASSERT_EQ(qeltest::Deliver(s.channel, Formats(22050)), 1);
    for (uint8_t b = 0; b < 3; ++b) s.Wave(b, 400);
    s.h.socket.clear();
    ASSERT_EQ(qeltest::Deliver(s.channel, Formats(11025)), 1);  // 11025 fits the same 22050 target: stream kept
    EXPECT_EQ(s.WaveConfirms(), 0u);
    ASSERT_EQ(qeltest::Deliver(s.channel, Formats(44100)), 1);  // the fallback to 44100 reopens it
    EXPECT_EQ(s.WaveConfirms(), 3u);
    EXPECT_EQ(s.sound.queuedSamples(), 0u);

    // Fills the queue again on the reopened stream, so the zero confirmations after CleanUp mean
    // that the samples were dropped, not that none were waiting.
    for (uint8_t b = 0; b < 3; ++b) s.Wave(b, 400);
    s.h.socket.clear();
    s.sound.CleanUp();
    EXPECT_EQ(s.WaveConfirms(), 0u);
    EXPECT_EQ(s.sound.queuedSamples(), 0u);
    EXPECT_EQ(s.sound.calls.back(), "destroyPCMStream");
}

TEST(AndroidSound, DenyOpensNothingAndReportsNothing) {
    Wired s;
    s.sound.DenyFormatsList();
    ASSERT_EQ(qeltest::Deliver(s.channel, Formats(22050)), 1);
    EXPECT_TRUE(s.sound.calls.empty());
    const std::vector<Bytes> sent = s.h.messages();
    ASSERT_EQ(sent.size(), 1u);
    // 24 bytes are the 4-byte header and 20 bytes of fixed fields, which leaves no room for a
    // format entry.
    EXPECT_EQ(sent[0].size(), 24u) << "an empty client list";
    // Without the flag a refused stream is reported to Java.
    Wired t;
    t.sound.streamOpens = false;
    ASSERT_EQ(qeltest::Deliver(t.channel, Formats(22050)), 1);
    EXPECT_EQ(t.sound.calls.back(), "onHandshakeFailed");
}

TEST(AndroidSound, VolumeLevels) {
    // 0x80000000 gives 50 although its low 16 bits are zero; averaging the two halves would give
    // 25. The smallest nonzero volume, 1, rounds down to silence.
    struct Case {
        unsigned volume;
        int level;
    } cases[] = {{0, 0}, {0xFFFFFFFF, 100}, {0x80000000, 50}, {0x40000000, 25}, {1, 0}};
    for (const Case& c : cases) EXPECT_EQ(RDP::CRdpAndroidSound::VolumeLevel(c.volume), c.level) << c.volume;
    Wired s;
    ASSERT_EQ(qeltest::Deliver(s.channel, Pdu(3, {0xFF, 0xFF, 0xFF, 0xFF})), 1);
    EXPECT_EQ(s.sound.calls.back(), "setVolume 100");
}

TEST(AndroidSound, ADeletedOrReplacedChannelIsForgottenSoNothingIsConfirmedOnIt) {
    // Lives outside the block so that it can still be asked for its channel after that channel is
    // destroyed.
    JavaRecordingSound sound;
    {
        Wired s;
        s.channel.setPlatformManager(&sound);
        ASSERT_EQ(sound.getChannel(), &s.channel);
        s.channel.setPlatformManager(&s.sound);  // audio left on the server: another (or no) player
        EXPECT_EQ(sound.getChannel(), nullptr);
        EXPECT_EQ(s.sound.getChannel(), &s.channel);
        // Attached again so that the channel is destroyed while this player is the current one;
        // otherwise the last check would only repeat the replacement case.
        s.channel.setPlatformManager(&sound);
    }
    EXPECT_EQ(sound.getChannel(), nullptr);
}
