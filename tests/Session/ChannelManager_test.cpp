// Static channels: the channel table, chunking of outgoing messages and reassembly of incoming ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/SessionPdu_helpers.h"
#include "Session/CVChannel.h"
#include "Session/SessionFakes.h"
#include "tests/TestSupport/BulkEncoder.h"
#include "tests/TestSupport/HeapInUse.h"

using qeltest::Bytes;
using qeltest::Hex;
using qeltest::TestChannel;
using RDP::CChannelManager;

namespace {

struct Connection {
    qeltest::FakeSocket socket;
    RDP::CRdpConnecter connecter{socket};
    TestChannel rdpdr{&connecter, "rdpdr", 0x00400000};
    TestChannel cliprdr{&connecter, "cliprdr", 0x40A00000};

    Connection() {
        connecter.setErrorInfo(0);
        connecter.RegisterStaticChannel(rdpdr);
        connecter.RegisterStaticChannel(cliprdr);
        connecter.getIOChannel()->setChannelId(1003);
        rdpdr.setChannelId(1004);
        cliprdr.setChannelId(1005);
    }
    CChannelManager& manager() { return *connecter.getChannelManager(); }
    int receive(unsigned short channel, const Bytes& pdu) {
        RdpReader in(pdu.data(), pdu.size());
        return manager().ProcessChannelData(channel, &in, static_cast<unsigned>(pdu.size()));
    }
};

Bytes Chunk(uint32_t total, uint32_t flags, const Bytes& payload) {
    Bytes b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(total >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(flags >> (8 * i)));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct SentChunk {
    uint16_t channel;
    uint32_t total;
    uint32_t flags;
    Bytes data;
};

// A channel PDU on the wire: TPKT, X.224, MCS Send Data Request (no security header), channel header.
SentChunk Parse(const Bytes& pdu) {
    SentChunk c{};
    if (pdu.size() < 23) return c;
    c.channel = static_cast<uint16_t>(pdu[10] << 8 | pdu[11]);
    c.total = pdu[15] | pdu[16] << 8 | pdu[17] << 16 | static_cast<uint32_t>(pdu[18]) << 24;
    c.flags = pdu[19] | pdu[20] << 8 | pdu[21] << 16 | static_cast<uint32_t>(pdu[22]) << 24;
    c.data.assign(pdu.begin() + 23, pdu.end());
    return c;
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7);
    return b;
}

// Server-to-client channel compression as a client that wants it announces it: the Virtual Channel
// capability set with its flag 1, and (for channels that compress along with the connection) the
// Client Info's compression flag.
void Negotiate(RDP::CRdpConnecter& connecter, bool virtualChannelSet, bool compression) {
    RDP::ClientCapabilities* caps = connecter.getClientCapabilities();
    caps->present[RDP::ClientCapabilities::VirtualChannel] = virtualChannelSet;
    caps->virtualChannel.flags = 1;
    connecter.getRdpSettings().getRdpAdvancedSettings().setCompression(compression ? 1 : 0);
}

// Compression byte of a chunk (bits 16-23 of its flags): compressed, MPPC with a 64 KB window.
const uint32_t kMppc64 = 0x00210000;
const uint32_t kAtFront = 0x00400000;
const uint32_t kFlushed = 0x00800000;

Bytes Mppc64(const std::string& literals, uint32_t copyOffset = 0, uint32_t copyLength = 0) {
    qeltest::MppcWriter w(true);
    w.literals(literals);
    if (copyLength) w.copy(copyOffset, copyLength);
    return w.finish();
}

}  // namespace

