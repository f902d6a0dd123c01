// The device channel across threads: completions sent from platform threads while the loop
// announces devices, and device ids and the device table shared by every thread.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "VChannel/RdpdrHarness.h"

using namespace rdpdrtest;

namespace {

// The smallest device the channel can hold: it announces itself as a drive named "dev" under the
// id that GetID gives it.
class Device : public RDP::IVDevice {
public:
    int SerializeInfo(RdpBuffer* cursor, unsigned* size) override {
        return RDP::WriteDriveAnnounce(cursor, size, GetID(), "dev");
    }
};

}  // namespace

TEST(DeviceThreads, CompletionsFromManyThreadsStayWhole) {
    Rdpdr r("");
    r.Feed(Rdpdr::Announce());
    const int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&r, t] {
            // Every byte is the thread number, and the length is 100 for even threads and 1000 for
            // odd ones, so a mix of two completions shows in the size or in the bytes.
            std::vector<unsigned char> data(100 + 900 * (t % 2), static_cast<unsigned char>(t));
            for (int i = 0; i < kEach; ++i) {
                RdpBuffer d(data.data(), data.size());
                r.manager.SendReadCompletion(t, i, 0, static_cast<uint32_t>(data.size()), &d);
            }
        });
    }
    // The loop keeps announcing meanwhile, and platform threads add and remove devices.
    threads.emplace_back([&r] {
        for (int i = 0; i < 100; ++i) r.channel.SendDeviceListAnnounce(0);
    });
    // Each device lives on this thread's stack, so it has to be disconnected before the iteration
    // ends and destroys it.
    threads.emplace_back([&r] {
        for (int i = 0; i < 100; ++i) {
            Device d;
            r.channel.ConnectDevice(&d);
            r.channel.DisconnectDevice(&d);
        }
    });
    // All senders are joined before the sent PDUs are read.
    for (std::thread& t : threads) t.join();
    int completions = 0;
    for (const Bytes& pdu : r.channel.sent()) {
        if (Get32(pdu, 0) != 0x49434472u) continue;
        ++completions;
        const uint32_t thread = Get32(pdu, 4);
        // A completion from thread 1 is 20 + 100 + 900 = 1020 bytes long, one from thread 2 is
        // 120.
        ASSERT_EQ(pdu.size(), 20u + 100u + 900u * (thread % 2));
        for (size_t i = 20; i < pdu.size(); ++i) ASSERT_EQ(pdu[i], thread) << "bytes of another completion";
    }
    EXPECT_EQ(completions, kThreads * kEach);
}

TEST(DeviceThreads, IdsAreUniqueAcrossThreads) {
    std::vector<std::vector<uint32_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto& list : ids) {
        threads.emplace_back([&list] {
            // Each temporary dies before the next is made, so 2000 distinct ids also means that a
            // destroyed device's id is not handed out again.
            for (int i = 0; i < 500; ++i) list.push_back(Device().GetID());
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<uint32_t> all;
    for (const auto& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 2000u);
}
