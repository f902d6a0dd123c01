// The sound channel: the PDUs it writes, the published examples it reads, how WaveInfo and Wave
// pair up, and the messages it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "PublishedVectors.h"
#include "Session/CChannelManager.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "VChannel/Sound/ISound.h"
#include "tests/TestSupport/HeapInUse.h"
#include "tests/VChannel/ChannelHarness.h"

using qeltest::Bytes;
using RDP::VChannel::CSoundVChannel;

namespace {

// The index picks one of several hex blocks under the same heading, as 4.2.2 needs. The check is
// an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
Bytes Vector(const std::string& heading, int index = 0) {
    Bytes b = PublishedVectors::HexBlock("ms-rdpea.md", "[MS-RDPEA] " + heading + " ", index);
    EXPECT_FALSE(b.empty()) << heading;
    return b;
}

// Owns a copy of the audio bytes, since the channel does not keep a block's data once it has been
// played.
struct PlayedSample {
    unsigned short timestamp, format;
    unsigned char block;
    Bytes data;
};

class RecordingSound : public RDP::ISound {
public:
    void SetBlockNo(unsigned char) override {}
    int GetSupportedFormats(unsigned char version, unsigned count, RDP::RdpSoundFormatsList& list) override {
        serverVersion = version;
        offered = count;
        // Formats are accepted by moving the list's iterator to each one and enabling it there.
        // The loop runs over the list, not over count, so accept sees just the formats that the
        // channel put in it.
        for (unsigned i = 0; i < list.getCount(); ++i) {
            list.setIteratorIndex(i);
            if (accept(list.getFormat(i))) list.Iterator_enableCurrent();
        }
        return result;
    }
    int PlaySample(RDP::RdpSoundSample* sample) override {
        RdpReader* d = sample->GetData();
        played.push_back({sample->GetTimestamp(), sample->GetFormatIndex(), sample->GetBlockIndex(),
                          Bytes(d->p, d->p + sample->GetDataSize())});
        // Runs after the sample is recorded but before the channel gets its answer, so a test can
        // look at the channel's state while the block is still in use.
        if (onPlay) onPlay();
        return playResult;
    }
    void StopPlay() override { ++stops; }
    void SetVolume(unsigned volume) override { volumes.push_back(volume); }
    int SendDatagram(const RdpReader* pdu, unsigned length) override {
        datagrams.emplace_back(pdu->p, pdu->p + length);
        return 1;
    }

    std::function<bool(const RDP::RdpSoundFormats&)> accept = [](const RDP::RdpSoundFormats&) { return true; };
    std::function<void()> onPlay;
    int result = 1;
    int playResult = 1;
    unsigned char serverVersion = 0;
    unsigned offered = 0;
    std::vector<PlayedSample> played;
    int stops = 0;
    std::vector<unsigned> volumes;
    std::vector<Bytes> datagrams;
};

class SoundChannel : public ::testing::Test {
protected:
    SoundChannel() {
        h.Join(channel);
        channel.setPlatformManager(&platform);
    }
    RecordingSound platform;  // outlives its channel
    qeltest::ChannelHarness h;
    // Declared last: it is built after the harness whose connecter it takes, and destroyed before
    // both the harness and the platform it points to.
    CSoundVChannel channel{&h.connecter};
};

// Builds the 4-byte header in front of the body: type, a zero byte and the body's size, low byte
// first. A size above 65535 keeps only its low 16 bits.
Bytes Pdu(uint8_t type, const Bytes& body) {
    Bytes b = {type, 0, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

}  // namespace

TEST_F(SoundChannel, PublishedFormatsAnsweredWithTheAcceptedOnesAtVersion2) {
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.1.1")), 1);
    EXPECT_EQ(platform.offered, 5u);
    EXPECT_EQ(channel.getServerVersion(), 5);
    const Bytes published = Vector("4.1.2");
    std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 1u);
    // All five echoed with their extra bytes: the published client answer from the formats on.
    EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 4), Bytes({7, 0, 0x90, 0}));
    // Byte 24 is where the formats start, after the 4-byte header and 20 bytes of fixed fields.
    // The fixed fields are checked apart because they differ from the published client's.
    EXPECT_EQ(Bytes(sent[0].begin() + 24, sent[0].end()), Bytes(published.begin() + 24, published.end()));
    // Seen from the start of the message, the port at 16 is 0, the format count at 18 is 5, and
    // the version at 21 is 2 although the server announced 5.
    const Bytes fixed = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 5, 0, 0x95, 2, 0, 0x77};
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 24), fixed);

    // Only the A-law and the last format: a 24 + 18 + 20 + 2... byte answer in server order.
    h.socket.clear();
    platform.accept = [](const RDP::RdpSoundFormats& f) { return f.wFormatTag == 6 || f.wFormatTag == 0x11; };
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.1.1")), 1);
    sent = h.messages();
    ASSERT_EQ(sent.size(), 1u);
    // Each format takes 18 bytes plus its own extra bytes. The first accepted one has none and the
    // second has 2, which gives 62 bytes and puts the second format's tag at 24 + 18 = 42.
    EXPECT_EQ(sent[0].size(), 24u + 18 + 18 + 2);
    EXPECT_EQ(sent[0][18], 2);  // wNumberOfFormats
    EXPECT_EQ(sent[0][24], 6);
    EXPECT_EQ(sent[0][42], 0x11);
}

