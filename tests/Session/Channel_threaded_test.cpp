// Channels across threads: messages sent at once from several threads keep their chunks together,
// and a channel's messages reach it on its own loop, or inline once that loop is gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/SessionFakes.h"
#include "Utils/CEventLoopManager.h"
#include "tests/TestSupport/Eventually.h"
#include "tests/TestSupport/HeapInUse.h"

using qeltest::Bytes;
using qeltest::TestChannel;

namespace {

uint32_t U32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class ThreadRecordingChannel : public TestChannel {
public:
    using TestChannel::TestChannel;
    int OnData(RdpReader* data, unsigned length) override {
        thread = std::this_thread::get_id();
        return TestChannel::OnData(data, length);
    }
    std::atomic<std::thread::id> thread{};
};

// A channel whose handler waits at a gate: its loop keeps the message it took, and its queue fills.
class HeldChannel : public TestChannel {
public:
    using TestChannel::TestChannel;
    int OnData(RdpReader* data, unsigned length) override {
        entered = true;
        {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            m_gate.wait(lock, [this] { return m_open; });
        }
        return TestChannel::OnData(data, length);
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_open = true;
        }
        m_gate.notify_all();
    }
    std::atomic<bool> entered{false};

private:
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    bool m_open = false;
};

Bytes Pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

// One message as the server sends it: chunks of 1600 bytes. The last chunk's result.
int Receive(RDP::CChannelManager& manager, unsigned short id, const Bytes& message, uint32_t total) {
    int result = 1;
    for (size_t at = 0; at < message.size() && result; at += 1600) {
        const size_t n = std::min<size_t>(1600, message.size() - at);
        uint32_t flags = (at == 0 ? 0x1u : 0u) | (at + n == total ? 0x2u : 0u);
        Bytes pdu(8 + n);
        for (int i = 0; i < 4; ++i) pdu[i] = static_cast<uint8_t>(total >> (8 * i));
        for (int i = 0; i < 4; ++i) pdu[4 + i] = static_cast<uint8_t>(flags >> (8 * i));
        std::copy(message.begin() + at, message.begin() + at + n, pdu.begin() + 8);
        RdpReader in(pdu.data(), pdu.size());
        result = manager.ProcessChannelData(id, &in, static_cast<unsigned>(pdu.size()));
    }
    return result;
}

}  // namespace

TEST(ChannelThreads, ConcurrentMessagesDoNotInterleave) {
    qeltest::FakeSocket socket;
    RDP::CRdpConnecter connecter(socket);
    TestChannel clip(&connecter, "cliprdr", 0x40A00000);
    connecter.RegisterStaticChannel(clip);
    connecter.getIOChannel()->setChannelId(1003);
    clip.setChannelId(1005);

    const unsigned kMessages = 40;
    auto sender = [&](uint8_t tag) {
        Bytes message(3300, tag);
        for (unsigned i = 0; i < kMessages; ++i) {
            RdpReader data(message.data(), message.size());
            EXPECT_EQ(clip.Send(&data, static_cast<unsigned>(message.size())), 1);
        }
    };
    // One thread builds in the shared output buffer under the send lock, the other sends its own bytes.
    auto sharedBuffer = [&]() {
        for (unsigned i = 0; i < kMessages; ++i) {
            RDP::CVChannel::SendScope lock(clip);
            RdpBuffer* out = clip.getOutBufferWithSize();
            ASSERT_NE(out, nullptr);
            out->out_fill(0xCC, 1000);
            RdpReader data(out->p - 1000, 1000);
            EXPECT_EQ(clip.Send(&data, 1000), 1);
        }
    };
    std::thread a(sender, 0xA1);
    std::thread b(sender, 0xB2);
    std::thread c(sharedBuffer);
    a.join();
    b.join();
    c.join();

    const std::vector<Bytes> sent = socket.sent();
    ASSERT_EQ(sent.size(), 2 * kMessages * 3 + kMessages);
    uint8_t current = 0;
    for (const Bytes& pdu : sent) {
        const uint32_t flags = U32(pdu, 19);
        const uint8_t tag = pdu[23];
        for (size_t i = 23; i < pdu.size(); ++i) ASSERT_EQ(pdu[i], tag);
        if (flags & 0x1) {
            EXPECT_EQ(current, 0) << "a message began inside another";
            current = tag;
        } else {
            EXPECT_EQ(tag, current) << "a chunk of another message came in between";
        }
        if (flags & 0x2) current = 0;
    }
}

TEST(ChannelThreads, MessagesGoToTheChannelLoopWhileItExists) {
    qeltest::FakeSocket socket;
    RDP::CRdpConnecter connecter(socket);
    ThreadRecordingChannel snd(&connecter, "rdpsnd", 0x00400000);
    connecter.getIOChannel()->setChannelId(1003);
    connecter.setErrorInfo(0);

    connecter.AddChannel(snd, "rdpsnd_loop", 4);
    snd.setChannelId(1006);
    connecter.getEventLoopManager()->StartAll();
    const Bytes chunk = {2, 0, 0, 0, 3, 0, 0, 0, 0x10, 0x20};
    RdpReader in(chunk.data(), chunk.size());
    ASSERT_EQ(connecter.getChannelManager()->ProcessChannelData(1006, &in, static_cast<unsigned>(chunk.size())), 1);
    connecter.getEventLoopManager()->ClearAll();
    ASSERT_EQ(snd.messages().size(), 1u);
    EXPECT_NE(snd.thread.load(), std::this_thread::get_id());

    // Next connection with the feature switched off: the channel keeps its slot, has no loop and
    // handles its messages on the receive thread instead of pushing to the deleted loop.
    connecter.getChannelManager()->DeallocBuffers();
    EXPECT_EQ(connecter.getChannelManager()->getCount(), 2u);
    RdpReader again(chunk.data(), chunk.size());
    ASSERT_EQ(connecter.getChannelManager()->ProcessChannelData(1006, &again, static_cast<unsigned>(chunk.size())), 1);
    EXPECT_EQ(snd.messages().size(), 2u);
    EXPECT_EQ(snd.thread.load(), std::this_thread::get_id());

    // Switched on again: registered once, a new loop.
    connecter.AddChannel(snd, "rdpsnd_loop", 4);
    EXPECT_EQ(connecter.getChannelManager()->getCount(), 2u);
    connecter.getEventLoopManager()->ClearAll();
}