TEST(ChannelTable, SlotsIdsAndNames) {
    // A table of its own: the connection's holds its I/O channel in slot 0 from the start.
    RDP::CRdpConnecter c;
    CChannelManager m(&c);
    std::vector<std::unique_ptr<TestChannel>> channels;
    for (int i = 0; i < 31; ++i) {
        channels.emplace_back(new TestChannel(&c, i == 1 ? "verylongname" : "ch", 0x80000000u + i));
        const int count = m.PushChannel(*channels.back());
        EXPECT_EQ(count, i < 30 ? i + 1 : 30);
    }
    RDP::tagCHANNEL_DEF defs[30];
    ASSERT_EQ(m.getChannelDef(defs), 29);
    EXPECT_STREQ(defs[0].name, "verylon");
    EXPECT_EQ(defs[0].options, 0x80000001u);
    EXPECT_EQ(m.getChannelByName("verylon"), channels[1].get());
    EXPECT_EQ(m.getChannelByName(""), nullptr) << "slot 0 is not looked up by name";

    std::vector<unsigned short> ids(28, 1004);
    m.setStaticChannelIds(ids.data(), 28);
    EXPECT_EQ(channels[1]->getChannelId(), 0) << "a count that does not match leaves every id";
    ids.assign(29, 0);
    for (unsigned i = 0; i < 29; ++i) ids[i] = static_cast<unsigned short>(1004 + i);
    channels[0]->setChannelId(1003);
    m.setStaticChannelIds(ids.data(), 29);
    EXPECT_EQ(channels[29]->getChannelId(), 1032);

    EXPECT_EQ(m.ConfirmChannelId(1004, 1004), 0);
    EXPECT_EQ(m.ConfirmChannelId(1010, 1100), 0);
    EXPECT_EQ(channels[7]->getChannelId(), 1100) << "the join renames the channel";
    EXPECT_EQ(m.ConfirmChannelId(1032, 1032), 1) << "the last slot";
    EXPECT_EQ(m.ConfirmChannelId(1000, 1000), 0) << "below the I/O channel";

    m.ResetState();
    EXPECT_EQ(channels[29]->getChannelId(), 0);
}

TEST(ChannelSend, ChunkSizesAndFlags) {
    struct Case {
        const char* what;
        bool clipboard;
        size_t length;
        std::vector<uint32_t> flags;
        std::vector<size_t> sizes;
    } cases[] = {
        {"1600 bytes in one chunk", false, 1600, {0x3}, {1600}},
        {"1601 bytes in two", false, 1601, {0x1, 0x2}, {1600, 1}},
        {"an empty message", false, 0, {0x3}, {0}},
        {"show-protocol on every chunk", true, 3300, {0x11, 0x10, 0x12}, {1600, 1600, 100}},
    };
    for (const Case& k : cases) {
        Connection c;
        const Bytes message = Pattern(k.length);
        RdpReader data(message.data(), message.size());
        TestChannel& channel = k.clipboard ? c.cliprdr : c.rdpdr;
        ASSERT_EQ(channel.Send(&data, static_cast<unsigned>(k.length)), 1) << k.what;
        const std::vector<Bytes> sent = c.socket.sent();
        ASSERT_EQ(sent.size(), k.flags.size()) << k.what;
        Bytes joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            const SentChunk chunk = Parse(sent[i]);
            EXPECT_EQ(chunk.channel, channel.getChannelId()) << k.what;
            EXPECT_EQ(chunk.total, k.length) << k.what;
            EXPECT_EQ(chunk.flags, k.flags[i]) << k.what << " chunk " << i;
            EXPECT_EQ(chunk.data.size(), k.sizes[i]) << k.what << " chunk " << i;
            joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
        }
        EXPECT_EQ(joined, message) << k.what;
    }
}

