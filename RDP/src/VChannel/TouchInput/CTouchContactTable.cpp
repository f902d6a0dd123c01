/*
 * Keeps one record per contact id and turns platform events and timer ticks into frames for a
 * sink. An event passes through in steps: new positions of lifting contacts, then new states, then
 * a reset to the steady flags that ticks repeat. A contact is in a frame exactly while its flags
 * are nonzero, so each step must leave them right for the next. One frame buffer is reused
 * throughout.
 */
#include "VChannel/TouchInput/CTouchContactTable.h"

#include "PAL/RdpTime.h"
#include "PAL/RdpTrace.h"

namespace RDP {

namespace {

using Contact = RdpInputTouchContact;

// Flags of a contact whose state changed, by new state and old.
uint32_t ChangeFlags(uint32_t now, uint32_t before) {
    // Down and Up mark a transition and belong in a single frame. Touching to hovering gives Up |
    // InRange = 0x0C, while out of range to hovering gives Update | InRange = 0x0A.
    switch (now) {
        case RdpTouchContact::Hovering:
            return before == RdpTouchContact::Touching ? (Contact::Up | Contact::InRange)
                                                       : (Contact::Update | Contact::InRange);
        case RdpTouchContact::Touching:
            return Contact::Down | Contact::InRange | Contact::InContact;
        case RdpTouchContact::OutOfRange:
            return before == RdpTouchContact::Touching ? Contact::Up : Contact::Update;
        default:
            return 0;
    }
}

// Flags a contact repeats while it stays in its state.
uint32_t SteadyFlags(uint32_t state) {
    // Zero for an out-of-range contact drops it from later frames and ends its share in the
    // refresh.
    switch (state) {
        case RdpTouchContact::Hovering:
            return Contact::Update | Contact::InRange;
        case RdpTouchContact::Touching:
            return Contact::Update | Contact::InRange | Contact::InContact;
        default:
            return 0;
    }
}

}  // namespace

CTouchContactTable::CTouchContactTable(unsigned char maxContacts, TouchClock clock)
    : m_maxContacts(maxContacts),
      m_clock(clock ? std::move(clock) : TouchClock(&GetTimeInMicroseconds)),
      m_contacts(maxContacts),
      m_lastSent(maxContacts),
      m_frameContacts(maxContacts) {
    // The frame holds a raw pointer into this vector, so the vector must not be resized.
    m_frame.contacts = m_frameContacts.data();
}

void CTouchContactTable::OnTouchEvent(const RdpTouchEvent& e, ITouchFrameSink* sink) {
    const unsigned count = e.contacts ? e.contactCount : 0;
    // A touching contact that lifts or hovers somewhere new is first reported touching there.
    bool moved = false;
    for (unsigned i = 0; i < count; ++i) {
        const RdpTouchContact& in = e.contacts[i];
        if (in.contactId >= m_maxContacts) continue;
        Contact& stored = m_contacts[in.contactId];
        if (stored.state != RdpTouchContact::Touching || in.state == RdpTouchContact::Touching) continue;
        const Position& last = m_lastSent[in.contactId];
        // Example: last sent touching at (10, 10), lifted at (14, 10). The stored flags are still
        // the steady 0x1A, so the first frame moves the touch to (14, 10) and the next one carries
        // Up there.
        if (in.x != last.x || in.y != last.y) {
            stored.x = in.x;
            stored.y = in.y;
            moved = true;
        }
    }
    if (moved) {
        RdpTrace::print(9, "sending refresh to update positions\n");
        AddTouchFrame(sink);
    }

    bool changed = false;
    for (unsigned i = 0; i < count; ++i) {
        const RdpTouchContact& in = e.contacts[i];
        if (in.contactId >= m_maxContacts) continue;
        Contact& stored = m_contacts[in.contactId];
        if (in.state != stored.state) {
            stored.contactFlags = ChangeFlags(in.state, stored.state);
            changed = true;
        }
        // Copies only the platform's part, so the flags just set survive. A move without a state
        // change sends nothing here; the next tick reports it.
        static_cast<RdpTouchContact&>(stored) = in;
        stored.fieldsPresent = 0;
        if (in.left || in.top || in.right || in.bottom) stored.fieldsPresent |= Contact::FieldRect;
        if (in.orientation) stored.fieldsPresent |= Contact::FieldOrientation;
        if (in.pressure) stored.fieldsPresent |= Contact::FieldPressure;
    }
    if (changed) {
        RdpTrace::print(9, "sending refresh to update states\n");
        AddTouchFrame(sink);
    }

    // Runs after the frame is out: if Down or Up stayed in the flags, ticks would repeat the
    // transition.
    for (unsigned i = 0; i < count; ++i) {
        const RdpTouchContact& in = e.contacts[i];
        if (in.contactId < m_maxContacts) m_contacts[in.contactId].contactFlags = SteadyFlags(in.state);
    }
    // From every contact, not only this event's: lifting one finger keeps another one's ticks.
    m_refresh = false;
    for (const Contact& c : m_contacts) {
        if (SteadyFlags(c.state)) m_refresh = true;
    }
}

void CTouchContactTable::OnTick(ITouchFrameSink* sink) {
    if (m_refresh) {
        RdpTrace::print(10, "sending time-based refresh\n");
        AddTouchFrame(sink);
    }
    Flush(sink);
}

int CTouchContactTable::AddTouchFrame(ITouchFrameSink* sink) {
    m_frame.contactCount = 0;
    for (unsigned id = 0; id < m_maxContacts; ++id) {
        if (!m_contacts[id].contactFlags) continue;
        m_frameContacts[m_frame.contactCount++] = m_contacts[id];
        m_lastSent[id].x = m_contacts[id].x;
        m_lastSent[id].y = m_contacts[id].y;
    }
    if (m_frame.contactCount == 0 || m_pending) return 0;
    m_frame.time = static_cast<uint64_t>(m_clock());
    m_pending = 1;
    return Flush(sink);
}

int CTouchContactTable::Flush(ITouchFrameSink* sink) {
    int result = 0;
    if (sink && m_pending) result = sink->SendTouchFrames(&m_frame, static_cast<unsigned short>(m_pending));
    // Cleared even when the send failed or sink is null, so a frame is not retried.
    m_pending = 0;
    return result;
}

}  // namespace RDP
