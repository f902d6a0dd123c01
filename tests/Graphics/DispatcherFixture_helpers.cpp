/*
 * Drives a graphics dispatcher from hex text and reads back what it did. Hex turns the text into
 * bytes, Push and FastPath wrap them in a buffer and event message for PushEvent, and the effects
 * land in the surface's call list and the socket's sent list. Take empties the first list between
 * steps, while SentBody indexes the second, which keeps growing through a test.
 */
#include "Graphics/DispatcherFixture.h"

#include <cstdio>
#include <cstring>

#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/Capabilities/CapabilityNegotiation.h"
#include "Session/Capabilities/ServerCapabilities.h"
#include "Session/Capabilities/SurfaceCapabilitiesQuery.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Utils/CUnpooledBuffer.h"

namespace RDPTest {

// A refused send returns -1 before reaching the base class, so it is not recorded. With sendsLeft
// at 2, two sends pass and the third fails; a negative value never counts down.
int RecordingSocket::Send(const RdpReader* data, unsigned length) {
    if (sendsLeft == 0) return -1;
    if (sendsLeft > 0) --sendsLeft;
    return CSendRecordingSocket::Send(data, length);
}

// Characters that are not hex digits are skipped even inside a pair, so "1a 2B" and "1 a2B" both
// give 1A 2B. A lone last digit is dropped.
Bytes Hex(const std::string& text) {
    Bytes out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) continue;
        value = value << 4 | static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<uint8_t>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first: 0x000103EA becomes EA 03 01 00.
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

void NegotiateAsConnected(RDP::CRdpConnecter& connecter, CRecordingRdpGraphics& surface) {
    // Copied by value because the temporary memory surface is gone after this statement, and set
    // before the surface is queried below.
    surface.capabilities = *RDPHelpers::CMemoryRdpGraphics(1, 1).getPlatformCapabilities();
    connecter.setUserGraphics(&surface);
    connecter.InitClientCapabilities();
    RDP::UpdateClientCapabilities(connecter, RDP::QuerySurfaceCapabilities(&surface, RDP::ServerCapabilityRecord()));
}

DispatcherTest::DispatcherTest() {
    connecter.setErrorInfo(0);
    io.setChannelId(1003);
    connecter.RegisterStaticChannel(io);
    // MCS user ids start at 1001, so 6 stands for user 1007.
    session().setUserChannelId(6);
    connecter.setShareId(0x000103EA);
    surface.decompressor = &decoder;
    connecter.setUserGraphics(&surface);
    graphics.reset(new RDP::CRdpGraphics(&connecter));
}

DispatcherTest::~DispatcherTest() { graphics.reset(); }

int DispatcherTest::Push(uint32_t id, const std::string& hex, uint32_t updateCode) {
    const Bytes bytes = Hex(hex);
    // Only fast-path updates carry updateCode; for other ids it is ignored.
    if (id == RDP::Utils::EventMsgId::MsgFastPathUpdate) return FastPath(static_cast<uint8_t>(updateCode), bytes);
    RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer->data.out_ptr(), bytes.data(), bytes.size());
    RDP::Utils::CRdpEventMsg msg(buffer, 0, id, 0);
    return graphics->PushEvent(msg);
}

int DispatcherTest::FastPath(uint8_t code, const Bytes& bytes) {
    RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(bytes.size()));
    if (!bytes.empty()) std::memcpy(buffer->data.out_ptr(), bytes.data(), bytes.size());
    RDP::Utils::CRdpEventMsg msg(buffer, 0, RDP::Utils::EventMsgId::MsgFastPathUpdate, code);
    return graphics->PushEvent(msg);
}

std::string DispatcherTest::Take() {
    std::string s = surface.Joined();
    surface.calls.clear();
    return s;
}

Bytes DispatcherTest::SentBody(size_t index, uint8_t type2) {
    if (index >= socket.sent.size()) {
        ADD_FAILURE() << "PDU " << index << " was not sent";
        return {};
    }
    const Bytes& wire = socket.sent[index];
    // TPKT (4), X.224 (3), MCS Send Data Request up to its PER length (6), the length (1 or 2 bytes).
    if (wire.size() < 14) return {};
    // The high bit of the first PER length byte marks a two-byte length, which moves the share
    // header from offset 14 to 15.
    const size_t share = (wire[13] & 0x80) ? 15 : 14;
    // Share control header (6), then the share data header whose pduType2 is its 9th byte (12).
    if (wire.size() < share + 18) return {};
    // A mismatch fails the test but the body is still returned.
    EXPECT_EQ(wire[share + 14], type2) << "pduType2";
    return Bytes(wire.begin() + static_cast<long>(share + 18), wire.end());
}

}  // namespace RDPTest
