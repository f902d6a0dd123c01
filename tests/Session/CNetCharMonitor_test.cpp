// Network auto-detect: round-trip replies, bandwidth measurements, the network characteristics
// result, and malformed or out-of-order requests.
#include <gtest/gtest.h>

#include "Session/CNetCharMonitor.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::ActiveConnection;
using qeltest::Bytes;
using qeltest::Hex;

namespace {

// The clock all tests in this file share, in milliseconds. It is not reset between tests, so a
// test that checks a duration must set it before the start request.
uint64_t g_now = 0;
uint64_t FakeClock() { return g_now; }

// Builds a request with a little-endian header: length, a zero type byte, sequence number, request
// type, then the extra bytes. Request(7, 0x1001) gives 06 00 07 00 01 10. The length is a single
// byte that counts the six header bytes too, so extra can hold at most 249 bytes.
Bytes Request(uint16_t sequence, uint16_t type, const Bytes& extra = {}) {
    Bytes b = {static_cast<uint8_t>(6 + extra.size()), 0x00, static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
               static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

// Keep the connection declared before the monitor: members are built in that order, and the
// monitor is given the address of the connecter.
struct Monitor {
    ActiveConnection c;
    RDP::CNetCharMonitor monitor{&c.connecter, FakeClock};

    // Feeds one request; returns the bytes after the cursor's final position (what was not consumed).
    size_t Feed(const Bytes& request) {
        RdpReader in(request.data(), request.size());
        // The result is 1 and the reader stays unfailed for malformed requests as well, so tests
        // judge those by the leftover bytes and the replies.
        EXPECT_EQ(monitor.ProcessNetAutodetectRequest(in), 1);
        EXPECT_FALSE(in.failed);
        return in.remaining();
    }
    // Replies sent: the bytes after the 4-byte security header.
    std::vector<Bytes> Replies() const {
        std::vector<Bytes> out;
        for (const Bytes& wire : c.sent()) {
            const Bytes pdu = qeltest::SlowPathPayload(wire);
            // The flags are little-endian, so 00 20 is 0x2000. Checking them here covers each
            // reply that a test reads.
            EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 4), Hex("00 20 00 00")) << "SEC_AUTODETECT_RSP";
            out.emplace_back(pdu.begin() + 4, pdu.end());
        }
        return out;
    }
};

}  // namespace

TEST(NetAutoDetect, RoundTripRequestsAreAnsweredAtOnce) {
    Monitor m;
    EXPECT_EQ(m.Feed(Request(7, 0x1001)), 0u);
    EXPECT_EQ(m.Feed(Request(8, 0x0001)), 0u);
    const std::vector<Bytes> replies = m.Replies();
    ASSERT_EQ(replies.size(), 2u);
    // Six bytes of header, response type id 01, the request's own sequence number, and response
    // type 0. Both round-trip request types get the same form of answer.
    EXPECT_EQ(replies[0], Hex("06 01 07 00 00 00"));
    EXPECT_EQ(replies[1], Hex("06 01 08 00 00 00"));
}

TEST(NetAutoDetect, BandwidthMeasurement) {
    Monitor m;
    g_now = 1000;
    m.Feed(Request(1, 0x1014));
    // The start request fixes which response type the later stop will send; zero means no
    // measurement is running.
    EXPECT_EQ(m.monitor.getPendingResponseType(), 0x0003u);
    m.monitor.AddReceivedBytes(5000);
    m.Feed(Request(2, 0x0002, Bytes(100, 0xAA)));  // payload: no reply
    m.monitor.AddReceivedBytes(12);
    g_now = 1250;
    // The stop carries sequence 3 although the start had 1: this kind of measurement is closed by
    // any stop, and the reply echoes the stop's number.
    m.Feed(Request(3, 0x002B));
    EXPECT_EQ(m.monitor.getPendingResponseType(), 0u);
    ASSERT_EQ(m.Replies().size(), 1u);
    // After the 6-byte header come two little-endian 32-bit values: 1250 - 1000 = 250 = 0xFA, and
    // 5000 + 12 = 5012 = 0x1394. The payload request adds nothing by itself; only AddReceivedBytes
    // counts.
    EXPECT_EQ(m.Replies()[0], Hex("0E 01 03 00 03 00 FA 00 00 00 94 13 00 00")) << "250 ms, 5012 bytes";

    // A stop without a running measurement is ignored, and bytes are not counted then.
    m.monitor.AddReceivedBytes(99);
    m.Feed(Request(4, 0x002B));
    EXPECT_EQ(m.Replies().size(), 1u);
}

