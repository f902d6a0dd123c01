// The multitouch input channel: variable-length integers against the published examples, the ready
// exchange, suspend and resume, touch event PDUs (frame offsets, optional fields, frames too large
// for one buffer) and the close.
#include <gtest/gtest.h>

#include <functional>

#include "VChannel/TouchInput/CRdpVirtualInputDVChannel.h"
#include "VChannel/TouchInput/CTouchInputManager.h"
#include "tests/VChannel/DvcTestSupport.h"
#include "tests/VChannel/TouchInput/TouchTestSupport.h"

using dvctest::Bytes;
using dvctest::CreateRequest;
using dvctest::DataPdu;
using dvctest::LayerFixture;
using RDP::RdpInputTouchContact;
using RDP::RdpInputTouchFrame;
using RDP::VChannel::CDynamicVChannel;
using RDP::VChannel::CRdpVirtualInputDVChannel;
using touchtest::InputFixture;
using touchtest::kScReady;
using touchtest::ReadVle;
using touchtest::Vle;

namespace {

// Our answer to the ready PDU, with the DYNVC header in front: 0x30 and channel id 3. The length
// 0x10 counts the 16 bytes after those two, and the last two bytes are the contact maximum, 10,
// low byte first.
const Bytes kCsReady10 = {0x30, 0x03, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0A, 0x00};
// Suspend and resume carry nothing but their own six-byte header, so the length field is 6.
// DataPdu puts the channel header in front when a test sends them.
const Bytes kSuspend = {0x04, 0x00, 0x06, 0x00, 0x00, 0x00};
const Bytes kResume = {0x05, 0x00, 0x06, 0x00, 0x00, 0x00};

// Every value is widened to int64_t so that one ReadVle can fill signed and unsigned forms alike.
// Optional fields stay zero when their bit in fields is clear.
struct DecodedContact {
    int64_t id, fields, x, y, flags, left = 0, top = 0, right = 0, bottom = 0, orientation = 0, pressure = 0;
};
struct DecodedFrame {
    int64_t offset;
    std::vector<DecodedContact> contacts;
};
// The decoder records both the length the PDU claims and the bytes it really read, so a test can
// hold each against the size of the message.
struct DecodedTouch {
    uint32_t pduLength = 0;
    int64_t encodeTime = 0;
    std::vector<DecodedFrame> frames;
    size_t end = 0;  // bytes read
};

// A touch event PDU (without the DYNVC header), field by field.
bool DecodeTouch(const Bytes& b, DecodedTouch& out) {
    // The fixed header is six bytes: a two-byte event id, 3 for touch, and a four-byte length,
    // both low byte first. The size check comes first so that none of the indexing below can run
    // past the end.
    if (b.size() < 6 || b[0] != 3 || b[1] != 0) return false;
    // The top byte is cast before the shift because a byte promotes to int, and 0x80 or more
    // shifted by 24 would not fit a signed int.
    out.pduLength = b[2] | b[3] << 8 | b[4] << 16 | static_cast<uint32_t>(b[5]) << 24;
    size_t pos = 6;
    int64_t frameCount;
    // The || chain fixes the order of the reads, which matters because each read moves pos on to
    // the next field.
    if (!ReadVle(b, pos, Vle::U32, out.encodeTime) || !ReadVle(b, pos, Vle::U16, frameCount)) return false;
    for (int64_t f = 0; f < frameCount; ++f) {
        DecodedFrame frame;
        int64_t contacts;
        // The contact count stands before the frame offset on the wire. In 02 40 3E 80 the 2 is
        // the count and the other three bytes are the offset 16,000.
        if (!ReadVle(b, pos, Vle::U16, contacts) || !ReadVle(b, pos, Vle::U64, frame.offset)) return false;
        for (int64_t c = 0; c < contacts; ++c) {
            DecodedContact d{};
            // The contact id is a plain byte and not a variable-length integer, so it needs its
            // own bounds check before the read.
            if (pos >= b.size()) return false;
            d.id = b[pos++];
            if (!ReadVle(b, pos, Vle::U16, d.fields) || !ReadVle(b, pos, Vle::S32, d.x) ||
                !ReadVle(b, pos, Vle::S32, d.y) || !ReadVle(b, pos, Vle::U32, d.flags))
                return false;
            // The optional parts follow in bit order: 1 for the four rectangle edges, 2 for
            // orientation, 4 for pressure. A part whose bit is clear takes no bytes, so reading it
            // anyway would shift everything after it.
            if ((d.fields & 1) && !(ReadVle(b, pos, Vle::S16, d.left) && ReadVle(b, pos, Vle::S16, d.top) &&
                                    ReadVle(b, pos, Vle::S16, d.right) && ReadVle(b, pos, Vle::S16, d.bottom)))
                return false;
            if ((d.fields & 2) && !ReadVle(b, pos, Vle::U32, d.orientation)) return false;
            if ((d.fields & 4) && !ReadVle(b, pos, Vle::U32, d.pressure)) return false;
            frame.contacts.push_back(d);
        }
        out.frames.push_back(frame);
    }
    // Bytes left over after the last frame are not an error here; the caller finds them by
    // comparing end with the size of the message.
    out.end = pos;
    return true;
}

RdpInputTouchContact Contact(uint8_t id, int32_t x, int32_t y, uint32_t flags) {
    RdpInputTouchContact c;
    c.contactId = id;
    c.x = x;
    c.y = y;
    c.contactFlags = flags;
    return c;
}

}  // namespace

