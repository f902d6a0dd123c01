// The dynamic-channel multiplexer: the published PDUs, create answers by id width, reassembly and
// its limits, and the framing of outgoing payloads.
#include <gtest/gtest.h>

#include <functional>

#include "PublishedVectors.h"
#include "Session/CChannelManager.h"
#include "tests/VChannel/DvcTestSupport.h"

using dvctest::Bytes;
using dvctest::CreateRequest;
using dvctest::DataPdu;
using dvctest::LayerFixture;
using dvctest::RecordingDVChannel;
using dvctest::RecordingLayer;
using RDP::VChannel::CDynamicVChannel;

namespace {

const char kVectors[] = "ms-rdpedyc.md";

// heading: the section number and title, e.g. "4.2.1 DVC Create Request".
Bytes Published(const std::string& heading, int index = 0) {
    const Bytes bytes = PublishedVectors::HexBlock(kVectors, "### [MS-RDPEDYC] " + heading, index);
    EXPECT_FALSE(bytes.empty()) << heading;
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// DATA_FIRST with a one-byte id and a two-byte Length.
Bytes DataFirst(uint8_t id, uint16_t length, const Bytes& fragment) {
    return Concat({{0x24, id}, Le16(length), fragment});
}

}  // namespace

TEST(DynamicVChannel, PublishedExchange) {
    LayerFixture f;
    // Version 2 is offered and taken.
    ASSERT_EQ(f.layer->Receive(Published("4.1.1 DVC Capabilities Request")), 1);
    ASSERT_EQ(f.layer->Receive(Published("4.2.1 DVC Create Request")), 1);
    ASSERT_NE(f.layer->testChannel(3), nullptr);

    const Bytes first = Published("4.3.1 DVC Data First PDU");
    const Bytes data = Published("4.3.2 DVC Data PDU");
    const Bytes last = Published("4.3.2 DVC Data PDU", 1);
    ASSERT_EQ(f.layer->Receive(first), 1);
    ASSERT_EQ(f.layer->Receive(data), 1);
    EXPECT_TRUE(f.layer->testChannel(3)->messages.empty());
    ASSERT_EQ(f.layer->Receive(last), 1);
    const uint16_t total = static_cast<uint16_t>(first[2] | first[3] << 8);
    ASSERT_EQ(f.layer->testChannel(3)->messages.size(), 1u);
    const Bytes& message = f.layer->testChannel(3)->messages[0];
    EXPECT_EQ(message.size(), total);
    EXPECT_EQ(message.size(), first.size() - 4 + data.size() - 2 + last.size() - 2);
    EXPECT_EQ(message, Bytes(total, 0x71));

    ASSERT_EQ(f.layer->Receive(Published("4.4.1 DVC Close PDU")), 1);
    EXPECT_EQ(f.layer->getChannelCount(), 0u);

    const std::vector<Bytes> sent = f.layer->sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Published("4.1.2 DVC Capabilities Response"));
    EXPECT_EQ(sent[1], Published("4.2.2 DVC Create Response"));
    EXPECT_EQ(sent[2], Published("4.4.1 DVC Close PDU")) << "a close is answered with a close";
}

// The answer is the highest version both sides speak: 1, or 2 (priority charges, which a client may
// ignore); never 3, whose compression we do not speak.
TEST(DynamicVChannel, CapabilitiesAnswer) {
    const struct {
        Bytes request;
        uint8_t answered;
    } cases[] = {
        {{0x50, 0x00, 0x01, 0x00}, 1},
        {{0x58, 0x00, 0x02, 0x00, 1, 0, 2, 0, 3, 0, 4, 0}, 2},
        {{0x58, 0x00, 0x03, 0x00, 1, 0, 2, 0, 3, 0, 4, 0}, 2},
        {{0x50, 0x00, 0x04, 0x00}, 2},
        {{0x50, 0x00, 0x00, 0x00}, 1},
    };
    for (const auto& c : cases) {
        LayerFixture f;
        EXPECT_EQ(f.layer->Receive(c.request), 1);
        EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({{0x50, 0x00, c.answered, 0x00}}));
    }
    LayerFixture f;
    EXPECT_EQ(f.layer->Receive({0x50, 0x00, 0x01}), 0) << "no room for Version";
}

