// The seamless channel's two kinds of senders at once: "sw_loop" answering server messages (some of
// its reports longer than one chunk) while Java threads send keyboard control, start requests, work
// areas and logoffs. Every message must arrive whole, its chunks together.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Utils/CEventLoopManager.h"
#include "VChannel/Seamless/SeamlessHarness.h"

using namespace qeltest;

TEST(SeamlessThreads, LoopAndJavaThreadsSendWholeMessages) {
    ActiveConnection c;
    FakeSeamlessWindow window;
    c.advanced().setSeamlessWindowManager(&window);
    c.advanced().setDesktopApp("Notes");
    c.advanced().setRdpq9Settings(std::string(3000, 'q').c_str());  // message 69 takes two chunks
    c.connecter.InitChannels();
    RDP::VChannel::CSeamlessVChannel* channel = c.connecter.getSeamlessChannel();
    ASSERT_NE(channel, nullptr);
    channel->getInChannel().setChannelId(1010);
    channel->getOutChannel().setChannelId(1011);
    // Started before the threads run, so that every Java work area goes out; its reports are the baseline.
    RDP::VChannel::_SW_STARTREPLY started;
    ASSERT_EQ(channel->OnStartReply(started), 1);
    std::map<uint32_t, unsigned> counts;
    for (const Bytes& m : ChannelMessages(c.sent(), 1011)) --counts[U32At(m, 4)];
    c.connecter.getEventLoopManager()->StartAll();

    const unsigned kRounds = 60;
    std::thread server([&] {
        for (unsigned i = 0; i < kRounds; ++i) {
            const Bytes message = (i % 2) ? SwMessage(11, Words({0})) : SwMessage(97);
            Bytes pdu = Join({Words({static_cast<uint32_t>(message.size()), 3}), message});
            RdpBuffer in(pdu.data(), pdu.size());
            EXPECT_EQ(c.connecter.getChannelManager()->ProcessChannelData(1010, &in, static_cast<unsigned>(pdu.size())), 1);
        }
    });
    auto java = [&](int kind) {
        for (unsigned i = 0; i < kRounds; ++i) {
            switch (kind) {
                case 0:
                    EXPECT_EQ(c.connecter.DisableKeyboardNotifications(i % 2), 1);
                    EXPECT_EQ(channel->SendLogoff(), 1);
                    break;
                default:
                    EXPECT_EQ(channel->StartRemoteApp("app", std::string(900, 'a').c_str()), 1);
                    c.connecter.SendWorkAreaToSeamless();
                    break;
            }
        }
    };
    std::thread java1(java, 0), java2(java, 1);
    server.join();
    java1.join();
    java2.join();
    c.connecter.getEventLoopManager()->WaitUntilAllEventsProcessed();
    c.connecter.getEventLoopManager()->ClearAll();

    for (const Bytes& m : ChannelMessages(c.sent(), 1011)) {
        ASSERT_GE(m.size(), 8u);
        ASSERT_EQ(U32At(m, 0), m.size()) << "a message came apart";
        ++counts[U32At(m, 4)];
        if (U32At(m, 4) == 69) { EXPECT_EQ(m, Join({Words({3013, 69, 3001}), Bytes(3000, 'q'), Bytes(1, 0)})); }
    }
    const unsigned replies = kRounds / 2;
    EXPECT_EQ(counts[91], kRounds);
    EXPECT_EQ(counts[60], kRounds);
    EXPECT_EQ(counts[69], replies);
    EXPECT_EQ(counts[64], kRounds + replies) << "Java start requests and one per start reply";
    EXPECT_EQ(counts[70], kRounds + replies) << "Java work areas and monitor reports";
}