TEST(VirtualInputChannel, VariableLengthIntegers) {
    using Writer = std::function<bool(RdpBuffer*)>;
    // The high bits of the first byte give the form and the rest start the value, high byte first.
    // U16 uses one length bit, S16 adds a sign bit (0x40). U32 uses two bits to count the extra
    // bytes, S32 adds a sign bit (0x20), and U64 uses three. So -0x1A1B1C as S32 is 0x80 + 0x20 +
    // 0x1A = 0xBA, then 1B 1C. 16,000 is 0x3E80, but 0x3E does not fit the five value bits of a
    // U64, so it takes a third byte: 40 3E 80.
    const struct {
        const char* what;
        Writer write;
        Bytes bytes;
    } cases[] = {
        // the published examples
        {"U16 0x1A1B", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint16_vle(o, 0x1A1B); }, {0x9A, 0x1B}},
        {"S16 -0x1A1B", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int16_vle(o, -0x1A1B); }, {0xDA, 0x1B}},
        {"S16 -2", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int16_vle(o, -2); }, {0x42}},
        {"U32 0x1A1B1C", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint32_vle(o, 0x1A1B1C); },
         {0x9A, 0x1B, 0x1C}},
        {"S32 -0x1A1B1C", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int32_vle(o, -0x1A1B1C); },
         {0xBA, 0x1B, 0x1C}},
        {"S32 -2", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int32_vle(o, -2); }, {0x22}},
        {"U64 0x1A1B1C1D1E1F2A",
         [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint64_vle(o, 0x001A1B1C1D1E1F2AULL); },
         {0xDA, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x2A}},
        // the edges of each form
        {"U16 127", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint16_vle(o, 127); }, {0x7F}},
        {"U16 128", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint16_vle(o, 128); }, {0x80, 0x80}},
        {"S16 -1", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int16_vle(o, -1); }, {0x41}},
        {"S16 64", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int16_vle(o, 64); }, {0x80, 0x40}},
        {"U32 63", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint32_vle(o, 63); }, {0x3F}},
        {"U32 64", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint32_vle(o, 64); }, {0x40, 0x40}},
        {"U32 1024", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint32_vle(o, 1024); }, {0x44, 0x00}},
        {"U32 0x3FFFFFFF", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint32_vle(o, 0x3FFFFFFF); },
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"S32 100", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int32_vle(o, 100); }, {0x40, 0x64}},
        {"S32 -5", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int32_vle(o, -5); }, {0x25}},
        {"S32 -0x1FFFFFFF", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_int32_vle(o, -0x1FFFFFFF); },
         {0xFF, 0xFF, 0xFF, 0xFF}},
        {"U64 0", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint64_vle(o, 0); }, {0x00}},
        {"U64 16000", [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint64_vle(o, 16000); },
         {0x40, 0x3E, 0x80}},
        {"U64 0x1FFFFFFFFFFFFFFF",
         [](RdpBuffer* o) { return CRdpVirtualInputDVChannel::out_uint64_vle(o, 0x1FFFFFFFFFFFFFFFULL); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        // Eight bytes hold the longest form, a U64 with seven extra bytes.
        unsigned char room[8] = {};
        RdpBuffer out(room, sizeof room);
        ASSERT_TRUE(c.write(&out)) << c.what;
        EXPECT_EQ(Bytes(room, out.out_ptr()), c.bytes) << c.what;
        // A cursor one byte short takes nothing.
        unsigned char small[8] = {};
        // For the one-byte forms this leaves a buffer of size zero.
        RdpBuffer tight(small, c.bytes.size() - 1);
        EXPECT_FALSE(c.write(&tight)) << c.what;
        // The cursor must not have moved: a writer that stored its first byte and then failed
        // would leave half an integer in the PDU.
        EXPECT_EQ(tight.p, small) << c.what;
    }
}