// Ids are keys of a bounded map: any 32-bit id works without a table of that size, and the answer
// carries it in the width its size needs.
TEST(DynamicVChannel, CreateAnswersById) {
    const struct {
        uint32_t id;
        Bytes request;  // header and id
        Bytes answerHead;
    } cases[] = {
        {3, {0x10, 0x03}, {0x10, 0x03}},
        {12, {0x10, 0x0C}, {0x10, 0x0C}},
        {37, {0x10, 0x25}, {0x10, 0x25}},
        {0xFF, {0x11, 0xFF, 0x00}, {0x11, 0xFF, 0x00}},
        {300, {0x11, 0x2C, 0x01}, {0x11, 0x2C, 0x01}},
        {0x10000, {0x12, 0x00, 0x00, 0x01, 0x00}, {0x12, 0x00, 0x00, 0x01, 0x00}},
        {0xFFFFFFFF, {0x12, 0xFF, 0xFF, 0xFF, 0xFF}, {0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
        {7, {0x13, 0x07}, {0x10, 0x07}},  // width code 3 is read as one byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        LayerFixture f;
        const std::string name = "testdvc";
        Bytes request = c.request;
        request.insert(request.end(), name.begin(), name.end());
        request.push_back(0);
        ASSERT_EQ(f.layer->Receive(request), 1);
        EXPECT_NE(f.layer->testChannel(c.id), nullptr);
        EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({Concat({c.answerHead, Le32(0)})}));
        // A second create for the id is refused; the channel stays.
        f.layer->clear();
        ASSERT_EQ(f.layer->Receive(request), 1);
        EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({Concat({c.answerHead, Le32(0xFFFFFFFF)})}));
        EXPECT_EQ(f.layer->getChannelCount(), 1u);
    }
}

TEST(DynamicVChannel, CreateRefusals) {
    const std::string input = CDynamicVChannel::kInputChannelName;
    const struct {
        const char* what;
        std::string name;
        bool inputAllowed;
        bool platform;
    } refused[] = {
        {"no listener for the name", "Microsoft::Windows::RDS::DisplayControl", true, true},
        {"the first 19 characters of the input name", input.substr(0, 19), true, true},
        {"virtual-input redirection off", input, false, true},
        {"no platform input object", input, true, false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        LayerFixture f;
        RDP::CRdpAdvancedSettings& advanced = f.connecter.getRdpSettings().getRdpAdvancedSettings();
        advanced.DisableVirtualInputRedirection(c.inputAllowed ? 0 : 1);
        if (!c.platform) advanced.setVirtualInputManager(nullptr);
        EXPECT_EQ(f.layer->Receive(CreateRequest(9, c.name)), 1) << "a refusal keeps the connection";
        EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({{0x10, 0x09, 0xFF, 0xFF, 0xFF, 0xFF}}));
        EXPECT_EQ(f.layer->getChannelCount(), 0u);
    }

    LayerFixture f;
    EXPECT_EQ(f.layer->Receive(CreateRequest(4, input)), 1);
    EXPECT_EQ(f.layer->Receive(CreateRequest(5, input)), 1);
    EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({{0x10, 0x04, 0, 0, 0, 0}, {0x10, 0x05, 0xFF, 0xFF, 0xFF, 0xFF}}))
        << "one input channel at a time";

    // Malformed requests end the connection: a name without its NUL, an id cut short.
    EXPECT_EQ(f.layer->Receive({0x10, 0x06, 't', 'e', 's', 't'}), 0);
    EXPECT_EQ(f.layer->Receive({0x12, 0x06, 0x00}), 0);
}

