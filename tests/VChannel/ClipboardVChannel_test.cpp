// The clipboard channel: the PDUs it writes byte for byte, the published examples it reads, what it
// hands the platform, and the messages it refuses.
#include <gtest/gtest.h>

#include <functional>

#include "PublishedVectors.h"
#include "Session/CChannelManager.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Clipboard/IClipboard.h"
#include "tests/VChannel/ChannelHarness.h"
#include "tests/VChannel/QuietClipboard.h"

using qeltest::Bytes;
using RDP::VChannel::CClipboardVChannel;

namespace {

const char* const kVectors = "ms-rdpeclip.md";

Bytes Vector(const std::string& heading, int index = 0) {
    Bytes b = PublishedVectors::HexBlock(kVectors, "[MS-RDPECLIP] " + heading + " ", index);
    EXPECT_FALSE(b.empty()) << heading;
    return b;
}

Bytes Header(uint16_t type, uint16_t flags, const Bytes& body) {
    const uint32_t len = static_cast<uint32_t>(body.size());
    Bytes b = {uint8_t(type), uint8_t(type >> 8), uint8_t(flags), uint8_t(flags >> 8),
               uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A platform that notes every call and answers with `result`.
class RecordingClipboard : public RDP::IClipboard {
public:
    int OnMonitorReady() override {
        calls.push_back("ready");
        SetClientCapabilities(capabilities);
        return 1;
    }
    int OnFormatList(RDP::CClipboardFormats& list) override {
        calls.push_back("list");
        ids.clear();
        list.IteratorBegin();
        while (uint32_t id = list.IteratorNext()) ids.push_back(id);
        return result;
    }
    int OnFormatListFailed() override { return note("list-failed"); }
    int GetClientSelection(unsigned id) override { return note("get " + std::to_string(id)); }
    int OnSelection(const RdpReader* data, unsigned length) override {
        received.assign(data->p, data->p + length);
        return note("selection");
    }
    void OnSelectionBuffering() override { ++buffering; }
    int OnSelectionFailed() override { return note("selection-failed"); }
    int OnFileContentsFailed(unsigned id) override { return note("file-failed " + std::to_string(id)); }
    int OnFileSize(unsigned id, RdpReader* size) override {
        fileSize = size->in_uint64_le();
        return note("size " + std::to_string(id));
    }
    int GetClientFileSize(unsigned id, unsigned index) override {
        return note("get-size " + std::to_string(id) + " " + std::to_string(index));
    }
    int OnFileContents(unsigned id, RdpReader* data, unsigned length) override {
        received.assign(data->p, data->p + length);
        return note("contents " + std::to_string(id));
    }
    int GetClientFileContents(unsigned id, unsigned index, unsigned low, unsigned high, unsigned count) override {
        return note("get-range " + std::to_string(id) + " " + std::to_string(index) + " " + std::to_string(low) + " " +
                    std::to_string(high) + " " + std::to_string(count));
    }

    int note(const std::string& call) {
        calls.push_back(call);
        return result;
    }
    std::vector<std::string> calls;
    std::vector<uint32_t> ids;
    Bytes received;
    uint64_t fileSize = 0;
    unsigned capabilities = 0;
    int result = 1;
    int buffering = 0;
};

class ClipboardChannel : public ::testing::Test {
protected:
    ClipboardChannel() {
        h.Join(channel);
        channel.setPlatformManager(platform);
        channel.setAnswerWait(10);  // the recording platform never answers a data request
    }
    RecordingClipboard platform;  // outlives its channel
    qeltest::ChannelHarness h;
    CClipboardVChannel channel{&h.connecter};
};

}  // namespace

TEST_F(ClipboardChannel, WritersProduceTheseBytes) {
    const Bytes data = {'h', 0, 'i', 0, 0, 0};
    RdpReader dataCursor(data.data(), data.size());
    const Bytes size = {44, 0, 0, 0, 0, 0, 0, 0};
    RdpReader sizeCursor(size.data(), size.size());
    const std::string fox = "The quick brown fox jumps over the lazy dog.";
    RdpReader foxCursor(fox.data(), fox.size());
    RDP::CClipboardFormats empty;
    ASSERT_TRUE(empty.setNew(nullptr, 0));
    struct Case {
        const char* name;
        std::function<int()> write;
        Bytes expected;
    } cases[] = {
        {"empty format list, short names", [&] { return platform.SendFormatList(empty); },
         Header(2, 4, {})},
        {"format list response ok", [&] { return channel.SendFormatListResponse(1); }, Vector("4.1.6")},
        {"format list failed", [&] { return platform.SendFormatListFailed(); }, Header(3, 2, {})},
        {"published data request", [&] { return platform.GetServerSelection(13); }, Vector("4.4.1")},
        {"data response", [&] { return platform.SendSelection(&dataCursor, 6); }, Header(5, 1, data)},
        {"data response failed", [&] { return platform.SendSelectionFailed(); }, Header(5, 2, {})},
        {"published file size request", [&] { return platform.GetServerFileSize(2, 1); }, Vector("4.4.3.1")},
        {"published file range request", [&] { return platform.GetServerFileContents(2, 1, 0, 0, 65536); },
         Vector("4.4.3.2")},
        {"published file size response: 20 bytes", [&] { return platform.SendFileSize(2, &sizeCursor); },
         Vector("4.4.4.1")},
        {"published file contents", [&] { return platform.SendFileContents(2, &foxCursor, 44); }, Vector("4.4.4.2")},
        {"file contents failed", [&] { return platform.SendFileContentsFailed(9); }, Header(9, 2, {9, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        h.socket.clear();
        EXPECT_EQ(c.write(), 1) << c.name;
        const std::vector<Bytes> sent = h.messages();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0], c.expected) << c.name;
    }
}

TEST_F(ClipboardChannel, InitialisationAnswersThePublishedSequence) {
    platform.capabilities = 0x2 | 0x4;  // long names and file streams asked for
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.1.1")), 1);
    EXPECT_EQ(channel.getServerGeneralFlags(), 0x0Eu);
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.1.2")), 1);
    const std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 2u);
    // Capabilities at version 1 with what both sides support, then the empty first list.
    EXPECT_EQ(sent[0], Header(7, 0, {1, 0, 0, 0, 1, 0, 12, 0, 1, 0, 0, 0, 0x06, 0, 0, 0}));
    EXPECT_EQ(sent[1], Header(2, 0, {}));
    EXPECT_EQ(platform.calls, std::vector<std::string>({"ready"}));
}

TEST_F(ClipboardChannel, NoClientCapabilitiesMeansNoFlagsAndAsciiNames) {
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.1.1")), 1);
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.1.2")), 1);
    const std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(qeltest::Le32At(sent[0], 20), 0u);
    EXPECT_EQ(sent[1][2], 4);  // CB_ASCII_NAMES
}

TEST_F(ClipboardChannel, ServerFormatListIsAcknowledgedThenHandedOver) {
    // Short names: 13 and 1, each with a 32-byte name.
    Bytes body;
    for (uint32_t id : {13u, 1u}) {
        Bytes entry(36, 0);
        entry[0] = static_cast<uint8_t>(id);
        body.insert(body.end(), entry.begin(), entry.end());
    }
    ASSERT_EQ(qeltest::Deliver(channel, Header(2, 4, body)), 1);
    EXPECT_EQ(platform.ids, std::vector<uint32_t>({13, 1}));
    const std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Header(3, 1, {}));
    // The published long-name list is carried as bytes all the same.
    platform.calls.clear();
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.2.1")), 1);
    EXPECT_EQ(platform.calls, std::vector<std::string>({"list"}));
}

// The server's format list is kept after its message is released, up to the 16 MiB a message may
// hold, and was kept beside the channels' budget: a hostile server could hold 16 MiB there and the
// whole budget besides. The copy now draws on the budget until the next list replaces it or the
// channel goes; a list the budget has no room for is refused (format list response FAIL), nothing
// kept, and the session goes on.
TEST_F(ClipboardChannel, TheServersFormatListIsHeldWithinTheChannelsBudget) {
    RDP::CChannelManager& manager = *h.connecter.getChannelManager();
    h.connecter.setErrorInfo(0);
    auto list = [](size_t entries) {
        Bytes body(36 * entries, 0);
        for (size_t i = 0; i < entries; ++i) body[36 * i] = static_cast<uint8_t>(i + 1);
        return Header(2, 4, body);
    };
    ASSERT_EQ(manager.getBudget().getInUse(), 0u);
    ASSERT_EQ(qeltest::Deliver(channel, list(2000)), 1);
    EXPECT_EQ(manager.getBudget().getInUse(), 36u * 2000) << "bytes of the budget the kept list holds";
    ASSERT_EQ(qeltest::Deliver(channel, list(3)), 1);
    EXPECT_EQ(manager.getBudget().getInUse(), 36u * 3) << "the replaced list gave its bytes back";
    EXPECT_EQ(platform.ids, std::vector<uint32_t>({1, 2, 3}));

    // A budget with room for 1,000 entries: a list of 2,000 is refused, one of 1,000 taken.
    manager.setBudget(36 * 1000, 0);
    h.socket.clear();
    platform.calls.clear();
    ASSERT_EQ(qeltest::Deliver(channel, list(2000)), 1);
    EXPECT_TRUE(platform.calls.empty());
    EXPECT_EQ(manager.getBudget().getInUse(), 0u);
    ASSERT_EQ(qeltest::Deliver(channel, list(1000)), 1);
    EXPECT_EQ(platform.calls, std::vector<std::string>({"list"}));
    EXPECT_EQ(manager.getBudget().getInUse(), 36u * 1000);
    const std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Header(3, 2, {})) << "the list without room is answered FAIL";
    EXPECT_EQ(sent[1], Header(3, 1, {}));
    EXPECT_EQ(h.connecter.getErrorInfo(), 0u);
}