TEST(ChannelSend, FailuresAndRefusals) {
    Connection c;
    const Bytes message = Pattern(2000);
    RdpReader data(message.data(), message.size());
    c.socket.mode = qeltest::FakeSocket::WriteShort;
    EXPECT_EQ(c.rdpdr.Send(&data, 2000), 0);
    const std::vector<Bytes> sent = c.socket.sent();
    ASSERT_EQ(sent.size(), 2u) << "the failed chunk and the closing one";
    EXPECT_EQ(Parse(sent[1]).flags, 0x100u);
    EXPECT_EQ(Parse(sent[1]).total, 0u);
    EXPECT_EQ(c.connecter.getErrorInfo(), 0x10005u);

    Connection closed;
    closed.socket.mode = qeltest::FakeSocket::WriteFails;
    closed.socket.connected = false;
    EXPECT_EQ(closed.rdpdr.Send(&data, 2000), 0);

    Connection unjoined;
    unjoined.rdpdr.setChannelId(0);
    EXPECT_EQ(unjoined.rdpdr.Send(&data, 10), 0) << "a channel without an id does not send on the I/O channel";
    EXPECT_EQ(unjoined.rdpdr.Send(&data, 3000), 0);
    EXPECT_TRUE(unjoined.socket.sent().empty());

    Connection shortData;
    EXPECT_EQ(shortData.rdpdr.Send(&data, 2001), 0) << "more than the cursor holds";
    EXPECT_TRUE(shortData.socket.sent().empty());
}

TEST(ChannelReceive, Reassembly) {
    Connection c;
    EXPECT_EQ(c.receive(1004, Chunk(5, 0x3, Hex("01 02 03 04 05"))), 1);
    EXPECT_EQ(c.receive(1004, Chunk(6, 0x1, Hex("01 02"))), 1);
    EXPECT_EQ(c.receive(1004, Chunk(6, 0x0, Hex("03 04"))), 1);
    EXPECT_TRUE(c.rdpdr.messages().size() == 1) << "nothing is delivered before the last chunk";
    EXPECT_EQ(c.receive(1004, Chunk(6, 0x2, Hex("05 06"))), 1);
    const std::vector<Bytes> messages = c.rdpdr.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], Hex("01 02 03 04 05"));
    EXPECT_EQ(messages[1], Hex("01 02 03 04 05 06"));
    EXPECT_EQ(c.rdpdr.chunkFlags(), (std::vector<unsigned>{0x1, 0x0, 0x2}));

    // Show-protocol chunks are ordinary chunks: reassembled and queued.
    EXPECT_EQ(c.receive(1005, Chunk(4, 0x11, Hex("0A 0B"))), 1);
    EXPECT_EQ(c.receive(1005, Chunk(4, 0x12, Hex("0C 0D"))), 1);
    EXPECT_EQ(c.receive(1005, Chunk(2, 0x13, Hex("0E 0F"))), 1);
    EXPECT_EQ(c.cliprdr.messages(), (std::vector<Bytes>{Hex("0A 0B 0C 0D"), Hex("0E 0F")}));

    // Suspend and resume change nothing; the I/O channel gets its data whole and at once.
    EXPECT_EQ(c.receive(1004, Chunk(0, 0x20, {})), 1);
    EXPECT_EQ(c.receive(1004, Chunk(0, 0x40, {})), 1);
    EXPECT_EQ(c.receive(1003, qeltest::ShareDataPdu(54, Hex("01 04 00 00"))), 1);
    EXPECT_EQ(c.connecter.getServerStatusInfo(), 0x401u) << "a Status Info PDU reached the I/O channel";
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}

// The published server-to-client channel PDU, as decrypted: one cliprdr message in a single chunk.
TEST(ChannelReceive, PublishedClipboardChunk) {
    const Bytes published =
        qeltest::PublishedHex("ms-rdpbcgr-pdus.md", "4.4 Annotated Server-to-Client Virtual Channel PDU", 1);
    ASSERT_EQ(published.size(), 16u);
    Connection c;
    EXPECT_EQ(c.receive(1005, published), 1);
    EXPECT_EQ(c.cliprdr.messages(), (std::vector<Bytes>{Hex("03 00 01 00 00 00 00 00")}));
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}

