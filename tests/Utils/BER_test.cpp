/*
 * Compares the bytes BER writers produce, and the values BER readers return, with tables of
 * expected results and with two published MCS connection PDUs. Writer cases go through Written,
 * which runs one call on a fresh buffer and hands back the bytes up to the cursor; table-driven
 * reader cases go through Read, which picks the BER call from an enum. Success means the return
 * value together with the cursor's ok(). The two published-trace tests instead chain many calls on
 * one cursor in wire order, so a wrong size in one field upsets those after it.
 */
#include "Utils/BER.h"
#include "Utils/PER.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PublishedVectors.h"

using PublishedVectors::Hex;
using RDP::BER;
using RDP::BERValue;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs a writer into a buffer of exactly `room` bytes and returns what it wrote.
Bytes Written(const std::function<bool(RdpBuffer*)>& write, size_t room = 64, bool* ok = nullptr) {
    // The 0xEE fill differs from zero, so a byte the writer counted but never stored does not pass
    // for a written 00.
    Bytes bytes(room, 0xEE);
    RdpBuffer b(bytes.data(), bytes.size());
    bool result = write(&b);
    // Both signals must agree: a writer that returns true on a failed cursor counts as failed.
    if (ok) *ok = result && b.ok();
    // The cursor position decides the result's length, so a writer that refuses without moving
    // yields an empty vector.
    bytes.resize(static_cast<size_t>(b.p - bytes.data()));
    return bytes;
}

// One length and its expected encoding, as hex text for Hex().
struct LengthCase {
    unsigned len;
    const char* bytes;
};

// The values sit on both sides of each size change. Up to 0x7F the length is its own single byte;
// above that the first byte is 0x80 plus the number of length bytes, high byte first, so 0x1234
// becomes 82 12 34.
TEST(BERWriters, LengthUsesTheFewestBytes) {
    const LengthCase cases[] = {
        {0, "00"},           {0x7F, "7F"},         {0x80, "81 80"},          {0xFF, "81 FF"},
        {0x100, "82 01 00"}, {0x1234, "82 12 34"}, {0xFFFF, "82 FF FF"},     {0x10000, "83 01 00 00"},
        {0xFFFFFF, "83 FF FF FF"}, {0x01000000, "84 01 00 00 00"}, {0xFFFFFFFF, "84 FF FF FF FF"},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.len);
        unsigned size = 0;
        // OutLength returns the number of bytes it wrote, with 0 meaning failure. The count is
        // kept in size so that it, the real output and GetLengthSize can be checked against one
        // another.
        Bytes out = Written([&](RdpBuffer* b) { return (size = BER::OutLength(b, c.len)) != 0; });
        EXPECT_EQ(out, Hex(c.bytes));
        EXPECT_EQ(size, out.size());
        EXPECT_EQ(BER::GetLengthSize(c.len), out.size());
    }
}

// A number and its expected encoding; the application tag test uses it too, with the tag number as
// value.
struct IntegerCase {
    unsigned value;
    const char* bytes;
};

