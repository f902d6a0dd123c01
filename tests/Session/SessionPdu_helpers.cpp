/*
 * Builds share PDUs as the server would send them and unwraps those the client wrote. The builders
 * nest: the data PDU puts its header before the body and passes both to the control PDU builder.
 * The unwrapping reports wrong headers as test failures and still returns the payload, unless the
 * PDU is too short to hold them.
 */
#include "Session/SessionPdu_helpers.h"

#include <gtest/gtest.h>

#include "Session/CRdpIOChannel.h"
#include "Session/CRdpSessionSettings.h"

namespace qeltest {

ActiveConnection::ActiveConnection(bool initialised, unsigned serverCaps) {
    connecter.setErrorInfo(0);
    // MCS sends user ids as an offset from 1001, so the 6 set below is user 1007.
    connecter.getIOChannel()->setChannelId(1003);
    connecter.getRdpSessionSettings()->setUserChannelId(6);
    connecter.setShareId(0x000103EA);
    connecter.EnterPhase(RDP::CRdpConnecter::Phase::Session);  // as after the Client Info
    // The shift drops the top bit and leaves 0, which ends the loop; serverCaps 5 sets flags 1 and
    // 4.
    for (unsigned bit = 1; bit; bit <<= 1) {
        if (serverCaps & bit) connecter.getRdpSessionSettings()->setServerCapability(static_cast<RDP::ServerCapabilityFlag>(bit));
    }
    if (initialised) connecter.setInitialized(1);
}

Bytes SlowPathPayload(const Bytes& wire) {
    if (wire.size() < 15) {
        ADD_FAILURE() << "short PDU " << ToHex(wire);
        return {};
    }
    EXPECT_EQ(wire[0], 3);
    EXPECT_EQ(static_cast<size_t>(wire[2] << 8 | wire[3]), wire.size()) << "TPKT length";
    EXPECT_EQ(Bytes(wire.begin() + 4, wire.begin() + 12), Hex("02 F0 80 64 00 06 03 EB")) << "user 1007 on channel 1003";
    // The top bit marks the two-byte length form and is masked off: 81 2C is 300.
    EXPECT_EQ(static_cast<size_t>((wire[13] & 0x7F) << 8 | wire[14]), wire.size() - 15) << "MCS user data length";
    return Bytes(wire.begin() + 15, wire.end());
}

Bytes ShareControlPdu(uint16_t pduType, const Bytes& body) {
    const size_t total = body.size() + 6;
    Bytes pdu = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(pduType | 0x10), 0,
                 0xEA, 0x03};
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

Bytes ShareDataPdu(uint8_t pduType2, const Bytes& body, uint8_t compressedType, uint16_t compressedLength) {
    // The 4 covers the type, compression and compressed length bytes after this field.
    const size_t uncompressed = body.size() + 4;
    Bytes data = {0xEA, 0x03, 0x01, 0x00, 0x00, 0x01, static_cast<uint8_t>(uncompressed), static_cast<uint8_t>(uncompressed >> 8),
                  pduType2, compressedType, static_cast<uint8_t>(compressedLength), static_cast<uint8_t>(compressedLength >> 8)};
    data.insert(data.end(), body.begin(), body.end());
    return ShareControlPdu(7, data);
}

Bytes WithLowStream(Bytes sharePdu) {
    // Index 11 follows the 6-byte control header, 4-byte share id and a pad byte.
    if (sharePdu.size() > 11) sharePdu[11] = 1;
    return sharePdu;
}

}  // namespace qeltest
