// The Persistent Key List PDU: counts of cache 2, the flags and the keys of the range.
#include <gtest/gtest.h>

#include <vector>

#include "Graphics/ICacheManager.h"
#include "Session/RdpPacket/CClientPersistentKeyList.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::ActiveConnection;
using qeltest::Bytes;
using qeltest::Hex;
using RDP::RdpPacket::CClientPersistentKeyList;

TEST(PersistentKeyList, RangeOfCache2) {
    std::vector<RDP::tagBitmapCacheElement> entries(400);
    // Each key carries its index in both halves, so the bytes show which entry was sent: entry 169
    // (0xA9) has the low half 0xA00000A9.
    for (unsigned i = 0; i < entries.size(); ++i) entries[i].key = (uint64_t{i} << 32) | (0xA0000000u + i);
    ActiveConnection c;
    ASSERT_EQ(CClientPersistentKeyList(&c.connecter, entries.data(), 400, 169, 169, 0).Send(&c.connecter, 0), 1);
    const Bytes pdu = qeltest::SlowPathPayload(c.sent().at(0));
    ASSERT_EQ(pdu.size(), 18u + 24u + 169u * 8u);
    EXPECT_EQ(pdu[14], 0x2B);
    // Five 16-bit counts for this PDU come first, then five totals, then the flags and padding.
    // Only the third of each is set: 0xA9 = 169 sent, 0x190 = 400 in total.
    EXPECT_EQ(Bytes(pdu.begin() + 18, pdu.begin() + 42),
              Hex("00 00 00 00 A9 00 00 00 00 00  00 00 00 00 90 01 00 00 00 00  00 00 00 00"));
    EXPECT_EQ(Bytes(pdu.begin() + 42, pdu.begin() + 50), Hex("A9 00 00 A0 A9 00 00 00")) << "entry 169 first";
    EXPECT_EQ(Bytes(pdu.end() - 8, pdu.end()), Hex("51 01 00 A0 51 01 00 00")) << "entry 337 last";

    // 300 + 101 = 401, one more than the 400 entries, so Send() returns 0.
    EXPECT_EQ(CClientPersistentKeyList(&c.connecter, entries.data(), 400, 300, 101, 3).Send(&c.connecter, 0), 0)
        << "a range beyond the total is refused";
}