TEST(ChannelReceive, CompressedChunk) {
    Connection c;
    Negotiate(c.connecter, true, false);
    // MPPC (8 KB window) literals 'A' and 'B' decompress to two bytes.
    EXPECT_EQ(c.receive(1004, Chunk(4, 0x00200001, Hex("41 42"))), 1);
    EXPECT_EQ(c.receive(1004, Chunk(4, 0x2, Hex("43 44"))), 1);
    EXPECT_EQ(c.rdpdr.messages(), (std::vector<Bytes>{Hex("41 42 43 44")}));
}

// Eight channels each open a message that claims the 16 MiB cap with a 16-byte first chunk: what is
// reserved follows the bytes that came, not the claims (128 MiB would be a third of what a 32-bit
// process has). A real message of the whole cap still arrives whole.
TEST(ChannelReceive, ReassemblyReservesWhatArrivedNotWhatWasClaimed) {
    const uint32_t cap = CChannelManager::kMaxMessageLength;
    Connection c;
    std::vector<std::unique_ptr<TestChannel>> more;
    for (unsigned short i = 0; i < 8; ++i) {
        more.emplace_back(new TestChannel(&c.connecter, "more", 0));
        c.connecter.RegisterStaticChannel(*more.back());
        more.back()->setChannelId(static_cast<unsigned short>(1006 + i));
    }
    const size_t before = qeltest::HeapInUse();
    for (unsigned short i = 0; i < 8; ++i)
        ASSERT_EQ(c.receive(static_cast<unsigned short>(1006 + i), Chunk(cap, 0x1, Pattern(16))), 1);
    const size_t reserved = qeltest::HeapInUse() - before;
    EXPECT_LT(reserved, size_t{1} << 20) << "heap taken by eight 16-byte first chunks";

    const Bytes message = Pattern(cap);
    const size_t chunk = 1600;
    for (size_t at = 0; at < message.size(); at += chunk) {
        const size_t n = std::min(chunk, message.size() - at);
        const uint32_t flags = (at == 0 ? 0x1u : 0u) | (at + n == message.size() ? 0x2u : 0u);
        ASSERT_EQ(c.receive(1004, Chunk(cap, flags, Bytes(message.begin() + at, message.begin() + at + n))), 1) << at;
    }
    const std::vector<Bytes> messages = c.rdpdr.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0] == message) << "the 16 MiB message differs";
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}

// Compressed data only where this client asked for it: the channel's options, the connection's
// compression for the channels that compress along with it, and the Virtual Channel capability set
// that tells the server the client takes compressed channel data at all. This client does not send
// that set, so as it connects no channel takes compressed data.
TEST(ChannelReceive, CompressedDataOnlyWhereCompressionWasNegotiated) {
    struct Case {
        const char* what;
        bool virtualChannelSet;
        bool compression;
        uint32_t options;
        bool accepted;
    } cases[] = {
        {"as this client connects (no Virtual Channel set)", false, false, 0x00400000, false},
        {"compression on, still no Virtual Channel set", false, true, 0x00C00000, false},
        {"a channel that asked for no compression", true, true, 0x40200000, false},
        {"compress-with-the-connection, the connection uncompressed", true, false, 0x40800000, false},
        {"compress-with-the-connection, the connection compressed", true, true, 0x40800000, true},
        {"compress always", true, false, 0x00400000, true},
    };
    for (const Case& k : cases) {
        for (bool single : {true, false}) {
            Connection c;
            TestChannel channel(&c.connecter, "test", k.options);
            c.connecter.RegisterStaticChannel(channel);
            channel.setChannelId(1006);
            Negotiate(c.connecter, k.virtualChannelSet, k.compression);
            int result;
            if (single) {
                result = c.receive(1006, Chunk(2, kMppc64 | 0x3, Mppc64("AB")));
            } else {
                ASSERT_EQ(c.receive(1006, Chunk(4, 0x1, Hex("01 02"))), 1) << k.what;
                result = c.receive(1006, Chunk(4, kMppc64 | 0x2, Mppc64("AB")));
            }
            const std::string what = std::string(k.what) + (single ? ", one chunk" : ", last of two");
            EXPECT_EQ(result, k.accepted ? 1 : 0) << what;
            EXPECT_EQ(c.connecter.getErrorInfo(), k.accepted ? 0u : 0x20001u) << what;
            EXPECT_EQ(channel.messages().size(), k.accepted ? 1u : 0u) << what;
            // A refused chunk clears the record: the next message starts afresh.
            c.connecter.setErrorInfo(0);
            EXPECT_EQ(c.receive(1006, Chunk(1, 0x3, Hex("7F"))), 1) << what;
        }
    }
}