// The fixture is built with false, so the server's ready PDU has not arrived yet and the test can
// look at the channel before and after it.
TEST(VirtualInputChannel, ReadyExchange) {
    InputFixture f(false);
    ASSERT_NE(f.channel, nullptr);
    // A channel starts out suspended, which is what holds touch frames back until the ready
    // exchange is done.
    EXPECT_TRUE(f.channel->isSuspended());
    EXPECT_EQ(f.channel->SendTouchFrames(nullptr, 0), 0);
    RdpInputTouchContact early = Contact(0, 1, 1, 0x19);
    RdpInputTouchFrame frame{1, 1, &early};
    EXPECT_EQ(f.channel->SendTouchFrames(&frame, 1), 0) << "nothing before the ready PDU";
    EXPECT_TRUE(f.layer->sent().empty());

    ASSERT_EQ(f.layer->Receive(DataPdu(3, kScReady)), 1);
    EXPECT_FALSE(f.channel->isSuspended());
    EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({kCsReady10}));
    RDP::CTouchInputManager* manager = f.channel->getTouchManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->getMaxContacts(), 10);

    // A second ready is answered again and keeps the manager.
    f.platform.maxContacts = 5;
    // The platform now reports 5 contacts, yet the second answer still says 10, because the
    // manager made by the first ready PDU stays with its maximum.
    ASSERT_EQ(f.layer->Receive(DataPdu(3, kScReady)), 1);
    EXPECT_EQ(f.channel->getTouchManager(), manager);
    EXPECT_EQ(f.layer->sent(), std::vector<Bytes>({kCsReady10, kCsReady10}));

    // Malformed: no protocolVersion, no header at all. Unknown events are ignored.
    EXPECT_EQ(f.layer->Receive(DataPdu(3, {0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00})), 0);
    // Three bytes cannot hold the six-byte header, so the channel reports failure with 0, while
    // the unknown event id below has a whole header and returns 1.
    EXPECT_EQ(f.layer->Receive(DataPdu(3, {0x04, 0x00, 0x06})), 0);
    EXPECT_EQ(f.layer->Receive(DataPdu(3, {0x63, 0x00, 0x06, 0x00, 0x00, 0x00})), 1);
}

TEST(VirtualInputChannel, SuspendAndResume) {
    InputFixture f;
    // The counts are running totals since the start of the test, so a repeated PDU shows as a row
    // with the same numbers as the one before.
    const struct {
        Bytes pdu;
        int suspends, resumes;
        bool suspended;
    } steps[] = {
        {kResume, 0, 0, false},  // not suspended: nothing to tell
        {kSuspend, 1, 0, true},
        {kSuspend, 1, 0, true},  // twice in a row: told once
        {kResume, 1, 1, false},
        {kResume, 1, 1, false},
    };
    RdpInputTouchContact c = Contact(0, 1, 1, 0x1A);
    RdpInputTouchFrame frame{static_cast<uint64_t>(f.clock.get()), 1, &c};
    for (const auto& s : steps) {
        ASSERT_EQ(f.layer->Receive(DataPdu(3, s.pdu)), 1);
        EXPECT_EQ(f.platform.suspends.load(), s.suspends);
        EXPECT_EQ(f.platform.resumes.load(), s.resumes);
        EXPECT_EQ(f.channel->isSuspended(), s.suspended);
        // Dropping what was sent earlier lets the size check below count just this step's frame.
        f.layer->clear();
        // A suspended channel returns 0 and sends nothing; after a resume the same frame goes out
        // again without a new ready exchange.
        EXPECT_EQ(f.channel->SendTouchFrames(&frame, 1), s.suspended ? 0 : 1);
        EXPECT_EQ(f.layer->sent().size(), s.suspended ? 0u : 1u);
    }
}