TEST_F(ClipboardChannel, PublishedPasteSequenceReachesThePlatform) {
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.4.1")), 1);
    const Bytes response = Vector("4.4.2");
    ASSERT_EQ(qeltest::Deliver(channel, response), 1);
    EXPECT_EQ(platform.received, Bytes(response.begin() + 8, response.end()));
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.4.3.1")), 1);
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.4.3.2")), 1);
    EXPECT_EQ(platform.calls, std::vector<std::string>({"get 13", "selection", "get-size 2 1", "get-range 2 1 0 0 65536"}));
}

TEST_F(ClipboardChannel, FileContentsResponsesGoByTheStreamWeAskedFor) {
    const Bytes sizeResponse = Vector("4.4.4.1");  // stream 2
    const Bytes rangeResponse = Vector("4.4.4.2");  // stream 2
    // Not asked for: dropped, the connection goes on.
    ASSERT_EQ(qeltest::Deliver(channel, sizeResponse), 1);
    EXPECT_TRUE(platform.calls.empty());
    // A server's own size request must not turn our range answer into a size.
    ASSERT_EQ(qeltest::Deliver(channel, Vector("4.4.3.1")), 1);
    ASSERT_EQ(platform.GetServerFileContents(2, 1, 0, 0, 65536), 1);
    ASSERT_EQ(qeltest::Deliver(channel, rangeResponse), 1);
    EXPECT_EQ(platform.calls.back(), "contents 2");
    EXPECT_EQ(platform.received.size(), rangeResponse.size() - 12);
    ASSERT_EQ(platform.GetServerFileSize(2, 1), 1);
    ASSERT_EQ(qeltest::Deliver(channel, sizeResponse), 1);
    EXPECT_EQ(platform.calls.back(), "size 2");
    EXPECT_EQ(platform.fileSize, 44u);
    // Answered once: a repeat is not ours any more.
    platform.calls.clear();
    ASSERT_EQ(qeltest::Deliver(channel, sizeResponse), 1);
    EXPECT_TRUE(platform.calls.empty());
}

