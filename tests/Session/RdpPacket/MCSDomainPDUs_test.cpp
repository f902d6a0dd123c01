// MCS domain PDUs: outgoing bytes against the published sequence, and the bounded confirm readers.
#include <gtest/gtest.h>

#include "Session/RdpPacket/MCSDomainPDUs.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using qeltest::PublishedHex;
using namespace RDP::RdpPacket;

namespace {

const char* const kVectors = "ms-rdpbcgr-connection.md";

// Works in two steps: getObjectData writes the PDU, then makeHeaders completes the headers, and
// only after that are start and length used. If either step fails the result is empty and can't
// match the expected bytes.
Bytes Build(CRdpPacket& pdu) {
    unsigned char out[256];
    RDP::SerializationInfo info;
    info.attach(out, sizeof(out));
    if (!pdu.getObjectData(info) || !info.makeHeaders()) return {};
    return Bytes(info.start, info.start + info.length);
}

// The bytes behind TPKT and X.224 data headers of a published PDU.
Bytes McsPart(const Bytes& pdu) { return pdu.size() > 7 ? Bytes(pdu.begin() + 7, pdu.end()) : Bytes(); }

// The reader points into b, so b must outlive it. That is why the tests keep the bytes in named
// variables and don't pass temporaries.
RdpReader View(const Bytes& b) { return RdpReader(b.data(), b.size()); }

}  // namespace

TEST(MCSDomainPDUs, OutgoingPDUsMatchThePublishedSequence) {
    MCSErectDomainRequest erect;
    EXPECT_EQ(Build(erect), PublishedHex(kVectors, "4.1.5 Client MCS Erect Domain Request"));
    MCSAttachUserRequest attach;
    EXPECT_EQ(Build(attach), PublishedHex(kVectors, "4.1.6 Client MCS Attach User Request"));
    // Joins of the user channel 1007 and the I/O channel 1003 by user 6.
    MCSChannelJoinRequest user(6, 1007);
    EXPECT_EQ(Build(user), PublishedHex(kVectors, "4.1.8.1.1 Client Join Request PDU for Channel 1007"));
    MCSChannelJoinRequest io(6, 1003);
    EXPECT_EQ(Build(io), PublishedHex(kVectors, "Client Join Request PDU for Channel 1003"));
    MCSDisconnectProviderUltimatum ultimatum;
    EXPECT_EQ(Build(ultimatum), Hex("03 00 00 09 02 F0 80 21 80"));
}

TEST(MCSDomainPDUs, PublishedConfirms) {
    const Bytes attach = McsPart(PublishedHex(kVectors, "4.1.7 Server MCS Attach-User Confirm"));
    RdpReader in = View(attach);
    MCSAttachUserConfirm confirm(&in, static_cast<unsigned>(attach.size()));
    EXPECT_FALSE(confirm.malformed);
    EXPECT_EQ(confirm.result, 0);
    // The initiator is kept as the raw wire value, an offset from 1001, while channel ids are
    // absolute: user 6 owns channel 1001 + 6 = 1007.
    EXPECT_EQ(confirm.initiator, 6);
    EXPECT_EQ(in.p, attach.data()) << "the caller's cursor does not move";

    const Bytes join = McsPart(PublishedHex(kVectors, "Server Join Confirm PDU for Channel 1007"));
    RdpReader j = View(join);
    MCSChannelJoinConfirm joined(&j, static_cast<unsigned>(join.size()));
    EXPECT_FALSE(joined.malformed);
    EXPECT_EQ(joined.result, 0);
    EXPECT_EQ(joined.initiator, 6);
    EXPECT_EQ(joined.requestedChannelId, 1007);
    EXPECT_EQ(joined.channelId, 1007);
}