TEST(DynamicVChannel, Reassembly) {
    LayerFixture f;
    ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
    RecordingDVChannel* channel = f.layer->testChannel(3);
    ASSERT_NE(channel, nullptr);

    Bytes message(3000);
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
    const Bytes part1(message.begin(), message.begin() + 1596), part2(message.begin() + 1596, message.begin() + 2596),
        part3(message.begin() + 2596, message.end());
    ASSERT_EQ(f.layer->Receive(DataFirst(3, 3000, part1)), 1);
    ASSERT_EQ(f.layer->Receive(DataPdu(3, part2)), 1);
    EXPECT_TRUE(channel->messages.empty());
    ASSERT_EQ(f.layer->Receive(DataPdu(3, part3)), 1);
    ASSERT_EQ(channel->messages.size(), 1u);
    EXPECT_EQ(channel->messages[0], message);

    // A DATA without a record, and a DATA_FIRST that holds the whole message, are delivered at once.
    ASSERT_EQ(f.layer->Receive(DataPdu(3, {1, 2, 3})), 1);
    ASSERT_EQ(f.layer->Receive(DataFirst(3, 2, {4, 5})), 1);
    ASSERT_EQ(channel->messages.size(), 3u);
    EXPECT_EQ(channel->messages[1], Bytes({1, 2, 3}));
    EXPECT_EQ(channel->messages[2], Bytes({4, 5}));
    // A freed id can be created again and starts without a record.
    ASSERT_EQ(f.layer->Receive(DataFirst(3, 10, {1})), 1);
    ASSERT_EQ(f.layer->Receive({0x40, 0x03}), 1);
    ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
    ASSERT_EQ(f.layer->Receive(DataPdu(3, {9})), 1);
    EXPECT_EQ(f.layer->testChannel(3)->messages, std::vector<Bytes>({{9}}));
}

