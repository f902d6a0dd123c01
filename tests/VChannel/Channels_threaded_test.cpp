// The clipboard and sound channels answering on their loop thread while a second thread sends on
// them (the platform's data responses and played confirmations): every message leaves whole.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <queue>
#include <thread>

#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Clipboard/IClipboard.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "VChannel/Sound/ISound.h"
#include "tests/VChannel/ChannelHarness.h"
#include "tests/VChannel/QuietClipboard.h"

using qeltest::Bytes;

namespace {

class AnsweringClipboard : public qeltest::QuietClipboard {
public:
    // Asks for the data from inside the list callback, so the request is written on the loop's
    // thread, and one delivered list makes two messages: the list response and this request.
    int OnFormatList(RDP::CClipboardFormats&) override { return GetServerSelection(13); }
};

// Queues played samples for a second thread to confirm, as a platform whose output runs elsewhere.
class QueueingSound : public RDP::ISound {
public:
    void SetBlockNo(unsigned char) override {}
    // Accepts only the first format the server offered.
    int GetSupportedFormats(unsigned char, unsigned, RDP::RdpSoundFormatsList& list) override {
        list.setIteratorIndex(0);
        list.Iterator_enableCurrent();
        return 1;
    }
    int PlaySample(RDP::RdpSoundSample* sample) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The queue owns this copy until ConfirmOne deletes it.
        queue.push(sample->CopyWithoutAudioData());
        return 1;
    }
    void StopPlay() override {}
    void SetVolume(unsigned) override {}
    int SendDatagram(const RdpReader*, unsigned) override { return 0; }
    // One confirmation from the queue; false when it was empty.
    bool ConfirmOne() {
        RDP::RdpSoundSample* sample = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (queue.empty()) return false;
            sample = queue.front();
            queue.pop();
        }
        // Sent with the mutex released, so PlaySample can go on queueing and the loop's own
        // answers can meet this write on the channel, which is the overlap the test wants.
        SendPlayedConfirmation(sample);
        delete sample;
        return true;
    }
    std::mutex mutex;
    std::queue<RDP::RdpSoundSample*> queue;
};

// Writes only the low byte of type and flags and three bytes of the length, so type and flags must
// stay below 256 and the body below 16 MiB.
Bytes ClipHeader(uint16_t type, uint16_t flags, const Bytes& body) {
    const uint32_t len = static_cast<uint32_t>(body.size());
    Bytes b = {uint8_t(type), 0, uint8_t(flags), 0, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), 0};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

}  // namespace

TEST(ChannelsThreaded, ClipboardLoopAndPlatformThreadSendWholeMessages) {
    AnsweringClipboard platform;  // outlives its channel, as the device's clipboard does
    qeltest::ChannelHarness h;
    RDP::VChannel::CClipboardVChannel channel(&h.connecter);
    h.Join(channel);
    channel.setPlatformManager(platform);
    const unsigned kRounds = 200;
    std::thread loop([&] {
        // One short-name entry: a 4-byte id, here 13, and a 32-byte name left empty.
        Bytes list(36, 0);
        list[0] = 13;
        for (unsigned i = 0; i < kRounds; ++i) {
            EXPECT_EQ(qeltest::Deliver(channel, ClipHeader(1, 0, {})), 1);
            EXPECT_EQ(qeltest::Deliver(channel, ClipHeader(2, 4, list)), 1);
        }
    });
    std::thread java([&] {
        // With its 8-byte header this makes 3008 bytes, more than the 1600 a chunk holds, so a
        // message from the loop could land between two chunks if sends were not kept apart.
        const Bytes text(3000, 0x61);
        for (unsigned i = 0; i < kRounds; ++i) {
            RdpReader data(text.data(), text.size());
            EXPECT_EQ(platform.SendSelection(&data, static_cast<unsigned>(text.size())), 1);
        }
    });
    loop.join();
    java.join();
    const std::vector<Bytes> messages = h.messages();
    ASSERT_EQ(messages.size(), kRounds * 5u);  // caps, list, list response, data request, data response
    for (const Bytes& m : messages) {
        ASSERT_GE(m.size(), 8u);
        // A foreign chunk joined into a message makes it longer than its own header says; a whole
        // data response has 3008 bytes and announces 3000.
        EXPECT_EQ(qeltest::Le32At(m, 4), m.size() - 8) << "a message of type " << int(m[0]) << " was mixed";
    }
}

TEST(ChannelsThreaded, SoundLoopAndConfirmingThreadSendWholeMessages) {
    QueueingSound platform;  // outlives its channel
    qeltest::ChannelHarness h;
    RDP::VChannel::CSoundVChannel channel(&h.connecter);
    h.Join(channel);
    channel.setPlatformManager(&platform);
    const unsigned kWaves = 300;
    std::atomic<bool> done{false};
    std::thread loop([&] {
        // 42 bytes in all: the 4-byte header and the 38 it announces.
        const Bytes formats = {7, 0, 38, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 6, 0, 0,
                               1, 0, 2, 0, 0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0, 0, 0};
        EXPECT_EQ(qeltest::Deliver(channel, formats), 1);
        // The block number is the low byte of i, so it wraps and wave 256 is number 0 again; the
        // checks count messages and don't look at block numbers.
        for (unsigned i = 0; i < kWaves; ++i) {
            EXPECT_EQ(qeltest::Deliver(channel, {6, 0, 4, 0, uint8_t(i), 0, 0, 4}), 1);
            // A wave comes in two messages: this one announces 20 bytes and brings 12, and the
            // next brings the other 8 after 4 bytes of padding.
            EXPECT_EQ(qeltest::Deliver(channel, {2, 0, 20, 0, uint8_t(i), 0, 0, 0, uint8_t(i), 0, 0, 0, 1, 2, 3, 4}), 1);
            EXPECT_EQ(qeltest::Deliver(channel, Bytes(12, 0)), 1);
        }
        // Set after the last wave is delivered; the confirming thread may then stop with samples
        // still queued.
        done = true;
    });
    std::thread java([&] {
        while (!done) platform.ConfirmOne();
    });
    loop.join();
    java.join();
    // Confirms and frees what that thread left; without this the count of confirmations could fall
    // short of kWaves.
    while (platform.ConfirmOne()) {
    }
    const std::vector<Bytes> messages = h.messages();
    unsigned waveConfirms = 0, trainings = 0;
    for (const Bytes& m : messages) {
        ASSERT_GE(m.size(), 4u);
        // Sound messages carry a 16-bit length at offset 2 that leaves out their 4-byte header.
        EXPECT_EQ(size_t(m[2] | m[3] << 8), m.size() - 4);
        if (m[0] == 5) ++waveConfirms;
        if (m[0] == 6) ++trainings;
    }
    // Each round gives one training answer from the loop and one confirmation of a played wave, so
    // both counts must reach 300.
    EXPECT_EQ(trainings, kWaves);
    EXPECT_EQ(waveConfirms, kWaves);
}
