/*
 * Carries touch input to the server over a dynamic channel and follows the server's ready, suspend
 * and resume messages. The server's ready comes first: it is answered with the platform's contact
 * limit, and only then is the touch manager created and published to the connecter. Frames then go
 * through SendTouchFrames, which packs them in variable-length integers and sends nothing while
 * touch is suspended. Outgoing messages are built under the send scope, which also covers the time
 * of the last frame. OnClosed withdraws the manager before destroying it.
 */
#include "VChannel/TouchInput/CRdpVirtualInputDVChannel.h"

#include "PAL/RdpTime.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/TouchInput/CTouchInputManager.h"
#include "VChannel/TouchInput/IVirtualInput.h"

namespace RDP {
namespace VChannel {

namespace {

const unsigned kHeaderLength = 6;  // eventId, pduLength
// Header 6, flags 4, protocol version 4 and contact limit 2.
const unsigned kReadyLength = 16;
const unsigned kDismissLength = 7;
// Bounds of the variable-length forms: touch event header, frame header and one contact with every
// optional field.
const unsigned kMaxEventHeader = kHeaderLength + 4 + 2;
// A contact count of up to 2 bytes and a frame offset of up to 8.
const unsigned kMaxFrameHeader = 2 + 8;
// Id 1, field mask 2, x, y and flags 4 each, four rectangle edges of 2, orientation 4, pressure 4:
// 31 bytes in all.
const unsigned kMaxContact = 1 + 2 + 4 + 4 + 4 + 4 * 2 + 4 + 4;
// A touch event PDU is never built larger than this (255 contacts take about 8 KB).
const uint64_t kMaxTouchEvent = 0x10000;

// value in n bytes, most significant first, with prefix in the first byte's top bits and the
// value's top bits below it masked to valueBits.
bool WriteVle(RdpBuffer* out, unsigned n, uint8_t prefix, unsigned valueBits, uint64_t value) {
    // Room for the whole value is checked first, so a value is never left half written.
    if (!out || !out->need(n)) return false;
    const unsigned shift = 8 * (n - 1);
    const uint8_t top = static_cast<uint8_t>((value >> shift) & ((1u << valueBits) - 1));
    out->out_uint8(static_cast<uint8_t>(prefix | top));
    for (unsigned i = 1; i < n; ++i) out->out_uint8(static_cast<uint8_t>(value >> (8 * (n - 1 - i))));
    return true;
}

// Bytes a value needs when the first byte holds topBits of it.
unsigned VleLength(uint64_t magnitude, unsigned topBits, unsigned maxBytes) {
    // The first byte holds topBits of the value and each further byte adds 8. With topBits 7, 127
    // takes one byte and 128 takes two. The length stops at maxBytes, so callers must keep values
    // within the largest form.
    unsigned n = 1;
    while (n < maxBytes && magnitude >= (static_cast<uint64_t>(1) << (topBits + 8 * (n - 1)))) ++n;
    return n;
}

}  // namespace

// The top bit says whether a second byte follows, which leaves 15 bits, up to 0x7FFF. 300 is
// 0x012C and becomes 81 2C.
bool CRdpVirtualInputDVChannel::out_uint16_vle(RdpBuffer* out, unsigned short value) {
    const unsigned n = VleLength(value, 7, 2);
    return WriteVle(out, n, static_cast<uint8_t>((n - 1) << 7), 7, value);
}

// Bit 7 is the length and bit 6 the sign, followed by the magnitude, up to 0x3FFF. -100 becomes C0
// 64. Widening before the negation keeps -32768 from overflowing.
bool CRdpVirtualInputDVChannel::out_int16_vle(RdpBuffer* out, short value) {
    const uint32_t magnitude = value < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(value)) : value;
    const unsigned n = VleLength(magnitude, 6, 2);
    return WriteVle(out, n, static_cast<uint8_t>((n - 1) << 7 | (value < 0 ? 0x40 : 0)), 6, magnitude);
}

// Two length bits hold the number of extra bytes, leaving values up to 0x3FFFFFFF. 70000 is
// 0x011170 and becomes 81 11 70.
bool CRdpVirtualInputDVChannel::out_uint32_vle(RdpBuffer* out, unsigned value) {
    const unsigned n = VleLength(value, 6, 4);
    return WriteVle(out, n, static_cast<uint8_t>((n - 1) << 6), 6, value);
}

// Two length bits, then the sign in bit 5, then a magnitude of up to 0x1FFFFFFF. -500 becomes 61
// F4. The negation is done in 64 bits, so the smallest int is no special case.
bool CRdpVirtualInputDVChannel::out_int32_vle(RdpBuffer* out, int value) {
    const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : value;
    const unsigned n = VleLength(magnitude, 5, 4);
    return WriteVle(out, n, static_cast<uint8_t>((n - 1) << 6 | (value < 0 ? 0x20 : 0)), 5, magnitude);
}

// Three length bits allow one to eight bytes and leave 61 bits for the value. 16667 is 0x411B and
// becomes 40 41 1B.
bool CRdpVirtualInputDVChannel::out_uint64_vle(RdpBuffer* out, unsigned long long value) {
    const unsigned n = VleLength(value, 5, 8);
    return WriteVle(out, n, static_cast<uint8_t>((n - 1) << 5), 5, value);
}

// An upper bound that takes every field at its longest, so it can be computed without encoding.
// One frame with two contacts gives 12 + 10 + 62 = 84. Null frames count as the event header
// alone.
uint64_t CRdpVirtualInputDVChannel::MaxTouchEventLength(const RdpInputTouchFrame* frames, unsigned short count) {
    uint64_t length = kMaxEventHeader;
    for (unsigned i = 0; frames && i < count; ++i)
        length += kMaxFrameHeader + static_cast<uint64_t>(frames[i].contactCount) * kMaxContact;
    return length;
}

CRdpVirtualInputDVChannel::CRdpVirtualInputDVChannel(CRdpConnecter* connecter, unsigned channelId)
    : CDVChannel(connecter, channelId) {
    setOutBuffer(std::unique_ptr<CDVChannelBuffer>(new CDVChannelBuffer()));
    RdpTrace::print(6, "Created CRdpVirtualInputDVChannel id %u\n", channelId);
}

CRdpVirtualInputDVChannel::~CRdpVirtualInputDVChannel() {
    OnClosed();
    if (m_platform) {
        // A failed exchange writes the current pointer into its first argument, hence the local
        // copy. If another channel has attached itself since, its pointer stays.
        CRdpVirtualInputDVChannel* self = this;
        m_platform->m_channel.compare_exchange_strong(self, nullptr);
    }
}

// The platform is kept by address and must outlive this channel, whose destructor still touches
// it.
void CRdpVirtualInputDVChannel::setPlatformManager(IVirtualInput& platform) {
    m_platform = &platform;
    platform.m_channel = this;
}

// An injected clock must count microseconds on the same time base as the frames' time, since
// SendTouchFrames subtracts one from the other.
int64_t CRdpVirtualInputDVChannel::Now() const { return m_clock ? m_clock() : GetTimeInMicroseconds(); }

int CRdpVirtualInputDVChannel::OnData(RdpReader* message, unsigned length) {
    if (!message) return Fail("input channel: no message");
    // Reads stay within the smaller of the stated length and the bytes present. pduLength from the
    // header is only logged.
    RdpReader in(message->p, length < message->remaining() ? length : message->remaining());
    RdpTrace::print(9, "CRdpVirtualInputDVChannel::OnData with buf len %zu and size %u\n", in.remaining(), length);
    const uint16_t eventId = in.in_uint16_le();
    const uint32_t pduLength = in.in_uint32_le();
    if (!in.ok()) {
        RdpTrace::print(1, "CRdpVirtualInputDVChannel: message of %u bytes has no header\n", length);
        return Fail("input channel: RDPINPUT_HEADER: pduLength cut short");
    }
    RdpTrace::print(9, "CRdpVirtualInputDVChannel::OnData for cmd %u and length %u\n", eventId, pduLength);
    switch (eventId) {
        case EventId::SuspendTouch:
            RdpTrace::print(6, "CRdpVirtualInputDVChannel SUSPEND TOUCH\n");
            // exchange returns the former state, so a repeated suspend does not notify the
            // platform again; resume works the same way.
            if (!m_suspended.exchange(true) && m_platform) m_platform->OnSuspendTouch();
            return 1;
        case EventId::ResumeTouch:
            RdpTrace::print(6, "CRdpVirtualInputDVChannel RESUME TOUCH\n");
            if (m_suspended.exchange(false) && m_platform) m_platform->OnResumeTouch();
            return 1;
        case EventId::ScReady:
            RdpTrace::print(6, "CRdpVirtualInputDVChannel SC READY\n");
            return ProcessSCReadyPDU(in);
        default:
            return 1;
    }
}

int CRdpVirtualInputDVChannel::ProcessSCReadyPDU(RdpReader& cursor) {
    if (!cursor.in_skip(4) || !m_platform) {  // protocolVersion: neither checked nor kept
        RdpTrace::print(1, "CRdpVirtualInputDVChannel: SC_READY without protocolVersion or platform\n");
        return Fail(m_platform ? "input channel: RDPINPUT_SC_READY_PDU: protocolVersion cut short"
                               : "input channel: RDPINPUT_SC_READY_PDU: no platform input to take it");
    }
    // The platform gets the cursor just after protocolVersion and returns how many contacts it
    // supports, which SendReady reports to the server.
    const unsigned char max = m_platform->OnSCReady(cursor);
    // A repeated ready keeps the manager, and the contact count it was made for.
    if (!m_touchManager) m_maxContacts = max;
    // A ready also ends a suspension, so frames are accepted again after it.
    m_suspended = false;
    // The answer goes out before the manager exists, so no touch frame can precede it.
    const int sent = SendReady();
    if (!sent) return Fail("input channel: RDPINPUT_CS_READY_PDU: not sent");
    // A repeated ready is answered again but goes no further.
    if (m_touchManager) return sent;
    // The manager gets its channel before the connecter learns of it, so whoever obtains it there
    // finds it ready to send.
    m_touchManager.reset(new CTouchInputManager(pRdp(), m_maxContacts, m_clock));
    m_touchManager->setChannel(this);
    if (pRdp()) pRdp()->setTouchInputManager(m_touchManager.get());
    return sent;
}

int CRdpVirtualInputDVChannel::SendReady() {
    SendScope lock(*this);
    CDVChannelBuffer* buffer = getOutBuffer();
    if (!buffer) return 0;
    RdpBuffer out = buffer->getPayload();
    out.out_uint16_le(EventId::CsReady);
    out.out_uint32_le(kReadyLength);
    out.out_uint32_le(kReadyShowTouchVisuals);
    out.out_uint32_le(kProtocolV10);
    out.out_uint16_le(m_maxContacts);
    return out.ok() ? Send(*buffer, kReadyLength) : 0;
}

// Encodes all the frames as one touch event, returning 0 if it is suspended, too large or does not
// fit. A count of 0 with a valid pointer still sends an event without frames.
int CRdpVirtualInputDVChannel::SendTouchFrames(const RdpInputTouchFrame* frames, unsigned short count) {
    if (m_suspended.load() || !frames) return 0;
    const uint64_t bound = MaxTouchEventLength(frames, count);
    if (bound > kMaxTouchEvent) {
        RdpTrace::print(1, "CRdpVirtualInputDVChannel: touch frames of up to %llu bytes refused\n",
                        static_cast<unsigned long long>(bound));
        return 0;
    }
    SendScope lock(*this);
    // Frames that may not fit the channel's buffer are built in one of their own; the layer sends
    // them in fragments.
    std::unique_ptr<CDVChannelBuffer> large;
    CDVChannelBuffer* buffer = getOutBuffer();
    if (bound > CDVChannelBuffer::kPayloadRoom) {
        large.reset(new CDVChannelBuffer(static_cast<unsigned>(bound)));
        buffer = large.get();
    }
    if (!buffer || !buffer->getPayloadStart()) return 0;
    RdpBuffer out = buffer->getPayload();
    unsigned char* const start = out.out_ptr();
    out.out_uint16_le(EventId::Touch);
    unsigned char* const lengthField = out.out_ptr();
    // The length is unknown until the variable-length fields are written, so its four bytes are
    // skipped here and filled in at the end.
    out.out_skip(4);
    const int64_t elapsed = count ? Now() - static_cast<int64_t>(frames[0].time) : 0;
    // The age of the first frame in milliseconds, rounded up: 2500 microseconds gives 3. A frame
    // stamped later than the clock counts as 0.
    out_uint32_vle(&out, elapsed > 0 ? static_cast<unsigned>((elapsed + 999) / 1000) : 0);
    out_uint16_vle(&out, count);
    for (unsigned f = 0; f < count; ++f) {
        const RdpInputTouchFrame& frame = frames[f];
        // A frame without a contact array is sent with no contacts, whatever its count says.
        const uint16_t contacts = frame.contacts ? frame.contactCount : 0;
        out_uint16_vle(&out, contacts);
        // Microseconds since the previous frame, which may belong to an earlier event: times
        // 1000000 and 1016667 give 16667. The first frame gets 0, and so does one that is not
        // later than its predecessor, where the unsigned difference would wrap.
        const uint64_t offset = m_lastFrameTime && frame.time > m_lastFrameTime ? frame.time - m_lastFrameTime : 0;
        out_uint64_vle(&out, offset);
        m_lastFrameTime = frame.time;
        RdpTrace::print(10, "frame id %u/%u frameOffset: %llu\n", f, count, static_cast<unsigned long long>(offset));
        for (unsigned c = 0; c < contacts; ++c) {
            const RdpInputTouchContact& contact = frame.contacts[c];
            RdpTrace::print(10, "    contact %u/%u id %u contactFlags %u, x %d, y %d\n", c, contacts,
                            contact.contactId, contact.contactFlags, contact.x, contact.y);
            out.out_uint8(contact.contactId);
            out_uint16_vle(&out, contact.fieldsPresent);
            out_int32_vle(&out, contact.x);
            out_int32_vle(&out, contact.y);
            out_uint32_vle(&out, contact.contactFlags);
            // The optional fields follow in fixed order, each written only if its bit is in the
            // mask sent above; the receiver needs that mask to tell them apart.
            if (contact.fieldsPresent & RdpInputTouchContact::FieldRect) {
                out_int16_vle(&out, contact.left);
                out_int16_vle(&out, contact.top);
                out_int16_vle(&out, contact.right);
                out_int16_vle(&out, contact.bottom);
            }
            if (contact.fieldsPresent & RdpInputTouchContact::FieldOrientation)
                out_uint32_vle(&out, contact.orientation);
            if (contact.fieldsPresent & RdpInputTouchContact::FieldPressure) out_uint32_vle(&out, contact.pressure);
        }
    }
    // One check covers all the writes above: if any of them ran out of room, nothing is sent.
    if (!out.ok()) return 0;
    const unsigned length = static_cast<unsigned>(out.p - start);
    // A second small writer over the reserved bytes stores the full length, header included,
    // without moving out.
    RdpBuffer field(lengthField, 4);
    field.out_uint32_le(length);
    return Send(*buffer, length);
}

// Unlike touch frames, this is sent even while touch is suspended.
int CRdpVirtualInputDVChannel::SendDismissHoveringContact(unsigned char contactId) {
    SendScope lock(*this);
    CDVChannelBuffer* buffer = getOutBuffer();
    if (!buffer) return 0;
    RdpBuffer out = buffer->getPayload();
    out.out_uint16_le(EventId::DismissHoveringContact);
    out.out_uint32_le(kDismissLength);
    out.out_uint8(contactId);
    return out.ok() ? Send(*buffer, kDismissLength) : 0;
}

// Runs at most once per manager: the destructor calls it again, and the null test ends that second
// call. The manager is first withdrawn from the connecter, then told of the close, and destroyed
// last.
void CRdpVirtualInputDVChannel::OnClosed() {
    if (!m_touchManager) return;
    // No platform thread may still be inside the manager when it goes.
    if (pRdp()) pRdp()->releaseTouchInputManager(m_touchManager.get());
    m_touchManager->OnChannelClosed();
    m_touchManager.reset();
}

}  // namespace VChannel
}  // namespace RDP