// The history is one for the whole connection: a channel that was not to compress cannot flush it
// or move it to the front under the feet of one that does.
TEST(ChannelReceive, HistoryFlagsOfAnUncompressedChannelLeaveTheHistoryAlone) {
    Connection c;
    Negotiate(c.connecter, true, false);
    TestChannel plain(&c.connecter, "plain", 0);
    c.connecter.RegisterStaticChannel(plain);
    plain.setChannelId(1006);

    ASSERT_EQ(c.receive(1004, Chunk(4, kMppc64 | 0x3, Mppc64("ABCD"))), 1);
    EXPECT_EQ(c.receive(1006, Chunk(1, kFlushed | 0x3, Hex("5A"))), 1);
    EXPECT_EQ(c.receive(1006, Chunk(1, kAtFront | 0x3, Hex("5B"))), 1);
    // A copy of the four bytes before: still "ABCD".
    ASSERT_EQ(c.receive(1004, Chunk(4, kMppc64 | 0x3, Mppc64("", 4, 4))), 1);
    EXPECT_EQ(c.rdpdr.messages(), (std::vector<Bytes>{Hex("41 42 43 44"), Hex("41 42 43 44")}));
    EXPECT_EQ(plain.messages(), (std::vector<Bytes>{Hex("5A"), Hex("5B")}));
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}

// The amplification a hostile server gets out of compression: 15-byte chunks that each decompress
// to 65,001 bytes (a literal and one long copy, the history moved to the front every time), 256 on
// each of eight channels toward messages claiming 16 MiB: 30,720 bytes on the wire. Everything the
// channels hold stays inside the one budget of all channel messages (24 MiB), and the connection
// ends with NoBuffer once that is used up.
TEST(ChannelReceive, CompressedChunksOnEightChannelsStayInsideOneBudget) {
    Connection c;
    Negotiate(c.connecter, true, false);
    std::vector<std::unique_ptr<TestChannel>> channels;
    for (unsigned short i = 0; i < 8; ++i) {
        channels.emplace_back(new TestChannel(&c.connecter, "bomb", 0x00400000));
        c.connecter.RegisterStaticChannel(*channels.back());
        channels.back()->setChannelId(static_cast<unsigned short>(1006 + i));
    }
    const Bytes bomb = Mppc64("A", 1, 65000);
    ASSERT_EQ(bomb.size(), 7u);
    const uint32_t claim = 0x1000000;

    const long long before = static_cast<long long>(qeltest::HeapInUse());
    long long peak = 0;
    size_t sent = 0;
    int result = 1;
    for (unsigned round = 0; round < 256 && result; ++round) {
        for (unsigned short i = 0; i < 8 && result; ++i) {
            const Bytes pdu = Chunk(claim, kMppc64 | kAtFront | (round == 0 ? 0x1u : 0u), bomb);
            sent += pdu.size();
            result = c.receive(static_cast<unsigned short>(1006 + i), pdu);
            peak = std::max(peak, static_cast<long long>(qeltest::HeapInUse()) - before);
        }
    }
    RecordProperty("sent_bytes", static_cast<int>(sent));
    RecordProperty("heap_peak_bytes", static_cast<int>(peak));
    EXPECT_LE(sent, 30720u);
    EXPECT_LT(peak, (24ll << 20) + (1ll << 20)) << "heap held for " << sent << " bytes sent";
    EXPECT_EQ(result, 0) << "the budget ran out";
    EXPECT_EQ(c.connecter.getErrorInfo(), 0x20007u);
}