TEST_F(SoundChannel, NothingPlayableGivesAnEmptyListAndAPortGoesBigEndian) {
    // The platform still enables every format here, but its return value of 0 overrides that: the
    // answer is only the 24 bytes up to the formats, with a count of 0.
    platform.result = 0;
    platform.SetUdpPort(0x1234);
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.1.1")), 1);
    const std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 24u);
    // The port's high byte comes first, unlike the count right after it and the size in the
    // header, which are sent low byte first.
    EXPECT_EQ(sent[0][16], 0x12);
    EXPECT_EQ(sent[0][17], 0x34);
    EXPECT_EQ(sent[0][18], 0);
}

TEST_F(SoundChannel, TrainingAndWaveConfirmations) {
    const Bytes training = Vector("4.1.3");  // the dump is elided: its first bytes are the fields
    ASSERT_EQ(qeltest::Deliver(channel, training), 1);
    EXPECT_EQ(channel.getTrainingsAnswered(), 1u);
    ASSERT_EQ(channel.SendWaveConfirmation(0x5AB7, 8), 1);
    std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 2u);
    Bytes confirm = Vector("4.1.4");
    confirm[1] = 0;  // bPad: we write 0
    EXPECT_EQ(sent[0], confirm);
    Bytes wave = Vector("4.2.3");
    wave[1] = 0;
    // The last byte of the confirmation, after the time stamp and the block number, is padding
    // that we also write as 0.
    wave[7] = 0;
    EXPECT_EQ(sent[1], wave);
    // With a UDP port the confirmations go to the platform as datagrams.
    h.socket.clear();
    platform.SetUdpPort(9);
    // The answer repeats the request's time stamp and pack size. A port set after the channel has
    // started is enough to move confirmations off the connection, as the empty socket shows.
    ASSERT_EQ(qeltest::Deliver(channel, Pdu(6, {0x34, 0x12, 0x00, 0x04})), 1);
    EXPECT_TRUE(h.socket.sent().empty());
    ASSERT_EQ(platform.datagrams.size(), 1u);
    EXPECT_EQ(platform.datagrams[0], Bytes({6, 0, 4, 0, 0x34, 0x12, 0x00, 0x04}));
}

