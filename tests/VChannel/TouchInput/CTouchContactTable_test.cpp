// The touch state table on a fake clock: which frames each event makes at once, what each tick
// repeats, and the contacts it leaves alone.
#include <gtest/gtest.h>

#include "VChannel/TouchInput/CTouchContactTable.h"
#include "tests/VChannel/TouchInput/TouchTestSupport.h"

using RDP::CTouchContactTable;
using RDP::RdpTouchContact;
using RDP::RdpTouchEvent;
using touchtest::RecordingSink;
using touchtest::SentFrame;

namespace {

const uint32_t kOut = RdpTouchContact::OutOfRange, kHover = RdpTouchContact::Hovering,
               kTouch = RdpTouchContact::Touching;

// Rectangle, orientation and pressure keep the defaults of the struct, so tests that need them set
// them afterwards.
RdpTouchContact At(uint8_t id, uint32_t state, int32_t x, int32_t y) {
    RdpTouchContact c;
    c.contactId = id;
    c.state = state;
    c.x = x;
    c.y = y;
    return c;
}

// A frame as (id, flags, x, y) per contact.
struct Seen {
    uint8_t id;
    uint32_t flags;
    int32_t x, y;
    // EXPECT_EQ compares whole frame lists, and the vectors compare their elements with this
    // operator.
    bool operator==(const Seen& o) const { return id == o.id && flags == o.flags && x == o.x && y == o.y; }
};
using FrameList = std::vector<std::vector<Seen>>;

FrameList Frames(const std::vector<SentFrame>& sent) {
    FrameList out;
    for (const SentFrame& f : sent) {
        // The frame is added before its contacts, so a frame without contacts would still show up
        // as an empty entry and not compare equal to no frame.
        out.emplace_back();
        for (const auto& c : f.contacts) out.back().push_back({c.contactId, c.contactFlags, c.x, c.y});
    }
    return out;
}

// Used for the failure message only. Flags print in decimal, so a first touch reads as [ id 0
// flags 25 (10,20) ], 25 being 0x19.
std::string Show(const FrameList& frames) {
    std::string s;
    for (const auto& f : frames) {
        s += "[";
        for (const Seen& c : f)
            s += " id " + std::to_string(c.id) + " flags " + std::to_string(c.flags) + " (" + std::to_string(c.x) + "," +
                 std::to_string(c.y) + ")";
        s += " ]";
    }
    return s;
}

struct Step {
    std::vector<RdpTouchContact> event;  // empty: a tick
    // Outer list: frames in the order sent; inner list: contacts of one frame. An empty outer list
    // means the step must send nothing.
    FrameList frames;                    // what this step sends
};

}  // namespace