TEST_F(ClipboardChannel, MalformedMessagesEndTheConnection) {
    // Two sets: one of another type (8 bytes), then the general one.
    const Bytes otherThenGeneral = {2, 0, 0, 0, 2, 0, 8, 0, 0xAA, 0xAA, 0xAA, 0xAA,
                                    1, 0, 12, 0, 1, 0, 0, 0, 0x0E, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes message;
        int expected;
    } cases[] = {
        {"type 0", Header(0, 0, {}), 0},
        {"temporary directory from a server", Header(6, 0, Bytes(520, 0)), 0},
        {"type 10", Header(10, 0, {}), 0},
        {"no capability set", Header(7, 0, {0, 0, 0, 0}), 0},
        {"general set of 16 bytes", Header(7, 0, {1, 0, 0, 0, 1, 0, 16, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0},
        {"another set before the general one", Header(7, 0, otherThenGeneral), 1},
        {"capabilities shorter than their count", Header(7, 0, {1, 0}), 0},
        {"set length beyond the data", Header(7, 0, {1, 0, 0, 0, 1, 0, 12, 0, 1, 0}), 0},
        {"set length below its header", Header(7, 0, {1, 0, 0, 0, 5, 0, 2, 0}), 0},
        {"file contents request with dwFlags 0", Header(8, 0, Bytes(24, 0)), 0},
        {"file contents request cut short", Header(8, 0, Bytes(8, 0)), 0},
        {"data request without its id", Header(4, 0, {}), 0},
        {"header cut short", Bytes{2, 0, 0, 0, 0}, 0},
        {"dataLen beyond the message", Bytes{5, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, 0},
        {"format list response ok", Header(3, 1, {}), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(qeltest::Deliver(channel, c.message), c.expected) << c.name;
    EXPECT_EQ(channel.getServerGeneralFlags(), 0x0Eu) << "the general set after another one";
}

// The device's clipboard as the driver's and the phone's are: it answers a data request with the
// bytes of the text the user copied, on the loop's thread, or refuses it.
class TextClipboard : public qeltest::QuietClipboard {
public:
    enum class Mode { Answer, Refuse, AnswerFailure, Ignore };
    int GetClientSelection(unsigned formatId) override {
        ++asked;
        formats.push_back(formatId);
        if (mode == Mode::Refuse) return 0;
        if (mode == Mode::AnswerFailure) return SendSelectionFailed();
        if (mode == Mode::Ignore) return 1;
        Bytes bytes = text;
        bytes.push_back(static_cast<uint8_t>(formatId));  // each format's bytes differ
        RdpReader data(bytes.data(), bytes.size());
        return SendSelection(&data, static_cast<unsigned>(bytes.size()));
    }
    Bytes Answer(unsigned formatId) const {
        Bytes bytes = text;
        bytes.push_back(static_cast<uint8_t>(formatId));
        return bytes;
    }
    Mode mode = Mode::Answer;
    Bytes text;
    unsigned asked = 0;
    std::vector<unsigned> formats;
};

struct TextChannel {
    TextClipboard platform;  // outlives its channel
    qeltest::ChannelHarness h;
    CClipboardVChannel channel{&h.connecter};
    TextChannel() {
        h.Join(channel);
        channel.setPlatformManager(platform);
        h.connecter.setErrorInfo(0);
    }
    int Request(uint32_t formatId) {
        return qeltest::Deliver(channel, Header(4, 0, {uint8_t(formatId), uint8_t(formatId >> 8), 0, 0}));
    }
};

Bytes Text(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

// xrdp asks for the client's clipboard on every paste. Every request was answered in full only four
// times for each of the client's clipboards, then within 100 bytes a byte the server sent: a 64 KiB
// text was refused from the fifth paste on. Now each request is answered with the whole data, which
// the platform is asked for (converts) once for each clipboard and format.
TEST(ClipboardAnswers, EveryPasteOfTheSameClipboardIsAnsweredWholeAndConvertedOnce) {
    for (size_t size : {size_t{100}, size_t{2048}, size_t{64} << 10}) {
        TextChannel c;
        c.platform.text = Text(size, 1);
        for (int paste = 0; paste < 24; ++paste) ASSERT_EQ(c.Request(13), 1) << size << " paste " << paste;
        std::vector<Bytes> sent = c.h.messages();
        ASSERT_EQ(sent.size(), 24u) << size;
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], Header(5, 1, c.platform.Answer(13))) << size << " " << i;
        EXPECT_EQ(c.platform.asked, 1u) << size;
        EXPECT_EQ(c.channel.getDataAnswers(), 24u);
        EXPECT_EQ(c.channel.getKeptAnswers(), 23u);

        // Another format is asked for once too; the user copies something else (a Format List goes
        // out) and the next paste gets the new text, asked for afresh.
        c.h.socket.clear();
        ASSERT_EQ(c.Request(1), 1);
        ASSERT_EQ(c.Request(1), 1);
        const Bytes ansi = c.platform.Answer(1);
        c.platform.text = Text(size, 2);
        ASSERT_EQ(c.channel.SendFormatList(nullptr, 0), 1);
        ASSERT_EQ(c.Request(13), 1);
        ASSERT_EQ(c.Request(13), 1);
        sent = c.h.messages();
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_EQ(sent[0], Header(5, 1, ansi));
        EXPECT_EQ(sent[1], Header(5, 1, ansi));
        EXPECT_EQ(sent[2], Header(2, 4, {}));
        EXPECT_EQ(sent[3], Header(5, 1, c.platform.Answer(13)));
        EXPECT_EQ(sent[4], Header(5, 1, c.platform.Answer(13)));
        EXPECT_EQ(c.platform.formats, std::vector<unsigned>({13, 1, 13}));
        EXPECT_EQ(c.h.connecter.getErrorInfo(), 0u);
    }
}

// A request the platform refused ended the session (0x10004 "not answered by the platform"), and one
// it never answered hung the paste in the session until the server gave up. Each is now answered with
// a failure and the session goes on; a failure is not kept, so the next request asks again; the late
// answers of requests the loop stopped waiting for are dropped, not taken for later requests.
TEST(ClipboardAnswers, ARequestNotAnsweredWithDataIsAnsweredWithAFailureAndTheSessionGoesOn) {
    const struct {
        const char* name;
        TextClipboard::Mode mode;
    } cases[] = {{"refused", TextClipboard::Mode::Refuse},
                 {"answered with a failure", TextClipboard::Mode::AnswerFailure},
                 {"never answered", TextClipboard::Mode::Ignore}};
    for (const auto& k : cases) {
        TextChannel c;
        c.platform.text = Text(3000, 3);
        c.platform.mode = k.mode;
        c.channel.setAnswerWait(20);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(qeltest::Handle(c.channel, Header(4, 0, {13, 0, 0, 0}))) << k.name;
        EXPECT_EQ(c.h.messages(), std::vector<Bytes>(3, Header(5, 2, {}))) << k.name;
        EXPECT_EQ(c.platform.asked, 3u) << k.name;
        EXPECT_EQ(c.channel.getFailedAnswers(), 3u) << k.name;
        EXPECT_EQ(c.h.connecter.getErrorInfo(), 0u) << k.name;

        c.h.socket.clear();
        if (k.mode == TextClipboard::Mode::Ignore) {
            const Bytes late = c.platform.Answer(13);
            for (int i = 0; i < 3; ++i) {
                RdpReader data(late.data(), late.size());
                EXPECT_EQ(c.platform.SendSelection(&data, static_cast<unsigned>(late.size())), 0) << "late answer " << i;
            }
            EXPECT_TRUE(c.h.socket.sent().empty());
        }
        c.platform.mode = TextClipboard::Mode::Answer;
        EXPECT_EQ(c.Request(13), 1) << k.name;
        EXPECT_EQ(c.h.messages(), std::vector<Bytes>(1, Header(5, 1, c.platform.Answer(13)))) << k.name;
    }
}

// The platform answered a request of a connection that a redirection (or a reconnect) replaced after
// the loop stopped waiting: the next connection's reset forgot the answer was late, and the old
// server's clipboard went to the next server as an answer nobody there asked for. It is dropped, as a
// late answer within one connection is, and the next server's own requests are answered.
TEST(ClipboardAnswers, ALateAnswerOfTheReplacedConnectionIsNotSentOnTheNext) {
    TextChannel c;
    c.platform.text = Text(300, 5);
    c.platform.mode = TextClipboard::Mode::Ignore;
    c.channel.setAnswerWait(20);
    EXPECT_TRUE(qeltest::Handle(c.channel, Header(4, 0, {13, 0, 0, 0})));
    EXPECT_EQ(c.h.messages(), std::vector<Bytes>(1, Header(5, 2, {})));

    // The next connection: the channel is reset and joined again.
    c.channel.ResetState();
    c.channel.setChannelId(1005);
    c.h.socket.clear();
    const Bytes late = c.platform.Answer(13);
    RdpReader data(late.data(), late.size());
    EXPECT_EQ(c.platform.SendSelection(&data, static_cast<unsigned>(late.size())), 0);
    EXPECT_TRUE(c.h.socket.sent().empty()) << "the old server's clipboard went to the next server";

    c.platform.mode = TextClipboard::Mode::Answer;
    c.platform.text = Text(200, 9);
    EXPECT_EQ(c.Request(13), 1);
    EXPECT_EQ(c.h.messages(), std::vector<Bytes>(1, Header(5, 1, c.platform.Answer(13))));
}

TEST_F(ClipboardChannel, LargeDataResponseGoesInChunksMarkedShowProtocol) {
    const Bytes data(5000, 0x41);
    RdpReader cursor(data.data(), data.size());
    ASSERT_EQ(platform.SendSelection(&cursor, 5000), 1);
    const std::vector<qeltest::SentChunk> chunks = qeltest::Chunks(h.socket.sent());
    ASSERT_EQ(chunks.size(), 4u);
    for (const qeltest::SentChunk& c : chunks) {
        EXPECT_EQ(c.total, 5008u);
        EXPECT_LE(c.data.size(), 1600u);
        EXPECT_TRUE(c.flags & 0x10);
    }
    EXPECT_EQ(h.messages()[0], Header(5, 1, data));
}

TEST_F(ClipboardChannel, ChunksOfADataResponseAnnounceBuffering) {
    const Bytes message = Header(5, 1, Bytes(3000, 1));
    RdpReader first(message.data(), 1600);
    RdpReader second(message.data() + 1600, message.size() - 1600);
    channel.OnDataChunkReceived(first, 1600, 1);
    channel.OnDataChunkReceived(second, static_cast<unsigned>(message.size() - 1600), 2);
    EXPECT_EQ(platform.buffering, 2);
    const Bytes list = Header(2, 0, {});
    RdpReader other(list.data(), list.size());
    channel.OnDataChunkReceived(other, 8, 1);
    EXPECT_EQ(platform.buffering, 2);
}

TEST(ClipboardChannelAlone, WithoutAPlatformRequestsAreAnsweredWithAFailureAndTheRestDropped) {
    qeltest::ChannelHarness h;
    CClipboardVChannel channel(&h.connecter);
    h.Join(channel);
    const uint32_t noEnd = h.connecter.getErrorInfo();
    EXPECT_EQ(qeltest::Deliver(channel, Vector("4.1.2")), 1);
    EXPECT_TRUE(h.socket.sent().empty());
    // The server's paste would otherwise wait for its own time-out.
    EXPECT_EQ(qeltest::Deliver(channel, Vector("4.4.1")), 1);
    const Bytes fileRequest = Header(8, 0, {7, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0});
    EXPECT_EQ(qeltest::Deliver(channel, fileRequest), 1);
    const std::vector<Bytes> failures = h.messages();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0], Header(5, 2, {}));
    EXPECT_EQ(failures[1], Header(9, 2, {7, 0, 0, 0}));
    EXPECT_EQ(h.connecter.getErrorInfo(), noEnd);
    h.socket.clear();
    RecordingClipboard unbound;
    EXPECT_EQ(unbound.GetServerSelection(13), 0);
    // A temporary directory is sent only when one is set and fits.
    EXPECT_EQ(channel.SendTemporaryDirectory(), 0);
    channel.SetTempDirectory(RDP::RdpString(std::string(261, 'x').c_str()));
    EXPECT_EQ(channel.SendTemporaryDirectory(), 0);
    channel.SetTempDirectory(RDP::RdpString("C:\\Temp"));
    EXPECT_EQ(channel.SendTemporaryDirectory(), 1);
    const std::vector<Bytes> sent = h.messages();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 528u);
    EXPECT_EQ(sent[0][8], 'C');
    EXPECT_EQ(sent[0][22], 0);
}

TEST(ClipboardFormats, WalkStopsAtTheEndAndAtAShortTail) {
    struct Case {
        unsigned size;
        std::vector<uint32_t> ids;
    } cases[] = {{0, {}}, {144, {13, 16, 1, 7}}, {36 * 2 + 3, {13, 16}}, {36 * 2 + 4, {13, 16, 1}}};
    Bytes bytes(144, 0);
    const uint32_t ids[] = {13, 16, 1, 7};
    for (int i = 0; i < 4; ++i) bytes[36 * i] = static_cast<uint8_t>(ids[i]);
    for (const Case& c : cases) {
        RDP::CClipboardFormats list;
        RdpReader source(bytes.data(), c.size);
        ASSERT_TRUE(list.setNew(&source, c.size));
        std::vector<uint32_t> walked;
        list.IteratorBegin();
        while (uint32_t id = list.IteratorNext()) walked.push_back(id);
        EXPECT_EQ(walked, c.ids) << c.size;
    }
    RDP::CClipboardFormats list;
    RdpReader shortSource(bytes.data(), 10);
    EXPECT_FALSE(list.setNew(&shortSource, 11));
    EXPECT_EQ(list.getSize(), 0u);
}