TEST_F(SoundChannel, WaveInfoAndWavePairIntoOneSample) {
    const Bytes info = Vector("4.2.1");
    // The published Wave is split over two hex blocks, which together make one message.
    Bytes wave = Vector("4.2.2", 0);
    const Bytes tail = Vector("4.2.2", 1);
    wave.insert(wave.end(), tail.begin(), tail.end());
    ASSERT_EQ(qeltest::Deliver(channel, info), 1);
    // Whatever follows a WaveInfo is its Wave, even another WaveInfo.
    ASSERT_EQ(qeltest::Deliver(channel, Pdu(2, {1, 0, 2, 0, 3, 0, 0, 0, 9, 9, 9, 9})), 1);
    ASSERT_EQ(platform.played.size(), 1u);
    // The first WaveInfo's fields, its 4 data bytes in front.
    EXPECT_EQ(platform.played[0].timestamp, 0xADD7);
    EXPECT_EQ(platform.played[0].format, 15);
    EXPECT_EQ(platform.played[0].block, 8);
    EXPECT_EQ(Bytes(platform.played[0].data.begin(), platform.played[0].data.begin() + 4),
              Bytes({0x20, 0x48, 0x17, 0xD6}));
    // The published pair.
    ASSERT_EQ(qeltest::Deliver(channel, info), 1);
    ASSERT_EQ(qeltest::Deliver(channel, wave), 1);
    ASSERT_EQ(platform.played.size(), 2u);
    Bytes expected = wave;
    // The first 4 bytes of a Wave only hold the place of the data that came in the WaveInfo from
    // byte 12 on. They are overwritten rather than prepended, so the sample is as long as the Wave
    // message.
    std::copy(info.begin() + 12, info.end(), expected.begin());
    EXPECT_EQ(platform.played[1].data, expected);
}

// A Wave is patched in a copy, which counts with the channel messages while its block plays and is
// not kept after it; without room the block is played empty, and so confirmed like a dropped one.
TEST_F(SoundChannel, AWavesCopyDrawsOnTheChannelsBudgetAndGoesAfterItsBlock) {
    RDP::CChannelManager& manager = *h.connecter.getChannelManager();
    uint32_t whilePlaying = 0;
    // Reads the budget from inside PlaySample, the one moment at which the copy must be counted;
    // after Deliver it is back to 0.
    platform.onPlay = [&] { whilePlaying = manager.getBudget().getInUse(); };
    const Bytes info = Vector("4.2.1");
    const size_t before = qeltest::HeapInUse();
    ASSERT_EQ(qeltest::Deliver(channel, info), 1);
    ASSERT_EQ(qeltest::Deliver(channel, Bytes(1 << 20, 0x55)), 1);
    ASSERT_EQ(platform.played.size(), 1u);
    EXPECT_EQ(platform.played[0].data.size(), size_t{1} << 20);
    EXPECT_GE(whilePlaying, 1u << 20);
    EXPECT_EQ(manager.getBudget().getInUse(), 0u);
    // Drops the test's own 1 MiB copy, so that the heap check below measures what the channel
    // kept.
    platform.played.clear();
    EXPECT_LT(qeltest::HeapInUse() - before, size_t{64} << 10) << "heap kept after the block, in bytes";

    // Less room than the 8192-byte Wave below needs, so its copy cannot be made.
    manager.setBudget(4096, 0);
    ASSERT_EQ(qeltest::Deliver(channel, info), 1);
    ASSERT_EQ(qeltest::Deliver(channel, Bytes(8192, 0x55)), 1) << "the session goes on";
    ASSERT_EQ(platform.played.size(), 1u);
    EXPECT_TRUE(platform.played[0].data.empty());
    EXPECT_EQ(platform.played[0].block, 8) << "the WaveInfo's block, to be confirmed";
}

// Volume and close reach the platform; types 4, 9 and 8 are read and dropped without an answer.
// The key message has the full 36 bytes because a shorter one is refused, even though its content
// is not used.
TEST_F(SoundChannel, VolumeCloseAndIgnoredTypes) {
    ASSERT_EQ(qeltest::Deliver(channel, Pdu(3, {0xFF, 0xFF, 0xFF, 0xFF})), 1);
    ASSERT_EQ(qeltest::Deliver(channel, Pdu(1, {})), 1);
    ASSERT_EQ(qeltest::Deliver(channel, Pdu(4, {0, 0, 1, 0})), 1);
    ASSERT_EQ(qeltest::Deliver(channel, Pdu(9, {})), 1);
    Bytes key(36, 0x11);
    ASSERT_EQ(qeltest::Deliver(channel, Pdu(8, key)), 1);
    EXPECT_EQ(platform.volumes, std::vector<unsigned>({0xFFFFFFFF}));
    EXPECT_EQ(platform.stops, 1);
    EXPECT_TRUE(h.socket.sent().empty());
}