TEST(BERWriters, IntegerHasNoSignByteAboveTheFirstContentByte) {
    // Only values 0x80..0xFF get a leading zero (the content length is 2 from 0x80 on); 0x8000,
    // 0xFFFF and 0xFFFFFFFF keep their top bit set, as MCS peers expect.
    const IntegerCase cases[] = {
        {0, "02 01 00"},           {0x7F, "02 01 7F"},         {0x80, "02 02 00 80"},
        {0xFF, "02 02 00 FF"},     {0x100, "02 02 01 00"},     {0x8000, "02 02 80 00"},
        {0xFFFF, "02 02 FF FF"},   {0x10000, "02 03 01 00 00"}, {0xFFFFFF, "02 03 FF FF FF"},
        {0x1000000, "02 04 01 00 00 00"}, {0xFFFFFFFF, "02 04 FF FF FF FF"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out = Written([&](RdpBuffer* b) { return BER::OutInteger(b, c.value); });
        EXPECT_EQ(out, Hex(c.bytes));
        Bytes enumerated = Written([&](RdpBuffer* b) { return BER::OutEnumerated(b, c.value); });
        Bytes expected = Hex(c.bytes);
        // ENUMERATED has the same length and content as INTEGER and differs only in its tag, 0A in
        // place of 02, so one table serves both writers.
        expected[0] = 0x0A;
        EXPECT_EQ(enumerated, expected);

        // The readers take every one of these back as the unsigned value meant.
        RdpBuffer in(out.data(), out.size());
        BERValue v;
        ASSERT_TRUE(BER::InInteger(&in, v));
        EXPECT_EQ(v.value, c.value);
        // Nothing may be left over: a content length that is too small could still give the right
        // value for some inputs.
        EXPECT_TRUE(in.empty());
    }
}

// Up to 30 the tag is one byte holding the number shifted left by two: 25 * 4 = 100 = 0x64. From
// 31 on it is 7F followed by the number itself, so 101 gives 7F 65. The cases 30 and 31 pin the
// switch.
TEST(BERWriters, ApplicationTagHasTwoForms) {
    const IntegerCase cases[] = {
        {101, "7F 65"},  // MCS Connect-Initial
        {102, "7F 66"},  // MCS Connect-Response
        {31, "7F 1F"},   {127, "7F 7F"},
        {25, "64"},      // Send Data Request choice byte
        {30, "78"},      {0, "00"},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Written([&](RdpBuffer* b) { return BER::OutApplication(b, c.value); }), Hex(c.bytes));
    }
    // Above 127 neither form can hold the tag: refused, nothing written.
    bool ok = true;
    // Eight bytes are ample room, so the refusal can only come from the value. ok starts true to
    // show that Written really cleared it.
    EXPECT_TRUE(Written([](RdpBuffer* b) { return BER::OutApplication(b, 128); }, 8, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(BERWriters, SmallFields) {
    Bytes payload = Hex("AA BB CC");
    // Both octet string cases read from this one cursor, which works because OutOctetString copies
    // from its position without moving it.
    RdpBuffer src(payload.data(), payload.size());
    struct {
        const char* name;
        std::function<bool(RdpBuffer*)> write;
        const char* bytes;
    } cases[] = {
        {"tag", [](RdpBuffer* b) { return BER::OutTag(b, 0xA3); }, "A3"},
        {"sequence", [](RdpBuffer* b) { return BER::OutSequenceOf(b, 0x19); }, "30 19"},
        {"long sequence", [](RdpBuffer* b) { return BER::OutSequenceOf(b, 0x133); }, "30 82 01 33"},
        {"octet", [](RdpBuffer* b) { return BER::OutOctetString(b, 0x01); }, "04 01 01"},
        {"octets", [&](RdpBuffer* b) { return BER::OutOctetString(b, &src, 3); }, "04 03 AA BB CC"},
        {"no octets", [&](RdpBuffer* b) { return BER::OutOctetString(b, &src, 0); }, "04 00"},
        {"true", [](RdpBuffer* b) { return BER::OutBoolean(b, 5); }, "01 01 FF"},
        {"false", [](RdpBuffer* b) { return BER::OutBoolean(b, 0); }, "01 01 00"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(c.write), Hex(c.bytes));
    }
    EXPECT_EQ(src.p, payload.data());  // the source is not advanced
}

// Each size is the exact length of the encoding: first the writer must fill that room completely,
// then it must fail in every smaller one. The 300 octets need 304 bytes: one for the tag, three
// for the length (82 01 2C) and the content.
TEST(BERWriters, WriterThatDoesNotFitWritesNothing) {
    Bytes payload(300, 0x5A);
    // Reused for every attempt at the octets case. Were it advanced, later attempts could fail for
    // lack of source bytes instead of lack of room.
    RdpBuffer src(payload.data(), payload.size());
    struct {
        const char* name;
        std::function<bool(RdpBuffer*)> write;
        size_t size;
    } cases[] = {
        {"length", [](RdpBuffer* b) { return BER::OutLength(b, 0x10000) != 0; }, 4},
        {"tag", [](RdpBuffer* b) { return BER::OutTag(b, 0x30); }, 1},
        {"application", [](RdpBuffer* b) { return BER::OutApplication(b, 101); }, 2},
        {"choice", [](RdpBuffer* b) { return BER::OutApplication(b, 25); }, 1},
        {"sequence", [](RdpBuffer* b) { return BER::OutSequenceOf(b, 0x100); }, 4},
        {"octet", [](RdpBuffer* b) { return BER::OutOctetString(b, 7); }, 3},
        {"octets", [&](RdpBuffer* b) { return BER::OutOctetString(b, &src, 300); }, 304},
        {"boolean", [](RdpBuffer* b) { return BER::OutBoolean(b, 1); }, 3},
        {"integer", [](RdpBuffer* b) { return BER::OutInteger(b, 0x12345678); }, 6},
        {"enumerated", [](RdpBuffer* b) { return BER::OutEnumerated(b, 0x80); }, 4},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        EXPECT_EQ(Written(c.write, c.size, &ok).size(), c.size);
        EXPECT_TRUE(ok);
        for (size_t room = 0; room < c.size; ++room) {
            // The extra byte also keeps the storage non-empty when room is 0.
            Bytes bytes(room + 1, 0xEE);  // one guard byte past the cursor's end
            RdpBuffer b(bytes.data(), room);
            EXPECT_FALSE(c.write(&b)) << room;
            EXPECT_FALSE(b.ok());
            EXPECT_EQ(b.p, bytes.data());
            // Comparing the whole buffer catches a partial write, such as a tag stored before the
            // length was found not to fit, even if the cursor was put back.
            EXPECT_EQ(bytes, Bytes(room + 1, 0xEE));
        }
    }
}

// Room is plentiful in both calls, so the source alone causes the refusal. A null source is
// refused even for length 0, whereas a real source with length 0 gives the valid 04 00.
TEST(BERWriters, OctetStringRefusesASourceShorterThanTheLength) {
    Bytes payload = Hex("01 02");
    RdpBuffer src(payload.data(), payload.size());
    bool ok = true;
    EXPECT_TRUE(Written([&](RdpBuffer* b) { return BER::OutOctetString(b, &src, 3); }, 16, &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Written([](RdpBuffer* b) { return BER::OutOctetString(b, nullptr, 0); }, 16, &ok).empty());
    EXPECT_FALSE(ok);
}

// Names the reader a table row is meant for; a new enumerator needs its own case in Read.
enum class Reader { Length, Sequence, OctetString, Integer, Enumerated, Boolean };

bool Read(Reader r, RdpReader* b, BERValue& v) {
    switch (r) {
        case Reader::Length: return BER::InLength(b, v);
        case Reader::Sequence: return BER::InSequenceOf(b, v);
        case Reader::OctetString: return BER::InOctetStringLength(b, v);
        case Reader::Integer: return BER::InInteger(b, v);
        case Reader::Enumerated: return BER::InEnumerated(b, v);
        case Reader::Boolean: return BER::InBoolean(b, v);
    }
    // Reached only by a value outside the enumerators; it keeps every path returning.
    return false;
}

// For rows with ok false the last two fields are fillers and are not compared.
struct ReadCase {
    Reader reader;
    const char* bytes;
    bool ok;
    uint32_t value;     // value, or boolValue for InBoolean
    size_t consumed;    // checked on success
};

// Bytes after the item stay unread: 82 12 34 99 consumes three and leaves 99. INTEGER takes at
// most four content bytes and no long-form length, so 02 05 and 02 81 01 00 fail, while a leading
// zero is accepted: 02 03 00 FF F8 is 65528.
TEST(BERReaders, Vectors) {
    const ReadCase cases[] = {
        {Reader::Length, "7F", true, 0x7F, 1},
        {Reader::Length, "81 80", true, 0x80, 2},
        {Reader::Length, "82 12 34 99", true, 0x1234, 3},
        {Reader::Length, "84 01 00 00 00", true, 0x01000000, 5},
        {Reader::Length, "80", true, 0, 1},  // no length bytes: 0
        {Reader::Length, "85 01 02 03 04 05", false, 0, 0},
        {Reader::Length, "FF", false, 0, 0},
        {Reader::Sequence, "30 19", true, 0x19, 2},
        {Reader::Sequence, "30 82 01 94", true, 0x194, 4},
        {Reader::Sequence, "31 19", false, 0, 0},
        {Reader::OctetString, "04 82 01 33", true, 0x133, 4},
        {Reader::OctetString, "04 00", true, 0, 2},
        {Reader::OctetString, "05 01", false, 0, 0},
        {Reader::Integer, "02 00", true, 0, 2},
        {Reader::Integer, "02 01 22", true, 0x22, 3},
        {Reader::Integer, "02 02 FF FF", true, 0xFFFF, 4},
        {Reader::Integer, "02 03 00 FF F8", true, 65528, 5},
        {Reader::Integer, "02 04 FF FF FF FF", true, 0xFFFFFFFF, 6},
        {Reader::Integer, "02 05 01 02 03 04 05", false, 0, 0},
        {Reader::Integer, "02 81 01 00", false, 0, 0},
        {Reader::Integer, "0A 01 00", false, 0, 0},
        {Reader::Enumerated, "0A 01 00", true, 0, 3},
        {Reader::Enumerated, "0A 01 0E", true, 14, 3},
        {Reader::Enumerated, "02 01 00", false, 0, 0},
        {Reader::Boolean, "01 01 FF", true, 1, 3},
        {Reader::Boolean, "01 01 01", true, 0, 3},  // only FF is TRUE
        {Reader::Boolean, "01 01 00", true, 0, 3},
        {Reader::Boolean, "01 02 FF FF", false, 0, 0},
        {Reader::Boolean, "02 01 FF", false, 0, 0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        Bytes bytes = Hex(c.bytes);
        RdpBuffer b(bytes.data(), bytes.size());
        BERValue v;
        // Starts boolValue at the opposite of the expected result, so a reader that succeeds
        // without setting it is caught.
        v.boolValue = c.reader == Reader::Boolean ? !c.value : false;
        ASSERT_EQ(Read(c.reader, &b, v), c.ok);
        EXPECT_EQ(b.ok(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(c.reader == Reader::Boolean ? uint32_t{v.boolValue} : v.value, c.value);
        EXPECT_EQ(static_cast<size_t>(b.p - bytes.data()), c.consumed);
    }
}

TEST(BERReaders, EveryTruncationFailsInsideTheBuffer) {
    // One full encoding per reader; each shorter prefix sits in a buffer of exactly its size, so an
    // over-read is caught by the sanitizer.
    const std::pair<Reader, const char*> whole[] = {
        {Reader::Length, "84 01 02 03 04"},   {Reader::Length, "81 80"},
        {Reader::Sequence, "30 83 01 00 00"}, {Reader::OctetString, "04 82 01 33"},
        {Reader::Integer, "02 04 01 02 03 04"}, {Reader::Enumerated, "0A 02 01 00"},
        {Reader::Boolean, "01 01 FF"},
    };
    for (const auto& w : whole) {
        Bytes full = Hex(w.second);
        // Stops one short of the full size, because the complete encoding would succeed.
        for (size_t n = 0; n < full.size(); ++n) {
            SCOPED_TRACE(std::string(w.second) + " cut at " + std::to_string(n));
            Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
            // With nothing left the reader gets a null pointer and size 0, so it has to check the
            // size before touching the data.
            RdpBuffer b(prefix.empty() ? nullptr : prefix.data(), prefix.size());
            BERValue v;
            EXPECT_FALSE(Read(w.first, &b, v));
            EXPECT_FALSE(b.ok());
        }
    }
}

// IsTag looks at the next byte without consuming it, while InTag consumes it; hence the unchanged
// position after the two probes.
TEST(BERReaders, TagPeekAndReadAreBounded) {
    Bytes bytes = Hex("7F 66");
    RdpBuffer b(bytes.data(), bytes.size());
    EXPECT_TRUE(BER::IsTag(&b, 0x7F));
    EXPECT_FALSE(BER::IsTag(&b, 0x66));
    EXPECT_EQ(b.p, bytes.data());
    EXPECT_EQ(BER::InTag(&b), 0x7F);
    EXPECT_EQ(BER::InTag(&b), 0x66);
    EXPECT_TRUE(b.ok());

    EXPECT_FALSE(BER::IsTag(&b, 0x00));  // nothing left: no match, and a probe is not a failure
    EXPECT_TRUE(b.ok());
    // A failed InTag returns 0, which could also be a byte read from the stream; ok() tells the
    // two apart.
    EXPECT_EQ(BER::InTag(&b), 0);
    EXPECT_FALSE(b.ok());

    // A default-constructed reader must not match either. Tag 0 is the telling probe, since a peek
    // that reported 0 for no data would match it.
    RdpReader none;
    EXPECT_FALSE(BER::IsTag(&none, 0));
}

TEST(BERPublished, ConnectInitialHeaderMatchesTheAnnotatedTrace) {
    Bytes pdu = PublishedVectors::HexBlock("ms-rdpbcgr-connection.md", "4.1.3 Client MCS Connect Initial");
    ASSERT_EQ(pdu.size(), 416u);
    const size_t mcs = 7;          // after TPKT and X.224
    const size_t userData = 0x6D;  // GCC user data, copied through
    // A view into pdu itself, so the trace supplies the user data and the test encodes just the
    // fields before it.
    RdpBuffer gcc(pdu.data() + userData, pdu.size() - userData);

    Bytes out(pdu.size() - mcs, 0);
    RdpBuffer b(out.data(), out.size());
    // Writes one domain parameter sequence. The length goes out before the content, so it is added
    // up first: two bytes of tag and length per integer, plus one content byte below 0x80 or two
    // above. This holds up to 65535; a larger value would need a third content byte. The first set
    // gives 7 * 3 + 4 = 25.
    auto domain = [&](std::initializer_list<unsigned> values) {
        unsigned len = 0;
        for (unsigned v : values) len += 2 + (v < 0x80 ? 1 : 2);
        BER::OutSequenceOf(&b, len);
        for (unsigned v : values) BER::OutInteger(&b, v);
    };
    BER::OutApplication(&b, 101);
    // 404 is the size of all that follows: 9 for the two octet strings and the boolean, 27 + 27 +
    // 30 for the domain sequences, and 4 + 307 for the user data with its header.
    BER::OutLength(&b, 404);
    BER::OutOctetString(&b, 1);
    BER::OutOctetString(&b, 1);
    BER::OutBoolean(&b, 1);
    domain({34, 2, 0, 1, 0, 1, 65535, 2});
    domain({1, 1, 1, 1, 0, 1, 1056, 2});
    domain({65535, 64535, 65535, 1, 0, 1, 65535, 2});
    BER::OutOctetString(&b, &gcc, static_cast<unsigned>(gcc.remaining()));
    ASSERT_TRUE(b.ok());
    // With the five bytes of tag and length the 404 fill the 409-byte buffer exactly.
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(out, Bytes(pdu.begin() + mcs, pdu.end()));
}

TEST(BERPublished, ConnectResponseReadsBack) {
    Bytes pdu = PublishedVectors::HexBlock("ms-rdpbcgr-connection.md", "4.1.4 Server MCS Connect Response");
    ASSERT_EQ(pdu.size(), 337u);
    RdpBuffer b(pdu.data() + 7, pdu.size() - 7);
    BERValue v;
    EXPECT_EQ(BER::InTag(&b), 0x7F);
    // The two tag bytes, 7F 66, are read one at a time; the second is peeked at first and then
    // consumed.
    ASSERT_TRUE(BER::IsTag(&b, 0x66));
    BER::InTag(&b);
    ASSERT_TRUE(BER::InLength(&b, v));
    EXPECT_EQ(v.value, b.remaining());
    ASSERT_TRUE(BER::InEnumerated(&b, v));
    EXPECT_EQ(v.value, 0u);  // rt-successful
    // The connect id between the result and the domain parameters; it is read to step past it and
    // its value is not checked.
    ASSERT_TRUE(BER::InInteger(&b, v));
    ASSERT_TRUE(BER::InSequenceOf(&b, v));
    // One more than the writer would need for integers of these sizes: the server sends 65528 with
    // a leading zero, so seven integers take 3 bytes and that one takes 5, 7 * 3 + 5 = 26.
    EXPECT_EQ(v.value, 26u);
    std::vector<uint32_t> params;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(BER::InInteger(&b, v));
        params.push_back(v.value);
    }
    EXPECT_EQ(params, (std::vector<uint32_t>{34, 3, 0, 1, 0, 1, 65528, 2}));
    ASSERT_TRUE(BER::InOctetStringLength(&b, v));
    EXPECT_EQ(v.value, 287u);
    EXPECT_EQ(v.value, b.remaining());
    ASSERT_TRUE(b.in_skip(21));  // T.124 Conference Create Response header up to "McDn"
    unsigned serverData = 0;
    // From here the length is PER, not BER. The 287 octets split into the 21 skipped, two length
    // bytes and 0x108 = 264 bytes of server data.
    ASSERT_TRUE(RDP::PER::InLength(b, serverData));
    EXPECT_EQ(serverData, 0x108u);
    EXPECT_EQ(serverData, b.remaining());
    EXPECT_TRUE(b.ok());
}

}  // namespace
