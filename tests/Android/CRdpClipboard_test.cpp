// The Android clipboard's own decisions, with its Java side stood in for: which format it asks the
// server for, the list it announces, and what reaches Java.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Android/CRdpClipboard.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "tests/VChannel/ChannelHarness.h"

using qeltest::Bytes;

namespace {

class JavaRecordingClipboard : public RDP::CRdpClipboard {
public:
    std::vector<std::string> calls;
    Bytes data;

protected:
    void JavaSetDataType(int id) override { calls.push_back("setDataType " + std::to_string(id)); }
    void JavaSetData(const unsigned char* bytes, unsigned length) override {
        data.assign(bytes, bytes + length);
        calls.push_back("setData");
    }
    void JavaOnHandShake() override { calls.push_back("onHandShake"); }
    // As the app: answers with `answer`, on this thread, when it has one; false: Java threw.
    bool JavaCopyData(int id) override {
        calls.push_back("copyData " + std::to_string(id));
        if (!javaTakes) return false;
        if (!answer.empty()) {
            RdpReader data(answer.data(), answer.size());
            SendSelection(&data, static_cast<unsigned>(answer.size()));
        }
        return true;
    }

public:
    Bytes answer;
    bool javaTakes = true;
};

Bytes Message(uint16_t type, uint16_t flags, const Bytes& body) {
    const uint32_t len = static_cast<uint32_t>(body.size());
    Bytes b = {uint8_t(type), 0, uint8_t(flags), 0, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), 0};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes ShortNames(const std::vector<uint32_t>& ids) {
    Bytes b;
    for (uint32_t id : ids) {
        Bytes entry(36, 0);
        entry[0] = static_cast<uint8_t>(id);
        b.insert(b.end(), entry.begin(), entry.end());
    }
    return b;
}

struct Wired {
    JavaRecordingClipboard clipboard;  // outlives its channel
    qeltest::ChannelHarness h;
    RDP::VChannel::CClipboardVChannel channel{&h.connecter};
    Wired() {
        h.Join(channel);
        channel.setPlatformManager(clipboard);
    }
};

}  // namespace

TEST(AndroidClipboard, ServerListChoosesUnicodeThenAnsiText) {
    struct Case {
        std::vector<uint32_t> server;
        int announced;
    } cases[] = {{{1, 7, 13, 16}, 13}, {{1, 7}, 1}, {{2, 8}, 0}, {{}, 0}};
    for (const Case& c : cases) {
        Wired s;
        ASSERT_EQ(qeltest::Deliver(s.channel, Message(2, 4, ShortNames(c.server))), 1);
        ASSERT_EQ(s.clipboard.calls.size(), 1u);
        EXPECT_EQ(s.clipboard.calls[0], "setDataType " + std::to_string(c.announced));
        const std::vector<Bytes> sent = s.h.messages();
        // The list is acknowledged; a data request follows only for a text format.
        ASSERT_EQ(sent.size(), c.announced ? 2u : 1u);
        EXPECT_EQ(sent[0], Message(3, 1, {}));
        if (c.announced) { EXPECT_EQ(sent[1], Message(4, 0, {uint8_t(c.announced), 0, 0, 0})); }
    }
}

TEST(AndroidClipboard, AnnouncedListPersistsAcrossConnections) {
    Wired s;
    ASSERT_EQ(qeltest::Deliver(s.channel, Message(1, 0, {})), 1);
    std::vector<Bytes> sent = s.h.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].size(), 8u) << "an empty first list";
    EXPECT_EQ(s.clipboard.calls, std::vector<std::string>({"onHandShake"}));

    s.h.socket.clear();
    ASSERT_EQ(s.clipboard.OnClientData(), 1);
    const Bytes four = Message(2, 4, ShortNames({13, 16, 1, 7}));
    sent = s.h.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], four);

    // A new connection (another channel object) gets the same list on its Monitor Ready.
    qeltest::ChannelHarness next;
    RDP::VChannel::CClipboardVChannel channel(&next.connecter);
    next.Join(channel);
    channel.setPlatformManager(s.clipboard);
    ASSERT_EQ(qeltest::Deliver(channel, Message(1, 0, {})), 1);
    sent = next.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], four);
}

TEST(AndroidClipboard, RequestsAndDataReachJavaAndFileRequestsStayUnanswered) {
    Wired s;
    const Bytes text = {'h', 0, 'i', 0, 0, 0};
    s.clipboard.answer = text;
    ASSERT_EQ(qeltest::Deliver(s.channel, Message(4, 0, {13, 0, 0, 0})), 1);
    ASSERT_EQ(qeltest::Deliver(s.channel, Message(5, 1, text)), 1);
    Bytes request(24, 0);
    request[8] = 1;  // FILECONTENTS_SIZE
    ASSERT_EQ(qeltest::Deliver(s.channel, Message(8, 0, request)), 1);
    EXPECT_EQ(s.clipboard.calls, std::vector<std::string>({"copyData 13", "setData"}));
    EXPECT_EQ(s.clipboard.data, text);
    // Java's answer went out as the data response; nothing answers the file request.
    EXPECT_EQ(s.h.messages(), std::vector<Bytes>(1, Message(5, 1, text)));
}

// A copyData that throws was taken as answered: the server's paste waited for an answer that never
// came. The request is answered with a failure now, and the session goes on.
TEST(AndroidClipboard, ACopyDataJavaDidNotTakeIsAnsweredWithAFailure) {
    Wired s;
    s.clipboard.javaTakes = false;
    s.h.connecter.setErrorInfo(0);
    EXPECT_TRUE(qeltest::Handle(s.channel, Message(4, 0, {13, 0, 0, 0})));
    EXPECT_EQ(s.h.messages(), std::vector<Bytes>(1, Message(5, 2, {})));
    EXPECT_EQ(s.h.connecter.getErrorInfo(), 0u);
}

TEST(AndroidClipboard, ADeletedChannelIsForgottenSoTheDeviceSendsNothing) {
    JavaRecordingClipboard clipboard;
    {
        qeltest::ChannelHarness h;
        RDP::VChannel::CClipboardVChannel channel(&h.connecter);
        h.Join(channel);
        channel.setPlatformManager(clipboard);
    }
    EXPECT_EQ(clipboard.getChannel(), nullptr);
    EXPECT_EQ(clipboard.OnClientData(), 0);
}

// The server asks for formats this clipboard never announced (one beyond any id, one never offered):
// each is answered with a failure and never reaches Java, which makes only the formats it offered.
TEST(AndroidClipboard, AFormatNeverAnnouncedIsAnsweredWithAFailureWithoutJava) {
    Wired s;
    const Bytes text = {'h', 'i', 0};
    s.clipboard.answer = text;
    s.h.connecter.setErrorInfo(0);
    for (const Bytes& format : std::vector<Bytes>{{0xFF, 0xFF, 0xFF, 0xFF}, {2, 0, 0, 0}, {1, 0, 0, 0}})
        EXPECT_TRUE(qeltest::Handle(s.channel, Message(4, 0, format)));
    EXPECT_EQ(s.clipboard.calls, std::vector<std::string>({"copyData 1"}));
    const std::vector<Bytes> expected = {Message(5, 2, {}), Message(5, 2, {}), Message(5, 1, text)};
    EXPECT_EQ(s.h.messages(), expected);
    EXPECT_EQ(s.h.connecter.getErrorInfo(), 0u);
}