// Flags as the cases use them: 0x19 a new touch, 0x1A a contact still touching, 0x04 a lift out of
// range, 0x0C a lift into hovering, 0x0A hovering, 0x02 the end of a hover. A lift at (30,40)
// after a report at (10,20) makes two frames, 0x1A and then 0x04, both at (30,40).
TEST(TouchContactTable, StateTable) {
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"down at once, then every tick while touching",
         {{{At(0, kTouch, 10, 20)}, {{{0, 0x19, 10, 20}}}},
          {{}, {{{0, 0x1A, 10, 20}}}},
          {{}, {{{0, 0x1A, 10, 20}}}}}},
        {"a move while touching waits for the tick",
         {{{At(0, kTouch, 10, 20)}, {{{0, 0x19, 10, 20}}}},
          {{At(0, kTouch, 15, 25)}, {}},
          {{}, {{{0, 0x1A, 15, 25}}}}}},
        {"up at a new position: touching there first, then up, then nothing",
         {{{At(0, kTouch, 10, 20)}, {{{0, 0x19, 10, 20}}}},
          {{At(0, kOut, 30, 40)}, {{{0, 0x1A, 30, 40}}, {{0, 0x04, 30, 40}}}},
          {{}, {}}}},
        {"up where it was last reported: one frame",
         {{{At(0, kTouch, 10, 20)}, {{{0, 0x19, 10, 20}}}}, {{At(0, kOut, 10, 20)}, {{{0, 0x04, 10, 20}}}}}},
        {"hover after touching, then hovering ticks",
         {{{At(0, kTouch, 10, 20)}, {{{0, 0x19, 10, 20}}}},
          {{At(0, kHover, 10, 20)}, {{{0, 0x0C, 10, 20}}}},
          {{}, {{{0, 0x0A, 10, 20}}}}}},
        {"hover from out of range, then cancelled out of range",
         {{{At(0, kHover, 5, 5)}, {{{0, 0x0A, 5, 5}}}},
          {{At(0, kOut, 5, 5)}, {{{0, 0x02, 5, 5}}}},
          {{}, {}}}},
        {"an unknown state clears the contact",
         {{{At(0, kTouch, 1, 1)}, {{{0, 0x19, 1, 1}}}}, {{At(0, 7, 1, 1)}, {}}, {{}, {}}}},
        {"the id equal to the maximum is ignored, the one below is not",
         {{{At(4, kTouch, 1, 1)}, {}}, {{}, {}}, {{At(3, kTouch, 2, 2)}, {{{3, 0x19, 2, 2}}}}}},
        {"lifting one finger keeps the ticks of the other",
         {{{At(0, kTouch, 1, 1), At(1, kTouch, 2, 2)}, {{{0, 0x19, 1, 1}, {1, 0x19, 2, 2}}}},
          {{At(1, kOut, 2, 2)}, {{{0, 0x1A, 1, 1}, {1, 0x04, 2, 2}}}},
          {{}, {{{0, 0x1A, 1, 1}}}}}},
        {"an event that changes nothing sends nothing",
         {{{At(2, kOut, 0, 0)}, {}}, {{}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        touchtest::FakeClock clock;
        // A maximum of 4 allows the ids 0 to 3. Each case gets a fresh table, so contacts left
        // touching by one case cannot tick in the next.
        CTouchContactTable table(4, clock.clock());
        RecordingSink sink;
        unsigned index = 0;
        for (const Step& step : c.steps) {
            // The sink collects across calls; without this the frames of earlier steps would be
            // counted again.
            sink.clear();
            if (step.event.empty()) {
                table.OnTick(&sink);
            } else {
                // The event only points at the contacts, which belong to the step and outlive the
                // call.
                RdpTouchEvent e{static_cast<uint16_t>(step.event.size()), step.event.data()};
                table.OnTouchEvent(e, &sink);
            }
            const FrameList got = Frames(sink.frames());
            EXPECT_EQ(got, step.frames) << "step " << index << ": " << Show(got);
            ++index;
        }
    }
}

TEST(TouchContactTable, FrameTimesAndFields) {
    touchtest::FakeClock clock;
    CTouchContactTable table(2, clock.clock());
    RecordingSink sink;
    RdpTouchContact c = At(1, kTouch, 3, 4);
    c.pressure = 5;
    RdpTouchEvent e{1, &c};
    table.OnTouchEvent(e, &sink);
    // The table stamps a frame with the clock at the moment it is made, so the tick's frame must
    // carry 1,020,000 and not the time of the touch.
    clock.set(clock.get() + 20000);
    table.OnTick(&sink);
    const std::vector<SentFrame> frames = sink.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].time, 1000000u);
    EXPECT_EQ(frames[1].time, 1020000u);
    EXPECT_EQ(frames[0].contacts[0].fieldsPresent, 0x0004) << "rectangle zero, orientation zero, pressure 5";

    // One nonzero edge is enough to set the rectangle bit, 1; orientation sets 2 and pressure 4.
    // The third row, with left -1 and orientation 90, gives 1 + 2 = 3.
    const struct {
        int16_t left, top, right, bottom;
        uint32_t orientation, pressure;
        uint16_t fields;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0x0000}, {0, 0, 0, 1, 0, 0, 0x0001}, {-1, 0, 0, 0, 90, 0, 0x0003},
        {0, 0, 0, 0, 90, 7, 0x0006}, {1, 2, 3, 4, 1, 1, 0x0007},
    };
    // All rows go to contact 0 of the same table, so bits must also be cleared again: after 0x0003
    // the next row has a zero rectangle and expects 0x0006.
    for (const auto& f : cases) {
        RdpTouchContact d = At(0, kTouch, 0, 0);
        d.left = f.left;
        d.top = f.top;
        d.right = f.right;
        d.bottom = f.bottom;
        d.orientation = f.orientation;
        d.pressure = f.pressure;
        RdpTouchEvent ev{1, &d};
        // With no sink the table still updates its state, which is read back directly below.
        table.OnTouchEvent(ev, nullptr);
        EXPECT_EQ(table.getContact(0).fieldsPresent, f.fields);
    }
}