// One budget for every channel message, queued or being put together. A slow loop holds eleven
// messages of 700 KiB (one in its handler, ten queued); two channels without a loop are then filled
// toward 16 MiB each, as a hostile server would: what the channels hold stays inside the budget
// (24 MiB) and the connection ends with NoBuffer. In the next connection the longest text a user
// copies (16 MiB) still arrives whole beside the slow loop's messages, and those arrive intact
// once the loop goes on.
TEST(ChannelThreads, OneBudgetForQueuedAndReassembledMessages) {
    qeltest::FakeSocket socket;
    RDP::CRdpConnecter connecter(socket);
    connecter.setErrorInfo(0);
    connecter.getIOChannel()->setChannelId(1003);
    HeldChannel device(&connecter, "rdpdr", 0x00400000);
    TestChannel clip(&connecter, "cliprdr", 0x40A00000);
    TestChannel first(&connecter, "first", 0);
    TestChannel second(&connecter, "second", 0);
    connecter.AddChannel(device, "rdpdr_loop", 10);
    connecter.AddChannel(clip, "clipboard_loop", 10);
    connecter.RegisterStaticChannel(first);
    connecter.RegisterStaticChannel(second);
    device.setChannelId(1004);
    clip.setChannelId(1005);
    first.setChannelId(1006);
    second.setChannelId(1007);
    connecter.getEventLoopManager()->StartAll();
    RDP::CChannelManager& manager = *connecter.getChannelManager();

    const size_t kIo = 700 << 10;
    const uint32_t kText = 0x1000000;
    std::vector<Bytes> io;
    for (unsigned i = 0; i < 11; ++i) io.push_back(Pattern(kIo, i));
    const Bytes text = Pattern(kText, 99);
    const Bytes hostile = Pattern(kText, 5);
    const long long before = static_cast<long long>(qeltest::HeapInUse());

    ASSERT_EQ(Receive(manager, 1004, io[0], kIo), 1);
    ASSERT_TRUE(qeltest::Eventually([&] { return device.entered.load(); }));
    for (unsigned i = 1; i < 11; ++i) ASSERT_EQ(Receive(manager, 1004, io[i], kIo), 1) << i;

    long long peak = 0;
    int result = 1;
    for (size_t at = 0; at + 1600 < hostile.size() && result; at += 1600) {
        const Bytes piece(hostile.begin() + at, hostile.begin() + at + 1600);
        for (unsigned short id : {1006, 1007}) {
            if (!result) break;
            // Each piece as its own chunk of the 16 MiB messages: first, then middle chunks.
            Bytes pdu(8 + piece.size());
            const uint32_t flags = at == 0 ? 0x1u : 0u;
            for (int i = 0; i < 4; ++i) pdu[i] = static_cast<uint8_t>(kText >> (8 * i));
            for (int i = 0; i < 4; ++i) pdu[4 + i] = static_cast<uint8_t>(flags >> (8 * i));
            std::copy(piece.begin(), piece.end(), pdu.begin() + 8);
            RdpReader in(pdu.data(), pdu.size());
            result = manager.ProcessChannelData(id, &in, static_cast<unsigned>(pdu.size()));
            peak = std::max(peak, static_cast<long long>(qeltest::HeapInUse()) - before);
        }
    }
    RecordProperty("heap_peak_bytes", static_cast<int>(peak));
    EXPECT_EQ(result, 0) << "the budget ran out";
    EXPECT_EQ(connecter.getErrorInfo(), 0x20007u);
    EXPECT_LT(peak, (24ll << 20) + (1ll << 20)) << "heap held by the channels' messages";

    // The next connection: the records start empty; the slow loop still holds its messages.
    manager.DeallocBuffers();
    connecter.setErrorInfo(0);
    ASSERT_EQ(Receive(manager, 1005, text, kText), 1);
    ASSERT_TRUE(qeltest::Eventually([&] { return !clip.messages().empty(); }));
    const std::vector<Bytes> texts = clip.messages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0] == text) << "the 16 MiB text differs";
    EXPECT_EQ(connecter.getErrorInfo(), 0u);

    device.Open();
    ASSERT_TRUE(qeltest::Eventually([&] { return device.messages().size() == 11; }));
    const std::vector<Bytes> received = device.messages();
    for (unsigned i = 0; i < 11; ++i) EXPECT_TRUE(received[i] == io[i]) << i;
    connecter.getEventLoopManager()->ClearAll();
    EXPECT_TRUE(first.messages().empty());
    EXPECT_TRUE(second.messages().empty());
}