// A server Formats PDU of `count` PCM records, each with `extra` bytes after it.
Bytes ServerFormats(unsigned count, uint16_t extra) {
    // Offsets here count from the body, 4 less than in the whole message: the format count at 14
    // is byte 18 of the PDU. With four records of 20000 extra bytes the body is 20 + 4 * 20018 =
    // 80092 bytes and the header's size wraps to 14556. That case still expects all four formats
    // to be offered, so the list is bounded by the message and not by that field.
    Bytes body(20, 0);
    body[14] = uint8_t(count);
    body[15] = uint8_t(count >> 8);
    body[17] = 6;  // wVersion
    for (unsigned i = 0; i < count; ++i) {
        const Bytes record = {1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, uint8_t(extra),
                              uint8_t(extra >> 8)};
        body.insert(body.end(), record.begin(), record.end());
        body.insert(body.end(), extra, uint8_t(i));
    }
    return Pdu(7, body);
}

TEST_F(SoundChannel, FormatListAndItsAnswerWithinOurLimits) {
    struct Case {
        const char* name;
        unsigned count;
        uint16_t extra;
        unsigned offered, answered;  // formats the platform saw, formats in our answer
    } cases[] = {
        {"256 formats", 256, 0, 256, 256},
        // a decoder per accepted format: the ones past our limit are not offered to the platform
        {"1000 formats", 1000, 0, 256, 256},
        // the answer echoes each format: its 16-bit BodySize takes three of these, not four
        {"four formats of 20000 extra bytes", 4, 20000, 4, 3},
    };
    for (const Case& c : cases) {
        h.socket.clear();
        unsigned offered = 0;
        // Counts the formats in the list that the platform is handed, which is where the limit of
        // 256 shows.
        platform.accept = [&offered](const RDP::RdpSoundFormats&) {
            ++offered;
            return true;
        };
        ASSERT_EQ(qeltest::Deliver(channel, ServerFormats(c.count, c.extra)), 1) << c.name;
        EXPECT_EQ(offered, c.offered) << c.name;
        const std::vector<Bytes> sent = h.messages();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0][18] | sent[0][19] << 8, int(c.answered)) << c.name;
        // For the last case three formats make a body of 20 + 3 * 20018 = 60074 bytes, which fits
        // in 16 bits; a fourth would make 80092.
        EXPECT_EQ(sent[0].size(), 24u + c.answered * (18u + c.extra)) << c.name;
        EXPECT_EQ(size_t(sent[0][2] | sent[0][3] << 8), sent[0].size() - 4) << c.name << ": BodySize";
    }
}

