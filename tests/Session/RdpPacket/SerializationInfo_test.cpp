// The header builder: every header layout of outgoing PDUs, the room rule and standard security.
#include <gtest/gtest.h>

#include "Session/Security/CSecurityManager.h"
#include "Session/RdpPacket/SerializationInfo.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::SerializationInfo;

namespace {

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds one PDU over a private output buffer: reserve, body, headers.
struct Builder {
    unsigned char out[512] = {};
    SerializationInfo info;
    bool reserved;

    explicit Builder(unsigned reserve = 60) {
        info.attach(out, sizeof(out));
        reserved = info.Reserve(reserve);
    }
    Bytes build(const Bytes& body) {
        info.cursor.out_copy(body.data(), body.size());
        if (!info.makeHeaders()) return {};
        return Bytes(info.start, info.start + info.length);
    }
};

// Standard security with a recognisable MAC (a sum of the bytes behind it) and XOR "encryption".
class FakeSecurity : public RDP::CSecurityManager {
public:
    FakeSecurity() { setEncryptionLevel(2); }
    int Sign(RdpBuffer* buffer, unsigned size) const override {
        uint8_t sum = 0;
        for (unsigned i = 8; i < size; ++i) sum = static_cast<uint8_t>(sum + buffer->p[i]);
        for (unsigned i = 0; i < 8; ++i) buffer->out_ptr()[i] = static_cast<uint8_t>(sum + i);
        return refuse ? 0 : 1;
    }
    int EncryptOutgoing(RdpBuffer* buffer, unsigned size) override {
        for (unsigned i = 0; i < size; ++i) buffer->out_ptr()[i] ^= 0x5A;
        ++encryptions;
        return 1;
    }
    int encryptions = 0;
    bool refuse = false;
};

const Bytes kTenBytes = Hex("00 01 02 03 04 05 06 07 08 09");

void sendDataRequest(SerializationInfo& info, uint32_t securityFlags) {
    info.headerFlags = 0x0D;
    info.mcsType = 25;
    info.initiator = 5;
    info.channelId = 1004;
    info.securityFlags = securityFlags;
}

}  // namespace

TEST(SerializationInfo, SendDataRequestCarriesASecurityHeaderOnlyForFlagsThatNeedOne) {
    Builder plain;
    sendDataRequest(plain.info, 0x0008);
    EXPECT_EQ(plain.build(kTenBytes), Cat(Hex("03 00 00 19 02 F0 80 64 00 05 03 EC 70 80 0A"), kTenBytes));

    Builder info;
    sendDataRequest(info.info, 0x0040);
    EXPECT_EQ(info.build(kTenBytes),
              Cat(Hex("03 00 00 1D 02 F0 80 64 00 05 03 EC 70 80 0E 40 00 00 00"), kTenBytes));
}

TEST(SerializationInfo, ShareHeaders) {
    Builder data;
    data.info.headerFlags = 0x01 | 0x04 | 0x08 | 0x20;
    data.info.mcsType = 25;
    data.info.initiator = 6;
    data.info.channelId = 1003;
    data.info.securityFlags = 0x0008;
    data.info.pduType = 7;
    data.info.pduSource = 1007;
    data.info.shareId = 0x000103EA;
    data.info.pduType2 = 31;
    const Bytes pdu = data.build(Hex("01 00 EA 03"));
    // totalLength 22, pduType 0x17, source 1007, share id, pad, stream 2, uncompressedLength 8, type2 31
    EXPECT_EQ(pdu, Hex("03 00 00 25 02 F0 80 64 00 06 03 EB 70 80 16"
                       "16 00 17 00 EF 03 EA 03 01 00 00 02 08 00 1F 00 00 00 01 00 EA 03"));

    Builder control;
    control.info.headerFlags = 0x10;
    control.info.pduType = 3;
    control.info.pduSource = 1002;
    EXPECT_EQ(control.build(Hex("AA")), Hex("07 00 13 00 EA 03 AA"));
}

