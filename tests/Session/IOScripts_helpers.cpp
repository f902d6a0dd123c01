/*
 * Builds the byte strings a scripted RDP server plays to the client, from single little-endian
 * integers up to the whole sequence before the share phase. Inner parts are made first and then
 * wrapped: share PDUs go through IoData, updates through FastPathUpdate and then FastPathPdu.
 * These wrappers take their lengths from the payload they get, so a part must be finished before
 * it is wrapped.
 */
#include "Session/IOScripts_helpers.h"

#include <utility>

#include "Session/SessionPdu_helpers.h"
#include "tests/Session/ScriptedServer_helpers.h"

namespace qeltest {

const char* const kConnectionVectors = "ms-rdpbcgr-connection.md";

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

Bytes Utf16(const std::string& text) {
    Bytes out;
    for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    out.insert(out.end(), {0, 0});
    return out;
}

Bytes IoData(const Bytes& payload) {
    const size_t len = payload.size();
    // Channel 0x03EB is 1003. The length takes two bytes with the top bit set, a form that holds
    // up to 16383 bytes.
    const Bytes mcs = {0x68, 0x00, 0x01, 0x03, 0xEB, 0x70, static_cast<uint8_t>(0x80 | (len >> 8)), static_cast<uint8_t>(len)};
    return DataTpdu(Concat({mcs, payload}));
}

Bytes ServerUpToLicensing() {
    const Bytes validClient = {0xFF, 0x03, 0x10, 0x00, 7, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0};
    return Concat({ConfirmSelecting(0), DataTpdu(ConnectResponse(0)), DataTpdu(AttachUserConfirm(6)),
                   DataTpdu(ChannelJoinConfirm(6, 1007)), DataTpdu(ChannelJoinConfirm(6, 1003)),
                   SendDataIndication(0x0080, validClient)});
}

Bytes DemandActive() { return PublishedHex(kConnectionVectors, "4.1.12 Server Demand Active", 1); }
Bytes DemandActiveWith(const Bytes& set) {
    Bytes demand = DemandActive();
    // Too short a PDU is returned unchanged, because the fixed offsets below would lie outside it.
    if (demand.size() < 24) return demand;
    demand.insert(demand.end() - 4, set.begin(), set.end());
    // Adds over both little-endian bytes so that a carry reaches the high one: 0x01F8 + 8 becomes
    // 0x0200.
    const auto add16 = [&demand](size_t at, size_t n) {
        const size_t v = (demand[at] | (demand[at + 1] << 8)) + n;
        demand[at] = static_cast<uint8_t>(v);
        demand[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    add16(0, set.size());   // totalLength
    add16(12, set.size());  // lengthCombinedCapabilities
    add16(18, 1);           // numberCapabilities
    return demand;
}

Bytes FontMap() { return PublishedHex(kConnectionVectors, "4.1.22 Server Font Map", 1); }
Bytes DeactivateAll() { return ShareControlPdu(6, Concat({Le32(0x000103EA), {1, 0, 0}})); }
Bytes Activation() { return Concat({IoData(DemandActive()), IoData(FontMap())}); }

Bytes FastPathUpdate(uint8_t code, uint8_t fragmentation, const Bytes& data, int compression) {
    // The code fills the low four bits, fragmentation the next two, and 0x80 announces the
    // compression byte. Code 0 with fragmentation 2 gives 0x20.
    Bytes out = {static_cast<uint8_t>(code | (fragmentation << 4) | (compression >= 0 ? 0x80 : 0))};
    if (compression >= 0) out.push_back(static_cast<uint8_t>(compression));
    out.insert(out.end(), {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes FastPathPdu(const Bytes& updates) {
    // The length counts its own two bytes and the header byte, and must stay below 0x8000 because
    // the top bit marks the two-byte form.
    const size_t len = updates.size() + 3;
    return Concat({{0x00, static_cast<uint8_t>(0x80 | (len >> 8)), static_cast<uint8_t>(len)}, updates});
}

Bytes Redirection(const Bytes& packet) { return ShareControlPdu(10, Concat({{0, 0}, packet})); }

Bytes RedirectionPacket(uint32_t sessionId, uint32_t flags, const std::vector<Bytes>& fields, uint16_t marker) {
    Bytes body = Concat({Le32(sessionId), Le32(flags)});
    // Each field gets its own length prefix; flags is not checked against fields, so the caller
    // keeps them in step.
    for (const Bytes& f : fields) body = Concat({body, Le32(static_cast<uint32_t>(f.size())), f});
    const size_t length = body.size() + 4;
    return Concat({{static_cast<uint8_t>(marker), static_cast<uint8_t>(marker >> 8), static_cast<uint8_t>(length),
                    static_cast<uint8_t>(length >> 8)},
                   body});
}

Bytes FastPathOrders(unsigned count, const Bytes& orders) {
    const Bytes numberOrders = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    return FastPathPdu(FastPathUpdate(0, 0, Concat({numberOrders, orders})));
}

}  // namespace qeltest
