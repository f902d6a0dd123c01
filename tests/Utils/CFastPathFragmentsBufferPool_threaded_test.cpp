// The reassembly ring between the receive thread and the graphics loop: a writer waits for the oldest
// section to come back, and a stopped ring ends the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Utils/CFastPathFragmentsBufferPool.h"

using RDP::CFastPathFragmentsBuffer;
using RDP::CFastPathFragmentsBufferPool;

namespace {

// The vector dies on return, so later checks for 0x5A read the ring's own copy. The call blocks
// while the ring has to wait for room and returns false once it refuses.
bool Write(CFastPathFragmentsBufferPool& ring, unsigned len) {
    std::vector<unsigned char> bytes(len, 0x5A);
    return ring.Append(RdpReader(bytes.data(), bytes.size()), len);
}

}  // namespace

TEST(FastPathRingThreads, WriterWaitsForTheOldestSection) {
    CFastPathFragmentsBufferPool ring(1000);  // 8000 bytes
    // Twice 6000 is capped at the limit, so the ring is already at its full 8000 bytes and this
    // test waits for room, not for growth.
    ASSERT_TRUE(Write(ring, 6000));
    CFastPathFragmentsBuffer* old = ring.ReserveCurrentSection();
    ASSERT_NE(old, nullptr);
    std::atomic<bool> written{false};
    // 6000 + 5000 exceeds 8000, and the start of the ring is still held by the old section, so the
    // update fits nowhere until that comes back.
    std::thread writer([&] { written = Write(ring, 5000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    // Released before the join; the other way round, both threads would wait for each other.
    RDP::Utils::IPoolableRdpBuffer::Release(old);
    writer.join();
    EXPECT_TRUE(written.load());
    CFastPathFragmentsBuffer* next = ring.ReserveCurrentSection();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getSectionLength(), 5000u);
    RDP::Utils::IPoolableRdpBuffer::Release(next);
}

// An update that outgrows what the ring reserved waits until every outstanding section is back:
// they are read in place, so the ring moves only then, and they keep their bytes and their order.
TEST(FastPathRingThreads, GrowthWaitsForEverySection) {
    CFastPathFragmentsBufferPool ring(1000);  // a limit of 8000
    ASSERT_TRUE(Write(ring, 1000));
    CFastPathFragmentsBuffer* a = ring.ReserveCurrentSection();
    // 1000 + 1500 = 2500 bytes still fit the first reserve of 4096, so both sections lie in the
    // same memory; the 5000 below do not fit it.
    ASSERT_TRUE(Write(ring, 1500));
    CFastPathFragmentsBuffer* b = ring.ReserveCurrentSection();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(ring.getCapacity(), CFastPathFragmentsBufferPool::kFirstReserve);
    std::atomic<bool> written{false};
    std::thread writer([&] { written = Write(ring, 5000); });
    RDP::Utils::IPoolableRdpBuffer::Release(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load()) << "one section is still out";
    EXPECT_EQ(ring.getCapacity(), CFastPathFragmentsBufferPool::kFirstReserve);
    // Read while the writer is waiting to grow: the section must still lie where it was handed
    // out, with its first and last bytes intact.
    EXPECT_EQ(b->getSectionStart()[0], 0x5A);
    EXPECT_EQ(b->getSectionStart()[1499], 0x5A);
    RDP::Utils::IPoolableRdpBuffer::Release(b);
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(ring.getCapacity(), 8000u) << "twice 5000, within the limit";
    CFastPathFragmentsBuffer* next = ring.ReserveCurrentSection();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getSectionLength(), 5000u);
    RDP::Utils::IPoolableRdpBuffer::Release(next);
}

TEST(FastPathRingThreads, StopEndsTheWait) {
    CFastPathFragmentsBufferPool ring(1000);
    ASSERT_TRUE(Write(ring, 6000));
    CFastPathFragmentsBuffer* old = ring.ReserveCurrentSection();
    std::atomic<int> result{-1};
    std::thread writer([&] { result = Write(ring, 5000) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The old section is still out, so only the stop can end the wait. A writer that had not
    // started waiting yet is refused by the stopped ring too, so the result is 0 either way.
    ring.Stop();
    writer.join();
    EXPECT_EQ(result.load(), 0);
    // A section may still be returned after the stop, and is, before the ring goes away.
    RDP::Utils::IPoolableRdpBuffer::Release(old);
}

// Many updates through a small ring while another thread releases them in order.
TEST(FastPathRingThreads, ProducerAndConsumer) {
    CFastPathFragmentsBufferPool ring(1000);
    // Holds the sections in hand-out order, guarded by m; taking them from the front gives them
    // back oldest first, which is the order the ring reclaims in.
    std::vector<CFastPathFragmentsBuffer*> queue;
    std::mutex m;
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        for (;;) {
            CFastPathFragmentsBuffer* b = nullptr;
            {
                std::lock_guard<std::mutex> lock(m);
                if (!queue.empty()) {
                    b = queue.front();
                    queue.erase(queue.begin());
                }
            }
            // Checked and released outside the lock, so the producer can queue further sections
            // meanwhile.
            if (b) {
                for (unsigned i = 0; i < b->getSectionLength(); ++i) ASSERT_EQ(b->data.p[i], 0x5A);
                RDP::Utils::IPoolableRdpBuffer::Release(b);
            } else if (done) {
                return;
            } else {
                std::this_thread::yield();
            }
        }
    });
    for (unsigned i = 0; i < 500; ++i) {
        // Lengths run from 100 to at most 2999, for example 497 for i = 1, so section ends fall at
        // changing offsets and each update fits the 8000-byte limit.
        const unsigned len = 100 + (i * 397) % 2900;
        // Two fragments per update, 248 and 249 bytes for a length of 497, so the second may find
        // no room before the end and take the first along to the start.
        ASSERT_TRUE(Write(ring, len / 2) && Write(ring, len - len / 2));
        CFastPathFragmentsBuffer* b = ring.ReserveCurrentSection();
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->getSectionLength(), len);
        // Locked only after the writes: a writer waiting for room while holding m would keep the
        // consumer from the sections it has to release.
        std::lock_guard<std::mutex> lock(m);
        queue.push_back(b);
    }
    done = true;
    consumer.join();
    EXPECT_EQ(ring.getOutstanding(), 0u);
}