// What ends the connection, and the length cap.
TEST(DynamicVChannel, RefusedData) {
    const uint32_t cap = CDynamicVChannel::kMaxMessageLength;
    const struct {
        const char* what;
        std::vector<Bytes> before;
        Bytes pdu;
        int result;
    } cases[] = {
        {"a fragment past its record's end", {DataFirst(3, 3000, Bytes(1596, 1))}, DataPdu(3, Bytes(1405, 2)), 0},
        {"a fragment that fills its record exactly", {DataFirst(3, 3000, Bytes(1596, 1))}, DataPdu(3, Bytes(1404, 2)), 1},
        {"a second short DATA_FIRST while one is open", {DataFirst(3, 3000, Bytes(10, 1))}, DataFirst(3, 50, {1}), 0},
        {"DATA_FIRST longer than its Length", {}, DataFirst(3, 2, {1, 2, 3}), 0},
        {"data for an id never created", {}, DataPdu(4, {1}), 0},
        {"Length at the cap", {}, Concat({{0x28, 0x03}, Le32(cap), {1}}), 1},
        {"Length one above the cap", {}, Concat({{0x28, 0x03}, Le32(cap + 1), {1}}), 0},
        {"Length cut short", {}, {0x28, 0x03, 0x00, 0x01}, 0},
        {"compressed data of later versions", {}, {0x70, 0x03, 0x06, 0x71}, 0},
        {"soft-sync of later versions", {}, {0x80, 0x00, 0x00, 0x00}, 0},
        {"empty PDU", {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LayerFixture f;
        ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
        for (const Bytes& pdu : c.before) ASSERT_EQ(f.layer->Receive(pdu), 1);
        EXPECT_EQ(f.layer->Receive(c.pdu), c.result);
    }
}

// A message in reassembly holds its bytes in the channels' budget from its first fragment, and gives
// them back however it ends.
TEST(DynamicVChannel, ReassemblyDrawsOnTheChannelsBudget) {
    const struct {
        const char* what;
        std::function<int(RecordingLayer&)> end;
        int result;
    } cases[] = {
        {"delivered whole", [](RecordingLayer& l) { return l.Receive(DataPdu(3, Bytes(1404, 2))); }, 1},
        {"the server closes the channel", [](RecordingLayer& l) { return l.Receive({0x40, 0x03}); }, 1},
        {"a new connection's capabilities", [](RecordingLayer& l) { return l.Receive({0x50, 0x00, 0x01, 0x00}); }, 1},
        {"the session's end", [](RecordingLayer& l) { return l.ResetState(), 1; }, 1},
        {"the layer's end", [](RecordingLayer& l) { return l.EmptyChannelsArray(), 1; }, 1},
        {"a second short DATA_FIRST", [](RecordingLayer& l) { return l.Receive(DataFirst(3, 50, {1})); }, 0},
        {"a fragment past Length", [](RecordingLayer& l) { return l.Receive(DataPdu(3, Bytes(1405, 2))); }, 0},
        {"a refused PDU on the channel", [](RecordingLayer& l) { return l.Receive(DataFirst(3, 2, {1, 2, 3})); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LayerFixture f;
        const RDP::Utils::CByteBudget& budget = f.connecter.getChannelManager()->getBudget();
        ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
        ASSERT_EQ(f.layer->Receive(DataFirst(3, 3000, Bytes(1596, 1))), 1);
        EXPECT_GE(budget.getInUse(), 1596u);
        EXPECT_EQ(c.end(*f.layer), c.result);
        EXPECT_EQ(budget.getInUse(), 0u);
    }
}

// A message the budget has no room for closes its channel, as the server would; the session and the
// other channels go on, and what the server sent before it saw the close is dropped.
TEST(DynamicVChannel, AMessageWithoutRoomClosesItsChannel) {
    LayerFixture f;
    RDP::CChannelManager& manager = *f.connecter.getChannelManager();
    manager.setBudget(10240, 0);
    ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
    ASSERT_EQ(f.layer->Receive(CreateRequest(4, "testdvc")), 1);
    f.layer->clear();
    ASSERT_EQ(f.layer->Receive(DataFirst(4, 6000, Bytes(5000, 4))), 1);
    ASSERT_EQ(f.layer->Receive(DataFirst(3, 20000, Bytes(1000, 3))), 1);
    EXPECT_EQ(f.layer->Receive(DataPdu(3, Bytes(4000, 3))), 1) << "the session goes on";
    EXPECT_EQ(f.layer->getChannel(3), nullptr);
    EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({{0x40, 0x03}}));
    EXPECT_EQ(manager.getBudget().getInUse(), 6000u) << "channel 4's message alone";

    // Until the server answers: its data dropped, the id not yet to be created again.
    EXPECT_EQ(f.layer->Receive(DataPdu(3, Bytes(4000, 3))), 1);
    EXPECT_EQ(f.layer->Receive(DataFirst(3, 2, {1, 2})), 1);
    EXPECT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
    EXPECT_EQ(f.layer->getChannel(3), nullptr);
    EXPECT_EQ(f.layer->Receive({0x40, 0x03}), 1);
    EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({{0x40, 0x03}, {0x10, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}}))
        << "the server's close of a channel we closed is not answered";
    EXPECT_EQ(f.layer->Receive(DataPdu(3, {1})), 0) << "an id without a channel again";
    ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
    ASSERT_NE(f.layer->testChannel(3), nullptr);

    ASSERT_EQ(f.layer->Receive(DataPdu(4, Bytes(1000, 4))), 1);
    ASSERT_EQ(f.layer->testChannel(4)->messages.size(), 1u);
    EXPECT_EQ(f.layer->testChannel(4)->messages[0].size(), 6000u);
    EXPECT_EQ(manager.getBudget().getInUse(), 0u);
}

TEST(DynamicVChannel, OutgoingFraming) {
    const struct {
        uint32_t id;
        unsigned length;
        std::vector<Bytes> headers;  // of each PDU, in order
        std::vector<unsigned> sizes;  // payload bytes of each PDU
    } cases[] = {
        {5, 1590, {{0x30, 0x05}}, {1590}},
        {5, 1591, {{0x24, 0x05, 0x37, 0x06}}, {1591}},
        {5, 1597, {{0x24, 0x05, 0x3D, 0x06}, {0x30, 0x05}}, {1596, 1}},
        {300, 3000, {{0x25, 0x2C, 0x01, 0xB8, 0x0B}, {0x31, 0x2C, 0x01}}, {1595, 1405}},
        {0x10000, 0x10000, {{0x2A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}}, {1591}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << ", " << c.length << " bytes");
        LayerFixture f;
        RecordingDVChannel channel(&f.connecter, c.id);
        Bytes payload(c.length);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + 1);
        ASSERT_EQ(channel.SendPayload(payload), 1);
        const std::vector<Bytes> sent = f.layer->sent();
        ASSERT_GE(sent.size(), c.headers.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_LE(sent[i].size(), 1600u) << i;
            if (i >= c.headers.size()) {
                EXPECT_EQ(sent[i][0] & 0xF0, 0x30) << i;  // every later fragment is a DATA
                continue;
            }
            const Bytes& head = c.headers[i];
            ASSERT_GE(sent[i].size(), head.size()) << i;
            EXPECT_EQ(Bytes(sent[i].begin(), sent[i].begin() + head.size()), head) << i;
            EXPECT_EQ(sent[i].size() - head.size(), c.sizes[i]) << i;
        }
        // Our own receiver takes what we sent back to the payload.
        LayerFixture back;
        ASSERT_EQ(back.layer->Receive(Concat({{0x12}, Le32(c.id), {'t', 'e', 's', 't', 'd', 'v', 'c', 0}})), 1);
        for (const Bytes& pdu : sent) ASSERT_EQ(back.layer->Receive(pdu), 1);
        ASSERT_EQ(back.layer->testChannel(c.id)->messages.size(), 1u);
        EXPECT_EQ(back.layer->testChannel(c.id)->messages[0], payload);
    }
}

TEST(DynamicVChannel, FailedSendsAndNoLayer) {
    LayerFixture f;
    RecordingDVChannel channel(&f.connecter, 5);
    f.layer->failAfter = 0;
    EXPECT_EQ(channel.SendPayload(Bytes(10, 1)), 0);
    f.layer->failAfter = 1;
    EXPECT_EQ(channel.SendPayload(Bytes(3000, 1)), 0) << "the second fragment failed";
    EXPECT_EQ(f.layer->sent().size(), 1u) << "what was sent stays sent";

    // Without a registered multiplexer the connection sends nothing.
    RDP::CRdpConnecter bare;
    RecordingDVChannel orphan(&bare, 5);
    EXPECT_EQ(orphan.SendPayload(Bytes(10, 1)), 0);
}

// A new connection's capability request drops the channels of the one before.
TEST(DynamicVChannel, CapabilitiesStartAfresh) {
    LayerFixture f;
    ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
    ASSERT_EQ(f.layer->Receive(DataFirst(3, 100, {1})), 1);
    ASSERT_EQ(f.layer->Receive({0x50, 0x00, 0x01, 0x00}), 1);
    EXPECT_EQ(f.layer->getChannelCount(), 0u);
    EXPECT_EQ(f.layer->Receive(DataPdu(3, {1})), 0);
    ASSERT_EQ(f.layer->Receive(CreateRequest(3, "testdvc")), 1);
    ASSERT_EQ(f.layer->Receive(DataPdu(3, {1})), 1);
    EXPECT_EQ(f.layer->testChannel(3)->messages, std::vector<Bytes>({{1}}));
}