TEST(VirtualInputChannel, TouchEventEncoding) {
    InputFixture f;
    RdpInputTouchContact first = Contact(0, 100, 200, 0x19);
    // The values sit on both sides of the length limits: -5 fits one S32 byte, 64 needs two, and
    // 1024 is past what one byte can hold.
    RdpInputTouchContact second[2] = {Contact(1, -5, 1024, 0x1A), Contact(2, 64, 0, 0x1A)};
    second[0].fieldsPresent = RdpInputTouchContact::FieldOrientation;
    second[0].orientation = 90;
    second[1].fieldsPresent = RdpInputTouchContact::FieldRect | RdpInputTouchContact::FieldPressure;
    second[1].left = -1;
    // As an S16 a single byte holds magnitudes up to 63, so 64 becomes 80 40 while the other three
    // edges take one byte each.
    second[1].top = 64;
    second[1].right = 3;
    second[1].bottom = 4;
    second[1].pressure = 5;
    const uint64_t t0 = f.clock.get();

    // No frame came before this one, so its offset is 0, and the clock still stands at t0, so the
    // encode time is 0 too.
    RdpInputTouchFrame frame{t0, 1, &first};
    ASSERT_EQ(f.channel->SendTouchFrames(&frame, 1), 1);
    // 2,500 us later the frame is sent 16,000 us after the one before.
    f.clock.set(static_cast<int64_t>(t0 + 16000 + 2500));
    // The offset is the distance between frame times, 16,000 us, and not between sends. The encode
    // time is the clock less the frame time, 2,500 us, rounded up to 3 ms.
    RdpInputTouchFrame later{t0 + 16000, 2, second};
    ASSERT_EQ(f.channel->SendTouchFrames(&later, 1), 1);

    const std::vector<Bytes> sent = f.layer->sent();
    ASSERT_EQ(sent.size(), 2u);
    // The PDU has 19 bytes, and pduLength leaves out the two of the channel header: 17. As S32,
    // 100 and 200 exceed the 31 that fits one byte, hence 40 64 and 40 C8.
    EXPECT_EQ(sent[0], Bytes({0x30, 0x03, 0x03, 0x00, 0x11, 0x00, 0x00, 0x00,  // header, pduLength 17
                              0x00, 0x01,                                       // encodeTime 0, one frame
                              0x01, 0x00,                                       // one contact, frameOffset 0
                              0x00, 0x00, 0x40, 0x64, 0x40, 0xC8, 0x19}))       // id 0, no fields, x, y, flags
        << touchtest::HexOf(sent[0]);
    EXPECT_EQ(sent[1], Bytes({0x30, 0x03, 0x03, 0x00, 0x20, 0x00, 0x00, 0x00,  // pduLength 32
                              0x03, 0x01,                                       // encodeTime 3 ms (2.5 up), one frame
                              0x02, 0x40, 0x3E, 0x80,                           // two contacts, offset 16,000
                              0x01, 0x02, 0x25, 0x44, 0x00, 0x1A, 0x40, 0x5A,   // orientation 90
                              0x02, 0x05, 0x40, 0x40, 0x00, 0x1A,               // rect and pressure
                              0x41, 0x80, 0x40, 0x03, 0x04, 0x05}))
        << touchtest::HexOf(sent[1]);
}