TEST_F(SoundChannel, RefusedMessagesSetTheChannelsReason) {
    Bytes formatsBeyond = Vector("4.1.1");
    formatsBeyond.resize(formatsBeyond.size() - 3);  // the last format's extra bytes cut short
    Bytes countBeyond = Pdu(7, Bytes(20, 0));
    // Offset 14 of the body behind the 4-byte header. The count promises 200 records while the
    // message ends right after the fixed fields.
    countBeyond[4 + 14] = 200;  // wNumberOfFormats with no records behind it
    const char* const kFormats = "rdpsnd: Server Audio Formats and Version PDU: ";
    struct Case {
        const char* name;
        Bytes message;
        std::string reason;
    } cases[] = {
        {"type 0", Pdu(0, {}), "rdpsnd: SNDPROLOG: msgType"},
        {"wave confirm from a server", Vector("4.2.3"), "rdpsnd: SNDPROLOG: msgType"},
        {"type 13", Pdu(13, {}), "rdpsnd: SNDPROLOG: msgType"},
        {"header cut short", Bytes{6, 0}, "rdpsnd: SNDPROLOG: BodySize cut short"},
        {"training cut short", Pdu(6, {1, 2}), "rdpsnd: Training PDU: wPackSize cut short"},
        {"volume cut short", Pdu(3, {1}), "rdpsnd: Volume PDU: Volume cut short"},
        {"WaveInfo without its data bytes", Pdu(2, {1, 0, 2, 0, 3, 0, 0, 0, 9}),
         "rdpsnd: WaveInfo PDU: Data cut short"},
        {"formats cut short", Pdu(7, Bytes(10, 0)), std::string(kFormats) + "wVersion cut short"},
        {"format records beyond the message", formatsBeyond, std::string(kFormats) + "sndFormats beyond the message"},
        {"format count beyond the message", countBeyond, std::string(kFormats) + "sndFormats beyond the message"},
        {"crypt key cut short", Pdu(8, Bytes(20, 0)), "rdpsnd: Crypt Key PDU: Seed cut short"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the code checked below was set by this message and not
        // left over from the one before.
        h.connecter.setErrorInfo(0);
        EXPECT_FALSE(qeltest::Handle(channel, c.message)) << c.name;
        // All refusals share this code; only the reason text names the PDU and the field at fault.
        EXPECT_EQ(h.connecter.getErrorInfo(), 0x20010u) << c.name;
        EXPECT_EQ(h.connecter.getErrorReason(), c.reason) << c.name;
    }
    EXPECT_TRUE(h.socket.sent().empty()) << "nothing echoed back from a refused list";
    // A Wave shorter than the 4 bytes it stands for.
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.2.1")), 1);
    EXPECT_EQ(qeltest::Deliver(channel, Bytes{1, 2, 3}), 0);
    EXPECT_TRUE(platform.played.empty());
    // A platform that cannot play ends the connection too.
    platform.playResult = 0;
    // The platform already refuses to play, yet this returns 1: the message was taken as a new
    // WaveInfo, so the short Wave refused above had ended its pair. The failure comes with the
    // Wave that follows, when the sample is played.
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.2.1")), 1);
    EXPECT_EQ(qeltest::Deliver(channel, Bytes(8, 0)), 0);
}

TEST(SoundChannelAlone, WithoutAPlatformEverythingIsDroppedAndResetClearsTheId) {
    qeltest::ChannelHarness h;
    CSoundVChannel channel(&h.connecter);
    h.Join(channel);
    channel.setPlatformManager(nullptr);
    EXPECT_EQ(qeltest::Deliver(channel, Vector("4.1.1")), 1);
    // Type 0 is refused when there is a platform. Here it returns 1, because without one messages
    // are dropped before their type is checked.
    EXPECT_EQ(qeltest::Deliver(channel, Pdu(0, {})), 1);
    EXPECT_TRUE(h.socket.sent().empty());
    EXPECT_EQ(channel.getChannelId(), 1005);
    channel.ResetState();
    EXPECT_EQ(channel.getChannelId(), 0);
}

TEST(SoundSample, ConfirmationTimingAndCopies) {
    RDP::RdpSoundSample sample(0xFFF0, 3, 7, nullptr, 0);
    sample.setStartProcessingTime(1000);
    // The confirmation time is the sample's time stamp plus the time spent on it, in 16 bits:
    // 0xFFF0 + (1050 - 1000) = 65570, which wraps to 34 = 0x0022.
    EXPECT_EQ(sample.GetEndProcessingTime(1050), 0x0022);
    std::unique_ptr<RDP::RdpSoundSample> copy(sample.CopyWithoutAudioData());
    // Changed after the copy was made, to show that the copy carries the earlier start time as its
    // own.
    sample.setStartProcessingTime(5000);
    EXPECT_EQ(copy->GetStartProcessingTime(), 1000u);
    EXPECT_EQ(copy->GetBlockIndex(), 7);
    EXPECT_EQ(copy->GetFormatIndex(), 3);
    EXPECT_EQ(copy->GetDataSize(), 0u);

    unsigned char bytes[3] = {1, 2, 3};
    RdpBuffer borrowed(bytes, 3);
    {
        RDP::RdpSoundSample view(1, 0, 0, &borrowed, 3);
        std::unique_ptr<RDP::RdpSoundSample> owning(view.CopyWithAudioData());
        // Changes the source after the copy; the owning sample must still hold the old value 1.
        bytes[0] = 9;
        EXPECT_EQ(owning->GetData()->p[0], 1);
    }
    EXPECT_EQ(bytes[1], 2) << "a borrowed sample leaves its data alone";
}
