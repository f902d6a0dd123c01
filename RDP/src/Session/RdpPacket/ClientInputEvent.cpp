/*
 * Turns key, mouse, wheel and lock-state events into one common record and writes a batch of them
 * as a single input PDU. The converters fill RdpInputEvent values, the constructor keeps a pointer
 * to the caller's array, and getObjectData writes it in the compact fast-path form or the
 * slow-path share data form. The choice is made once, from the server's capability flags. The
 * record's flag bits follow the fast-path layout for keys, and the slow path shifts them into
 * place.
 */
#include "Session/RdpPacket/ClientInputEvent.h"

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/ShareDataHeaders.h"
#include "Session/Capabilities/ServerCapabilityFlag.h"

namespace RDP {
namespace RdpPacket {

namespace {

const uint8_t kPduType2Input = 0x1C;
const uint16_t kPtrMove = 0x0800;
const uint16_t kPtrDown = 0x8000;
const uint16_t kPtrWheel = 0x0200;
const uint16_t kPtrHWheel = 0x0400;
const uint16_t kPtrWheelNegative = 0x0100;
// Fast-path header room: event count, length (2), MAC (8) and the header byte.
const unsigned kFastPathHeaderRoom = 12;

}  // namespace

// The events are not copied, so the array must outlive the Send call. Without a connecter or
// session the slow path is used.
ClientInputEvent::ClientInputEvent(CRdpConnecter* connecter, const RdpInputEvent* events, unsigned count)
    : m_events(events), m_count(count), m_pduSource(UserPduSource(connecter)) {
    const CRdpSessionSettings* session = connecter ? connecter->getRdpSessionSettings() : nullptr;
    if (session && (session->getServerCapabilityFlags() & (ServerCapFastPathInput | ServerCapFastPathInput2))) {
        m_fastPath = 1;
    }
}

// A Unicode character takes precedence and the scan code is then ignored. Releasing an extended
// key with code 0x1D gives flags 0x02, param1 0x1D and param2 1.
void ClientInputEvent::ConvertToInputEvent(const RdpKeyEvent& e, RdpInputEvent& out) {
    out = RdpInputEvent();
    const uint16_t released = e.down ? 0 : 1;
    if (e.unicode) {
        out.messageType = RdpInputEvent::Unicode;
        out.param1 = e.unicode;
        out.param2 = released;
        return;
    }
    out.messageType = RdpInputEvent::Scancode;
    out.flags = static_cast<uint16_t>(((e.code & RdpKeyEvent::kExtended) ? 0x02 : 0) |
                                      ((e.code & RdpKeyEvent::kExtended1) ? 0x04 : 0));
    out.param1 = static_cast<uint16_t>(e.code & 0xFF);
    out.param2 = released;
}

// Button 1 pressed gives flags 0x9000, released 0x1000. Any button number other than 1 to 3 is a
// plain move, for which the down state is ignored.
void ClientInputEvent::ConvertToInputEvent(const RdpMouseEvent& e, RdpInputEvent& out) {
    out = RdpInputEvent();
    out.messageType = RdpInputEvent::Mouse;
    out.param1 = static_cast<uint16_t>(e.x);
    out.param2 = static_cast<uint16_t>(e.y);
    const uint16_t down = e.down ? kPtrDown : 0;
    switch (e.button) {
        case 1: out.flags = static_cast<uint16_t>(0x1000 | down); break;
        case 2: out.flags = static_cast<uint16_t>(0x2000 | down); break;
        case 3: out.flags = static_cast<uint16_t>(0x4000 | down); break;
        default: out.flags = kPtrMove; break;
    }
}

void ClientInputEvent::ConvertToInputEvent(const RdpWheelEvent& e, RdpInputEvent& out) {
    out = RdpInputEvent();
    out.messageType = RdpInputEvent::Mouse;
    // The rotation is a 9-bit two's complement value; masking a larger turn would reverse or shrink it.
    int32_t delta = e.delta;
    if (delta > kMaxWheelDelta) delta = kMaxWheelDelta;
    if (delta < -kMaxWheelDelta) delta = -kMaxWheelDelta;
    // The low byte holds the low 8 bits of the turn and 0x0100 is its sign bit. A vertical turn of
    // 120 gives 0x0278 and of -120 gives 0x0388, since -120 is 0x188 in 9 bits. The position
    // fields stay at zero.
    out.flags = static_cast<uint16_t>((e.horizontal ? kPtrHWheel : kPtrWheel) | (delta < 0 ? kPtrWheelNegative : 0) |
                                      (static_cast<uint32_t>(delta) & 0xFF));
}

void ClientInputEvent::ConvertToInputEvent(const RdpModSyncEvent& e, RdpInputEvent& out) {
    out = RdpInputEvent();
    out.messageType = RdpInputEvent::Synchronize;
    out.flags = static_cast<uint16_t>(e.toggleFlags);
}

// An empty batch is refused, so no PDU without events is built.
bool ClientInputEvent::getObjectData(SerializationInfo& info) {
    if (!m_events || m_count == 0) return false;
    return m_fastPath ? writeFastPath(info) : writeSlowPath(info);
}

bool ClientInputEvent::writeFastPath(SerializationInfo& info) const {
    // The fast-path header carries the event count in one byte; a larger batch fails here and is
    // not split.
    if (m_count > 255) return false;
    info.headerFlags = SerializationInfo::HeaderFastPath;
    info.numberOfEvents = static_cast<uint8_t>(m_count);
    if (!info.Reserve(kFastPathHeaderRoom)) return false;
    RdpBuffer& w = info.cursor;
    for (unsigned i = 0; i < m_count; ++i) {
        const RdpInputEvent& ev = m_events[i];
        switch (ev.messageType) {
            case RdpInputEvent::Synchronize:
                // Each fast-path event starts with a byte holding the event code in the top three
                // bits and flags in the low five. Synchronize is code 3, hence 0x60, and toggle
                // flags above 0x1F are dropped.
                w.out_uint8(static_cast<uint8_t>(0x60 | (ev.flags & 0x1F)));
                break;
            case RdpInputEvent::Scancode:
                // The event code is 0, and param2 supplies the release bit: flags 0x02 with param2
                // 1 gives 0x03.
                w.out_uint8(static_cast<uint8_t>((ev.flags | ev.param2) & 0x1F));
                w.out_uint8(static_cast<uint8_t>(ev.param1));
                break;
            case RdpInputEvent::Unicode:
                w.out_uint8(static_cast<uint8_t>(0x80 | (ev.param2 & 0x01)));
                w.out_uint16_le(ev.param1);
                break;
            case RdpInputEvent::Mouse:
            case RdpInputEvent::MouseX:
                // Both mouse kinds share a body of three 16-bit values; only the code differs, 1
                // for Mouse and 2 for MouseX.
                w.out_uint8(ev.messageType == RdpInputEvent::Mouse ? 0x20 : 0x40);
                w.out_uint16_le(ev.flags);
                w.out_uint16_le(ev.param1);
                w.out_uint16_le(ev.param2);
                break;
            default:
                break;
        }
    }
    return w.ok();
}

bool ClientInputEvent::writeSlowPath(SerializationInfo& info) const {
    // The count field is 16 bits wide here, so far larger batches fit than on the fast path.
    if (m_count > 0xFFFF) return false;
    if (!BeginShareData(info, m_pduSource, kPduType2Input, SerializationInfo::kSecEncrypt)) return false;
    RdpBuffer& w = info.cursor;
    w.out_uint16_le(static_cast<uint16_t>(m_count));
    w.out_uint16_le(0);  // pad2Octets
    for (unsigned i = 0; i < m_count; ++i) {
        const RdpInputEvent& ev = m_events[i];
        // Every event type handled below takes 12 bytes: time (4), type (2) and a 6-byte body. The
        // pad fields keep shorter bodies at that size.
        w.out_uint32_le(0);  // eventTime
        w.out_uint16_le(ev.messageType);
        switch (ev.messageType) {
            case RdpInputEvent::Synchronize:
                w.out_uint16_le(0);  // pad2Octets
                w.out_uint32_le(ev.flags);
                break;
            case RdpInputEvent::Scancode:
                // A release sets both top bits. The shift moves 0x02 to 0x0100 and 0x04 to 0x0200,
                // so releasing an extended key gives 0xC100.
                w.out_uint16_le(static_cast<uint16_t>((ev.param2 ? 0xC000 : 0) | (ev.flags << 7)));
                w.out_uint16_le(ev.param1);
                w.out_uint16_le(0);  // pad2Octets
                break;
            case RdpInputEvent::Unicode:
                w.out_uint16_le(static_cast<uint16_t>(ev.param2 ? 0xC000 : 0));
                w.out_uint16_le(ev.param1);
                w.out_uint16_le(0);  // pad2Octets
                break;
            case RdpInputEvent::Mouse:
            case RdpInputEvent::MouseX:
                w.out_uint16_le(ev.flags);
                w.out_uint16_le(ev.param1);
                w.out_uint16_le(ev.param2);
                break;
            default:
                break;
        }
    }
    return w.ok();
}

}  // namespace RdpPacket
}  // namespace RDP