TEST(SerializationInfo, McsHeaderForms) {
    // Connect-Initial: application tag 101 with the BER length of the body.
    Builder initial;
    initial.info.headerFlags = 0x03;
    initial.info.mcsType = 101;
    const Bytes body(404, 0x11);
    const Bytes pdu = initial.build(body);
    ASSERT_EQ(pdu.size(), 416u);
    EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 12), Hex("03 00 01 A0 02 F0 80 7F 65 82 01 94"));

    // A domain PDU: the choice index shifted left by two; the ultimatum's choice byte comes from the PDU.
    Builder attach(16);
    attach.info.headerFlags = 0x03;
    attach.info.mcsType = 10;
    EXPECT_EQ(attach.build({}), Hex("03 00 00 08 02 F0 80 28"));
    Builder ultimatum(16);
    ultimatum.info.headerFlags = 0x03;
    ultimatum.info.mcsType = 8;
    ultimatum.info.mcsChoiceByte = 0x21;
    EXPECT_EQ(ultimatum.build(Hex("80")), Hex("03 00 00 09 02 F0 80 21 80"));
}

TEST(SerializationInfo, FastPathInputLengths) {
    struct Case {
        unsigned events;
        size_t dataBytes;
        Bytes header;
    } cases[] = {
        {2, 10, Hex("08 0C")},
        {20, 10, Hex("00 0D 14")},
        {1, 125, Hex("04 7F")},
        {1, 126, Hex("04 80 81")},
    };
    for (const Case& c : cases) {
        Builder b(16);
        b.info.headerFlags = 0x40;
        b.info.numberOfEvents = static_cast<uint8_t>(c.events);
        const Bytes data(c.dataBytes, 0x33);
        EXPECT_EQ(b.build(data), Cat(c.header, data)) << c.events << " events, " << c.dataBytes << " bytes";
    }
}

TEST(SerializationInfo, StandardSecuritySignsThenEncryptsAndLeavesTheFlagsInClear) {
    FakeSecurity security;
    Builder b;
    sendDataRequest(b.info, 0x0040);
    b.info.securityManager = &security;
    const Bytes pdu = b.build(kTenBytes);
    ASSERT_EQ(pdu.size(), 15u + 12u + 10u);
    // flags gain SEC_ENCRYPT; the PER length covers header, MAC and data
    EXPECT_EQ(Bytes(pdu.begin(), pdu.begin() + 19), Hex("03 00 00 25 02 F0 80 64 00 05 03 EC 70 80 16 48 00 00 00"));
    uint8_t sum = 0;
    for (uint8_t v : kTenBytes) sum = static_cast<uint8_t>(sum + v);
    EXPECT_EQ(pdu[19], sum) << "the MAC is computed over the plain data";
    Bytes encrypted(pdu.begin() + 27, pdu.end());
    for (size_t i = 0; i < encrypted.size(); ++i) EXPECT_EQ(encrypted[i], kTenBytes[i] ^ 0x5A);

    // Fast path: MAC in front of the data, header bits 0x80 and (salted checksum) 0x40.
    FakeSecurity fast;
    Builder f(16);
    f.info.headerFlags = 0x40;
    f.info.numberOfEvents = 1;
    f.info.securityFlags = 0x0800;
    f.info.securityManager = &fast;
    const Bytes input = f.build(Hex("01 02"));
    ASSERT_EQ(input.size(), 2u + 8u + 2u);
    EXPECT_EQ(input[0], 0x80 | 0x40 | 0x04);
    EXPECT_EQ(input[1], 12);
    EXPECT_EQ(input[10], 0x01 ^ 0x5A);
}

TEST(SerializationInfo, RefusesWhatDoesNotFit) {
    // Too little header room: nothing is built, nothing encrypted.
    FakeSecurity security;
    Builder small(8);
    sendDataRequest(small.info, 0x0040);
    small.info.securityManager = &security;
    EXPECT_TRUE(small.build(kTenBytes).empty());
    EXPECT_EQ(security.encryptions, 0) << "the cipher must not move for a PDU that is not sent";

    // A body that overran the buffer.
    Builder full;
    full.info.headerFlags = 0x01;
    const Bytes big(600, 0);
    EXPECT_TRUE(full.build(big).empty());

    // Signing refused: no PDU.
    FakeSecurity refusing;
    refusing.refuse = true;
    Builder refused;
    sendDataRequest(refused.info, 0x0008);
    refused.info.securityManager = &refusing;
    EXPECT_TRUE(refused.build(kTenBytes).empty());

    // The base security manager has no cipher yet: an encrypted level refuses rather than sending clear text.
    RDP::CSecurityManager none;
    none.setEncryptionLevel(1);
    Builder clear;
    sendDataRequest(clear.info, 0x0008);
    clear.info.securityManager = &none;
    EXPECT_TRUE(clear.build(kTenBytes).empty());
}