TEST(MCSDomainPDUs, ConfirmFieldsAndShortInput) {
    // In the first byte, bit 0x02 says that an initiator follows. The 4-bit result is made of bit
    // 0x01 and the top three bits of the second byte.
    const Bytes attach = Hex("2E 00 03 E9");
    RdpReader a = View(attach);
    MCSAttachUserConfirm user(&a, 4);
    EXPECT_EQ(user.result, 0);
    EXPECT_EQ(user.initiator, 0x03E9);

    // Result rt-domain-not-hierarchical (bits across the two bytes) and no initiator.
    const Bytes refused = Hex("2D 20");
    RdpReader r = View(refused);
    MCSAttachUserConfirm failed(&r, 2);
    // From 2D 20: the low bit of 2D gives 8 and the top three bits of 20 give 1, together 9. Bit
    // 0x02 is clear, so two bytes are a complete PDU and the initiator stays 0.
    EXPECT_EQ(failed.result, 9);
    EXPECT_EQ(failed.initiator, 0);

    // 3C lacks the 0x02 bit that 3E carries, so the optional channel id is absent. That is valid
    // input: the id reads 0 and malformed stays false.
    const Bytes noId = Hex("3C 00 00 02 03 EB");
    RdpReader n = View(noId);
    MCSChannelJoinConfirm withoutId(&n, 6);
    EXPECT_FALSE(withoutId.malformed);
    EXPECT_EQ(withoutId.result, 0);
    EXPECT_EQ(withoutId.requestedChannelId, 0x03EB);
    EXPECT_EQ(withoutId.channelId, 0);

    const Bytes reject = Hex("26 40");
    RdpReader u = View(reject);
    MCSRejectMCSPDUUltimatum ultimatum(&u, 2);
    // The diagnostic is split two bits and two bits: 26 ends in 10 and 40 begins with 01, giving
    // 1001 = 9. In the same way 27 C0 gives 15.
    EXPECT_EQ(ultimatum.diagnostic, 9);
    EXPECT_TRUE(ultimatum.getReasonString().IsEqualToUTF8String("TockenID conflict"));
    const Bytes undefined = Hex("27 C0");
    RdpReader v = View(undefined);
    EXPECT_TRUE(MCSRejectMCSPDUUltimatum(&v, 2).getReasonString().IsEqualToUTF8String("Undefined"));

    const Bytes dpu = Hex("21 80");
    RdpReader d = View(dpu);
    // The 3-bit reason also spans both bytes: 21 ends in 01 and 80 begins with 1, giving 011 = 3.
    EXPECT_EQ(DisconnectProviderUltimatumReason(&d), 3);

    // Every confirm cut short reports itself malformed with a failing result.
    const Bytes fullAttach = Hex("2E 00 03 E9");
    for (size_t len = 0; len < fullAttach.size(); ++len) {
        RdpBuffer cut(const_cast<uint8_t*>(fullAttach.data()), len);
        MCSAttachUserConfirm c(&cut, static_cast<unsigned>(len));
        EXPECT_TRUE(c.malformed) << len;
        // A result of 0 means success, so a cut confirm must not leave it there; code that looks
        // at the result alone still sees a failure.
        EXPECT_NE(c.result, 0) << len;
    }
    const Bytes fullJoin = Hex("3E 00 00 06 03 EF 03 EF");
    for (size_t len = 0; len < fullJoin.size(); ++len) {
        RdpBuffer cut(const_cast<uint8_t*>(fullJoin.data()), len);
        MCSChannelJoinConfirm c(&cut, static_cast<unsigned>(len));
        EXPECT_TRUE(c.malformed) << len;
        EXPECT_NE(c.result, 0) << len;
    }
    // Both readers need a second byte for the split value. The ultimatum reports that through
    // malformed, the plain function by returning -1.
    RdpBuffer one(const_cast<uint8_t*>(reject.data()), 1);
    EXPECT_TRUE(MCSRejectMCSPDUUltimatum(&one, 1).malformed);
    EXPECT_EQ(DisconnectProviderUltimatumReason(&one), -1);
}