TEST(NetAutoDetect, TunnelledMeasurementMatchesItsSequenceNumber) {
    Monitor m;
    g_now = 0;
    m.Feed(Request(3, 0x0114));
    EXPECT_EQ(m.monitor.getPendingResponseType(), 0x000Bu);
    // A stop with the wrong sequence number must leave the measurement running, or the matching
    // stop below would get no reply.
    m.Feed(Request(4, 0x0629));
    EXPECT_TRUE(m.Replies().empty()) << "another measurement's stop";
    g_now = 40;
    m.Feed(Request(3, 0x0629));
    ASSERT_EQ(m.Replies().size(), 1u);
    // The time is 0x28 = 40 ms, counted from the start and not from the rejected stop. The byte
    // count is zero because nothing was added.
    EXPECT_EQ(m.Replies()[0], Hex("0E 01 03 00 0B 00 28 00 00 00 00 00 00 00"));
}

TEST(NetAutoDetect, NetworkCharacteristicsResult) {
    Monitor m;
    // This result type carries three 32-bit fields: base round trip 10, bandwidth 0x1000 = 4096,
    // average round trip 20. Type 0x0840 below has only the two round-trip times, so the earlier
    // bandwidth must survive it.
    m.Feed(Request(1, 0x08C0, Hex("0A 00 00 00 00 10 00 00 14 00 00 00")));
    EXPECT_EQ(m.monitor.getBaseRtt(), 10u);
    EXPECT_EQ(m.monitor.getBandwidth(), 4096u);
    EXPECT_EQ(m.monitor.getAverageRtt(), 20u);
    m.Feed(Request(2, 0x0840, Hex("05 00 00 00 06 00 00 00")));
    EXPECT_EQ(m.monitor.getBaseRtt(), 5u);
    EXPECT_EQ(m.monitor.getBandwidth(), 4096u) << "not in this result";
    EXPECT_EQ(m.monitor.getAverageRtt(), 6u);
    EXPECT_TRUE(m.Replies().empty());
}

TEST(NetAutoDetect, MalformedRequestsAreBoundedAndIgnored) {
    Monitor m;
    struct Case {
        const char* what;
        Bytes request;
        size_t left;
    } cases[] = {
        {"empty", {}, 0},
        {"header shorter than six bytes", Hex("04 00 07 00 01 10"), 0},
        {"headerLength past the data", Hex("10 00 07 00 01 10"), 0},
        {"result without its fields", Request(1, 0x08C0, Hex("0A 00 00 00")), 0},
    };
    // One monitor takes all the cases in turn, so a bad request must not disturb the next. Each
    // leaves nothing unread, even where the length byte claims less than the data holds.
    for (const Case& k : cases) EXPECT_EQ(m.Feed(k.request), k.left) << k.what;
    EXPECT_EQ(m.monitor.getBaseRtt(), 0u) << "a short result records nothing";
    EXPECT_TRUE(m.Replies().empty()) << "nothing malformed is answered";

    Bytes two = Request(10, 0x1001);
    const Bytes next = Hex("AA BB");
    two.insert(two.end(), next.begin(), next.end());
    EXPECT_EQ(m.Feed(two), 2u) << "the cursor stops at the end of the request";

    // Added before the start, so it must not count.
    m.monitor.AddReceivedBytes(1);
    m.Feed(Request(1, 0x1014));
    m.monitor.AddReceivedBytes(0xFFFFFFF0u);
    // 0xFFFFFFF0 + 0x100 would wrap to 0xF0 in 32 bits; the counter has to stop at its maximum
    // instead.
    m.monitor.AddReceivedBytes(0x100);
    m.Feed(Request(2, 0x002B));
    const Bytes last = m.Replies().back();
    EXPECT_EQ(Bytes(last.end() - 4, last.end()), Hex("FF FF FF FF")) << "the byte count saturates";
}