// 255 contacts with every field do not fit one buffer: they go out in fragments, whole.
TEST(VirtualInputChannel, LargeFramesLeaveInFragments) {
    InputFixture f;
    std::vector<RdpInputTouchContact> contacts;
    for (unsigned i = 0; i < 255; ++i) {
        // The coordinates are the largest magnitudes an S32 can carry, so each takes the full four
        // bytes. A contact then comes to 25 bytes, and 255 of them to 6,375.
        RdpInputTouchContact c = Contact(static_cast<uint8_t>(i), -0x1FFFFFFF, 0x1FFFFFFF, 0x1A);
        c.fieldsPresent = 0x0007;
        c.left = -0x3FFF;
        c.top = 0x3FFF;
        c.right = -0x3FFF;
        c.bottom = 0x3FFF;
        c.orientation = 359;
        c.pressure = 0x3FFFFFFF;
        contacts.push_back(c);
    }
    RdpInputTouchFrame frame{static_cast<uint64_t>(f.clock.get()), 255, contacts.data()};
    ASSERT_EQ(f.channel->SendTouchFrames(&frame, 1), 1);
    const std::vector<Bytes> sent = f.layer->sent();
    // An assertion and not an expectation, since the next line reads the first PDU.
    ASSERT_GT(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x24) << "DATA_FIRST, two-byte Length, one-byte id";

    // A second layer plays the receiver: its test channel has the same id, 3, as the fragments
    // carry, and it must join them into exactly one message.
    LayerFixture back;
    ASSERT_EQ(back.layer->Receive(CreateRequest(3, "testdvc")), 1);
    for (const Bytes& pdu : sent) ASSERT_EQ(back.layer->Receive(pdu), 1);
    ASSERT_EQ(back.layer->testChannel(3)->messages.size(), 1u);
    const Bytes& message = back.layer->testChannel(3)->messages[0];
    DecodedTouch touch;
    ASSERT_TRUE(DecodeTouch(message, touch));
    // The length covers the whole touch PDU before it was cut up, without the channel headers of
    // the fragments.
    EXPECT_EQ(touch.pduLength, message.size());
    EXPECT_EQ(touch.end, message.size());
    ASSERT_EQ(touch.frames.size(), 1u);
    ASSERT_EQ(touch.frames[0].contacts.size(), 255u);
    // The last contact is checked because a byte lost or doubled at a fragment border would shift
    // everything behind it.
    const DecodedContact& last = touch.frames[0].contacts[254];
    EXPECT_EQ(last.id, 254);
    EXPECT_EQ(last.x, -0x1FFFFFFF);
    EXPECT_EQ(last.bottom, 0x3FFF);
    EXPECT_EQ(last.pressure, 0x3FFFFFFF);
}

// The server's close ends the touch manager; touch events then go nowhere.
TEST(VirtualInputChannel, CloseEndsTouchInput) {
    InputFixture f;
    ASSERT_NE(f.channel->getTouchManager(), nullptr);
    RDP::RdpTouchContact down;
    down.state = RDP::RdpTouchContact::Touching;
    down.x = 10;
    down.y = 20;
    RDP::RdpTouchEvent lift;
    RDP::RdpTouchContact up = down;
    // The lift keeps the position of the touch, so it needs one frame only. It also leaves nothing
    // touching, so the manager's tick adds no frames between the count below and the final check.
    up.state = RDP::RdpTouchContact::OutOfRange;
    RDP::RdpTouchEvent event{1, &down};
    f.connecter.SendEvent(event);
    lift.contactCount = 1;
    lift.contacts = &up;
    f.connecter.SendEvent(lift);
    // The tick may have repeated the contact between the two events, so the count is at least 2
    // and not exactly 2.
    const size_t before = f.layer->sent().size();
    EXPECT_GE(before, 2u) << "down and up went out at once";

    ASSERT_EQ(f.layer->Receive({0x40, 0x03}), 1);
    EXPECT_EQ(f.layer->getChannel(3), nullptr);
    // The platform side must have let go of the channel as well, or the event sent below would
    // reach an object that is gone.
    EXPECT_EQ(f.platform.m_channel.load(), nullptr);
    f.connecter.SendEvent(event);
    const std::vector<Bytes> sent = f.layer->sent();
    // One more PDU than before the close: the answer to it, and nothing for the late event.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back(), Bytes({0x40, 0x03})) << "only our close answer";
}
