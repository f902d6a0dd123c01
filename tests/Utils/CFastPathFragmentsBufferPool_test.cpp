// The fast-path reassembly ring: its size rule, sections in reassembly order, the move of an update to
// the ring's start, reclaiming in hand-out order, and the writes it refuses rather than wait forever.
#include "Utils/CFastPathFragmentsBufferPool.h"

#include <gtest/gtest.h>

#include <vector>

using RDP::CFastPathFragmentsBuffer;
using RDP::CFastPathFragmentsBufferPool;

namespace {

// A ring of 8000 bytes (maximum request 1000, eight of them).
struct Ring : ::testing::Test {
    CFastPathFragmentsBufferPool ring{1000};

    bool Write(unsigned len, unsigned char fill) {
        std::vector<unsigned char> bytes(len, fill);
        return ring.Append(RdpReader(bytes.data(), bytes.size()), len);
    }
    CFastPathFragmentsBuffer* Update(unsigned len, unsigned char fill) {
        return Write(len, fill) ? ring.ReserveCurrentSection() : nullptr;
    }
};

}  // namespace

TEST(FastPathRing, SizeRule) {
    struct Case {
        unsigned maxRequestSize, ringSize;
    } cases[] = {{0x10000, 0x80000}, {0x3F000, 0xFC000}, {0x200000, 0x200000}, {1000, 8000},
                 {0, CFastPathFragmentsBufferPool::kDefaultRingSize}};
    for (const Case& c : cases) EXPECT_EQ(CFastPathFragmentsBufferPool::RingSizeFor(c.maxRequestSize), c.ringSize);
    CFastPathFragmentsBufferPool unannounced(0);
    EXPECT_TRUE(unannounced.isValid());
    EXPECT_EQ(unannounced.GetBuffer(10), nullptr);
}

TEST_F(Ring, FragmentsBecomeOneSectionInOrder) {
    ASSERT_TRUE(Write(1000, 1) && Write(1000, 2) && Write(500, 3));
    CFastPathFragmentsBuffer* update = ring.ReserveCurrentSection();
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(update->getSectionLength(), 2500u);
    EXPECT_EQ(update->data.remaining(), 2500u);
    EXPECT_EQ(update->data.p[0], 1);
    EXPECT_EQ(update->data.p[1000], 2);
    EXPECT_EQ(update->data.p[2499], 3);
    CFastPathFragmentsBuffer* next = Update(10, 4);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getSectionStart(), update->getSectionStart() + 2500);
    EXPECT_EQ(ring.getOutstanding(), 2u);
    RDP::Utils::IPoolableRdpBuffer::Release(update);
    RDP::Utils::IPoolableRdpBuffer::Release(next);
    EXPECT_EQ(ring.getOutstanding(), 0u);
    EXPECT_EQ(ring.getWriteOffset(), 0u) << "an empty ring starts over";
}

TEST_F(Ring, AnUpdateThatDoesNotFitMovesToTheStart) {
    CFastPathFragmentsBuffer* first = Update(3000, 1);
    CFastPathFragmentsBuffer* second = Update(4000, 2);
    ASSERT_TRUE(first && second);
    RDP::Utils::IPoolableRdpBuffer::Release(first);  // frees [0, 3000)
    // 700 bytes fit before the end; 1200 more do not, so the 1900 move to the start.
    ASSERT_TRUE(Write(700, 3));
    ASSERT_TRUE(Write(1200, 4));
    CFastPathFragmentsBuffer* third = ring.ReserveCurrentSection();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(ring.getSectionOffset(), 1900u);
    EXPECT_EQ(third->data.p[0], 3);
    EXPECT_EQ(third->data.p[700], 4);
    EXPECT_EQ(second->data.p[0], 2) << "the outstanding section is not touched";
    EXPECT_EQ(second->data.p[3999], 2);
    // The ring is wrapped: the next write must stay below the oldest section.
    RDP::Utils::IPoolableRdpBuffer::Release(second);
    RDP::Utils::IPoolableRdpBuffer::Release(third);
    EXPECT_EQ(ring.getWriteOffset(), 0u);
}

TEST_F(Ring, RefusesWhatCanNeverFit) {
    EXPECT_FALSE(Write(8001, 1)) << "one update larger than the ring";
    ASSERT_TRUE(Write(5000, 1));
    EXPECT_FALSE(Write(3001, 2)) << "the update would outgrow the ring";
    ring.DiscardCurrentSection();
    EXPECT_TRUE(Write(8000, 3)) << "a discarded update gives its room back";
    ring.Stop();
    ring.DiscardCurrentSection();
    EXPECT_FALSE(Write(1, 4)) << "a stopped ring takes nothing";
}

TEST_F(Ring, SectionsReleasedOutOfOrderAreReclaimedWithTheOlderOnes) {
    CFastPathFragmentsBuffer* a = Update(100, 1);
    CFastPathFragmentsBuffer* b = Update(100, 2);
    ASSERT_TRUE(a && b);
    RDP::Utils::IPoolableRdpBuffer::Release(b);
    EXPECT_EQ(ring.getOutstanding(), 2u);
    RDP::Utils::IPoolableRdpBuffer::Release(a);
    EXPECT_EQ(ring.getOutstanding(), 0u);
}

TEST_F(Ring, EmptySectionsAndAFullRing) {
    CFastPathFragmentsBuffer* empty = ring.ReserveCurrentSection();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getSectionLength(), 0u);
    CFastPathFragmentsBuffer* full = Update(8000, 5);
    ASSERT_NE(full, nullptr);
    RDP::Utils::IPoolableRdpBuffer::Release(empty);
    RDP::Utils::IPoolableRdpBuffer::Release(full);
    EXPECT_EQ(ring.getOutstanding(), 0u);
    ring.ResetPool();
    EXPECT_TRUE(Write(8000, 6));
}
