// Channels across threads: messages sent at once from several threads keep their chunks together,
// and a channel's messages reach it on its own loop, or inline once that loop is gone.
#include <gtest/gtest.h>

#include <thread>

#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/SessionFakes.h"
#include "Utils/CEventLoopManager.h"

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
