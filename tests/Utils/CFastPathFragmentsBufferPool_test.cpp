// The fast-path reassembly ring: its size rule, sections in reassembly order, the move of an update to
// the ring's start, reclaiming in hand-out order, and the writes it refuses rather than wait forever.
#include "Utils/CFastPathFragmentsBufferPool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TestSupport/HeapInUse.h"

using RDP::CFastPathFragmentsBuffer;
using RDP::CFastPathFragmentsBufferPool;

namespace {

// A ring of 8000 bytes (maximum request 1000, eight of them), grown to its limit by one update that
// was dropped.
struct Ring : ::testing::Test {
    CFastPathFragmentsBufferPool ring{1000};
    void SetUp() override {
        ASSERT_TRUE(Write(8000, 0));
        ring.DiscardCurrentSection();
        ASSERT_EQ(ring.getCapacity(), 8000u);
    }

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
    EXPECT_EQ(unannounced.getRingSize(), CFastPathFragmentsBufferPool::kDefaultRingSize);
    EXPECT_EQ(unannounced.getCapacity(), 0u) << "nothing reserved before a byte arrives";
    EXPECT_EQ(unannounced.GetBuffer(10), nullptr);
}

// The ring reserves what arrives: 4 KiB for a first byte, twice the update that outgrows it, never
// more than its limit, and the bytes already written move along. Counted on the heap too: a limit of
// a 4096x4096 frame (64 MiB) reserved whole on the first byte before.
TEST(FastPathRing, GrowsWithTheBytesThatArrive) {
    const unsigned frame4096 = 4096u * (16384 + 27) + 0x10000;
    const size_t before = qeltest::HeapInUse();
    auto ring = std::make_unique<CFastPathFragmentsBufferPool>(frame4096);
    const unsigned char one = 1;
    ASSERT_TRUE(ring->Append(RdpReader(&one, 1), 1));
    const size_t reserved = qeltest::HeapInUse() - before;
    EXPECT_LE(reserved, 8192u) << "a 1-byte first fragment";
    EXPECT_EQ(ring->getCapacity(), CFastPathFragmentsBufferPool::kFirstReserve);
    EXPECT_EQ(ring->getRingSize(), frame4096);

    struct Step {
        unsigned len;
        unsigned capacity;
    } steps[] = {{4000, 4096}, {96, 8194}, {5000, 18194}, {100000, 218194}};  // twice 4097, 9097, 109097
    std::vector<unsigned char> bytes(100000);
    unsigned written = 1;
    for (const Step& st : steps) {
        for (unsigned i = 0; i < st.len; ++i) bytes[i] = static_cast<unsigned char>(written + i);
        ASSERT_TRUE(ring->Append(RdpReader(bytes.data(), st.len), st.len));
        written += st.len;
        EXPECT_EQ(ring->getCapacity(), st.capacity) << written << " bytes";
    }
    CFastPathFragmentsBuffer* update = ring->ReserveCurrentSection();
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(update->getSectionLength(), written);
    EXPECT_EQ(update->data.p[0], 1);
    bool inOrder = true;
    for (unsigned i = 1; i < written; ++i) inOrder = inOrder && update->data.p[i] == static_cast<unsigned char>(i);
    EXPECT_TRUE(inOrder) << "the bytes moved with every growth";
    RDP::Utils::IPoolableRdpBuffer::Release(update);

    CFastPathFragmentsBufferPool small(1000);  // a limit of 8000
    std::vector<unsigned char> big(7000, 7);
    ASSERT_TRUE(small.Append(RdpReader(big.data(), big.size()), 7000));
    EXPECT_EQ(small.getCapacity(), 8000u) << "twice 7000, within the limit";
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