TEST(ChannelReceive, InconsistentChunkStreamsEndTheSession) {
    struct Case {
        const char* what;
        std::vector<Bytes> chunks;  // all but the last succeed
        unsigned error;
    } cases[] = {
        {"a middle chunk without a first", {Chunk(6, 0x0, Hex("01 02"))}, 0x20001},
        {"a last chunk without a first", {Chunk(2, 0x2, Hex("01 02"))}, 0x20001},
        {"a first chunk while filling", {Chunk(6, 0x1, Hex("01 02")), Chunk(6, 0x1, Hex("01 02"))}, 0x20001},
        {"a different total mid-stream", {Chunk(6, 0x1, Hex("01 02")), Chunk(7, 0x0, Hex("03"))}, 0x20001},
        {"more bytes than the total", {Chunk(3, 0x1, Hex("01 02")), Chunk(3, 0x2, Hex("03 04"))}, 0x20001},
        {"a last chunk short of the total", {Chunk(6, 0x1, Hex("01 02")), Chunk(6, 0x2, Hex("03"))}, 0x20001},
        {"a single chunk whose total differs", {Chunk(6, 0x3, Hex("01 02"))}, 0x20001},
        {"a total below the chunk", {Chunk(1, 0x1, Hex("01 02"))}, 0x20001},
        {"a header cut short", {Hex("05 00 00 00 03 00 00")}, 0x20001},
        {"a message above the cap", {Chunk(0x1000001, 0x1, Hex("01"))}, 0x20007},
        {"a compressed chunk that does not decompress", {Chunk(4, 0x00200001, Hex("FF FF"))}, 0x20001},
    };
    for (const Case& k : cases) {
        Connection c;
        Negotiate(c.connecter, true, false);
        for (size_t i = 0; i + 1 < k.chunks.size(); ++i) ASSERT_EQ(c.receive(1004, k.chunks[i]), 1) << k.what;
        EXPECT_EQ(c.receive(1004, k.chunks.back()), 0) << k.what;
        EXPECT_EQ(c.connecter.getErrorInfo(), k.error) << k.what;
        EXPECT_TRUE(c.rdpdr.messages().empty()) << k.what;
        // The record was cleared: a fresh message goes through.
        c.connecter.setErrorInfo(0);
        EXPECT_EQ(c.receive(1004, Chunk(1, 0x3, Hex("7F"))), 1) << k.what;
    }

    Connection unknown;
    EXPECT_EQ(unknown.receive(1010, Chunk(1, 0x3, Hex("01"))), 0);
    EXPECT_EQ(unknown.connecter.getErrorInfo(), 0x20001u);

    Connection failing;
    failing.rdpdr.result = 0;
    EXPECT_EQ(failing.receive(1004, Chunk(1, 0x3, Hex("01"))), 0);
    EXPECT_EQ(failing.connecter.getErrorInfo(), 0x10004u);
    EXPECT_EQ(failing.socket.closes.load(), 1) << "a failing channel aborts the connection";
}

TEST(ChannelTable, ResetForgetsTheIoChannelId) {
    Connection c;
    EXPECT_EQ(c.manager().getIOChannelId(), 1003);
    c.manager().ResetState();
    // A redirection target that numbers its channels differently.
    c.connecter.getIOChannel()->setChannelId(1010);
    c.rdpdr.setChannelId(1011);
    EXPECT_EQ(c.manager().getIOChannelId(), 1010);
    EXPECT_EQ(c.receive(1010, qeltest::ShareDataPdu(54, Hex("02 04 00 00"))), 1);
    EXPECT_EQ(c.connecter.getServerStatusInfo(), 0x402u);
    EXPECT_EQ(c.receive(1003, Chunk(1, 0x3, Hex("01"))), 0) << "the old id is nobody's any more";
}
