// Reading and applying the server's capability sets: the published Demand Active, each set's
// fields, and malformed or odd sets.
#include <gtest/gtest.h>

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Capabilities/ServerCapabilities.h"
#include "Session/SessionFakes.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::ServerCapabilityRecord;

namespace {

// A length of -1 writes the true size. Any other value goes into the header as given while the
// body stays the same, which is how the malformed cases make a set claim more or less than it
// holds.
Bytes Set(uint16_t type, const Bytes& body, int length = -1) {
    const unsigned len = length < 0 ? static_cast<unsigned>(body.size() + 4) : static_cast<unsigned>(length);
    Bytes out = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(len),
                 static_cast<uint8_t>(len >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Keeps the record next to the result because a failed read still leaves in it what was read
// before the failure, and the tests check that part too.
struct Read {
    ServerCapabilityRecord record;
    bool ok = false;
    size_t consumed = 0;
};

// The length argument limits the reading separately from the end of the data. Passing 10 with 16
// bytes present shows that the reader obeys the smaller one.
Read ReadSets(const Bytes& sets, unsigned count, int length = -1) {
    Read r;
    RdpReader cursor(sets.data(), sets.size());
    // The reader moves its cursor forward, so the start has to be saved to work out how many bytes
    // were consumed.
    const unsigned char* first = cursor.p;
    r.ok = RDP::ReadServerCapabilities(static_cast<unsigned short>(count), cursor,
                                       length < 0 ? static_cast<unsigned>(sets.size()) : static_cast<unsigned>(length), r.record);
    r.consumed = static_cast<size_t>(cursor.p - first);
    return r;
}

// Field layouts of the sets this client reads.
Bytes General(uint16_t protocolVersion, uint16_t extraFlags, uint8_t refresh, uint8_t suppress) {
    // The body is 20 bytes long, with the version at offset 4, the extra flags at 10 and the
    // refresh and suppress bytes at 18 and 19.
    Bytes b = Hex("01 00 03 00");
    b.insert(b.end(), {static_cast<uint8_t>(protocolVersion), static_cast<uint8_t>(protocolVersion >> 8), 0, 0, 0, 0,
                       static_cast<uint8_t>(extraFlags), static_cast<uint8_t>(extraFlags >> 8), 0, 0, 0, 0, 0, 0,
                       refresh, suppress});
    return Set(1, b);
}

Bytes Bitmap(uint16_t compression, uint8_t drawingFlags) {
    Bytes b = Hex("18 00 01 00 01 00 01 00 00 04 00 03 00 00 00 00");
    // Only the low byte of compression is written, which is enough for the values 0 and 1 used
    // here.
    b.insert(b.end(), {static_cast<uint8_t>(compression), 0, 0, drawingFlags, 1, 0, 0, 0});
    return Set(2, b);
}

Bytes Order(uint16_t orderFlags, uint16_t supportEx, uint32_t saveSize) {
    // Offsets count from the body; the four header bytes come on top and make 88. Whatever is not
    // set here stays 0.
    Bytes b(84, 0);
    b[20] = 1;   // X granularity
    b[22] = 20;  // Y granularity
    b[30] = static_cast<uint8_t>(orderFlags);
    b[31] = static_cast<uint8_t>(orderFlags >> 8);
    b[66] = static_cast<uint8_t>(supportEx);
    b[67] = static_cast<uint8_t>(supportEx >> 8);
    for (int i = 0; i < 4; ++i) b[72 + i] = static_cast<uint8_t>(saveSize >> (8 * i));
    return Set(3, b);
}

// An entry is 19 bytes plus its properties: the GUID at 0 to 15, the ID at 16 and the properties'
// length at 17 and 18, low byte first.
Bytes Codec(uint32_t guidWord, const Bytes& properties) {
    Bytes b = {static_cast<uint8_t>(guidWord), static_cast<uint8_t>(guidWord >> 8), static_cast<uint8_t>(guidWord >> 16),
               static_cast<uint8_t>(guidWord >> 24)};
    b.insert(b.end(), 12, 0x5A);  // rest of the GUID: only the first word identifies the codec
    b.push_back(1);                // codecID
    b.push_back(static_cast<uint8_t>(properties.size()));
    b.push_back(static_cast<uint8_t>(properties.size() >> 8));
    b.insert(b.end(), properties.begin(), properties.end());
    return b;
}

}  // namespace

TEST(ServerCapabilities, PublishedDemandActive) {
    const Bytes pdu = qeltest::PublishedHex("ms-rdpbcgr-connection.md", "4.1.12 Server Demand Active", 1);
    // Stops here on another size, because the offsets cut from both ends below hold only for this
    // PDU.
    ASSERT_EQ(pdu.size(), 359u);
    const Bytes sets(pdu.begin() + 22, pdu.end() - 4);  // after the header fields, before sessionId
    // The PDU's combined length 0x151 also covers the four bytes holding the count and its
    // padding, so the sets take 337 - 4 = 333 bytes. That equals 359 - 22 - 4, the size cut out
    // above.
    const Read r = ReadSets(sets, 13, 0x151 - 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.record.setsRead, 13u);
    EXPECT_EQ(r.consumed, sets.size());
    // By the bits that the next test ties to each set, this is 0xFB from General, 0x100 from
    // Order, 0x400 from Pointer, 0x800 from Bitmap and 0x17000 from Input.
    EXPECT_EQ(r.record.flags, 0x17DFBu);
    EXPECT_EQ(r.record.extraFlags, static_cast<uint32_t>(RDP::ServerCapExDrawGdiPlusCache));
    EXPECT_EQ(r.record.codecs, 0u);
    EXPECT_EQ(r.record.preferredBitsPerPixel, 24);
    EXPECT_EQ(r.record.desktopWidth, 1280);
    EXPECT_EQ(r.record.desktopHeight, 1024);
    EXPECT_EQ(r.record.desktopSaveXGranularity, 1);
    EXPECT_EQ(r.record.desktopSaveYGranularity, 20);
    EXPECT_EQ(r.record.desktopSaveSize, 1000000u) << "kept in 32 bits";
    EXPECT_TRUE(r.record.hasPointerCacheSize);
    EXPECT_EQ(r.record.colorPointerCacheSize, 25);
    EXPECT_EQ(r.record.pointerCacheSize, 25);
    EXPECT_TRUE(r.record.hasBitmapCacheVersion);
    EXPECT_EQ(r.record.bitmapCacheVersion, 1);

    qeltest::FakeSocket socket;
    RDP::CRdpConnecter connecter(socket);
    // Reading only fills the record; this second step carries the values over to the connection
    // and its session settings. The desktop size and colour depth become the server's, here 1280
    // wide at 24 bits.
    RDP::ApplyServerCapabilities(r.record, connecter);
    const RDP::CRdpSessionSettings* session = connecter.getRdpSessionSettings();
    EXPECT_EQ(session->getServerCapabilityFlags(), 0x17DFBu);
    EXPECT_EQ(session->getDesktopSaveSize(), 1000000u);
    EXPECT_EQ(session->getBitmapCacheVersion(), 1);
    EXPECT_EQ(session->colorDepth.load(), 24u);
    EXPECT_EQ(connecter.getDesktopWidth(), 1280u);
    EXPECT_EQ(connecter.canRefreshDisplayArea(), 1);
}

TEST(ServerCapabilities, EachSet) {
    // All three masks are compared in every case, so a set that also touched another mask would
    // fail. The two Order cases show a dependency: supportEx 0x0006 has no effect until orderFlags
    // contains 0x0080. The codec entries have properties of 3, 49, 0 and 1 bytes, so a later entry
    // is found only if each length before it is honoured.
    struct Case {
        const char* what;
        Bytes set;
        uint32_t flags;
        uint32_t extraFlags;
        uint32_t codecs;
    } cases[] = {
        {"general extra flags", General(0x0200, 0x041D, 0, 0), 0x1 | 0x2 | 0x8 | 0x10 | 0x20, 0, 0},
        {"general refresh and suppress", General(0x0200, 0x0002, 1, 1), 0x4 | 0x40 | 0x80, 0, 0},
        {"bitmap drawing flags", Bitmap(1, 0x0E), 0x800 | 0x100000 | 0x200000 | 0x400000, 0, 0},
        {"order flags without extra flags", Order(0x0062, 0x0006, 0), 0x100 | 0x200, 0, 0},
        {"order extra flags", Order(0x0080, 0x0006, 0), 0x10000000, 0x4, 0},
        {"colour pointer", Set(8, Hex("01 00 14 00 15 00")), 0x400, 0, 0},
        {"colour pointer flag must be 1", Set(8, Hex("02 00 14 00 15 00")), 0, 0, 0},
        {"input flags", Set(13, Hex("3D 01 00 00")), 0x1000 | 0x4000 | 0x8000 | 0x2000 | 0x10000 | 0x40000000, 0, 0},
        {"draw gdi+", Set(22, Hex("01 00 00 00 00 00 00 00 01 00 00 00")), 0, 0x3, 0},
        {"rail", Set(23, Hex("03 00 00 00")), 0, 0x18, 0},
        {"window list", Set(24, Hex("02 00 00 00 00 00 00")), 0, 0x40, 0},
        {"desktop composition", Set(25, Hex("01 00")), 0, 0x80, 0},
        {"large pointer", Set(27, Hex("01 00")), 0x20000, 0, 0},
        {"surface commands", Set(28, Hex("52 00 00 00 00 00 00 00")), 0, 0x700, 0},
        {"frame acknowledge", Set(30, Hex("02 00 00 00")), 0, 0x800, 0},
        {"codecs by the first GUID word",
         Set(29, Join({Hex("04"), Codec(0xCA8D1BB9, Hex("01 01 03")), Codec(0x76772F12, Bytes(49, 0)),
                       Codec(0x2744CCD4, {}), Codec(0x9C4351A6, Hex("00"))})),
         0, 0, 0x7},
        {"unknown set types", Join({Set(4, Bytes(36, 0xFF)), Set(31, Hex("01")), Set(0xFFFF, {})}), 0, 0, 0},
    };
    for (const Case& k : cases) {
        unsigned sets = 0;
        // Counts the sets by stepping from header to header. The unknown types take 40, 5 and 4
        // bytes, so the position goes 40, 45, 49 and the count is 3. A length of 0 would never
        // advance, so such sets belong in the malformed test, which states its counts itself.
        for (size_t at = 0; at + 4 <= k.set.size(); ++sets) at += k.set[at + 2] | k.set[at + 3] << 8;
        const Read r = ReadSets(k.set, sets);
        EXPECT_TRUE(r.ok) << k.what;
        EXPECT_EQ(r.record.flags, k.flags) << k.what;
        EXPECT_EQ(r.record.extraFlags, k.extraFlags) << k.what;
        EXPECT_EQ(r.record.codecs, k.codecs) << k.what;
    }

    // These fields are numbers and not flags, so they are checked apart from the table. The four
    // sets do not overlap, and one read can cover them all.
    const Read values = ReadSets(Join({Set(26, Hex("00 00 02 00")), Set(30, Hex("05 00 00 00")), Set(18, Hex("01 00 00 00")),
                                       Set(8, Hex("01 00 14 00"))}),
                                 4);
    EXPECT_TRUE(values.ok);
    EXPECT_EQ(values.record.maxRequestSize, 0x20000u);
    EXPECT_EQ(values.record.maxUnacknowledgedFrameCount, 5u);
    EXPECT_EQ(values.record.bitmapCacheVersion, 1);
    EXPECT_FALSE(values.record.hasPointerCacheSize) << "an 8-byte Pointer set has no pointerCacheSize";
    EXPECT_EQ(values.record.colorPointerCacheSize, 20);
}

TEST(ServerCapabilities, OddAndMalformedSets) {
    // This set follows most of the sets under test as a marker: 0x8000 in the result means reading
    // went on past the odd set, and its absence means reading stopped there.
    const Bytes input = Set(13, Hex("08 00 00 00"));  // fast-path input, 0x8000
    // Two outcomes are kept apart. A set with unexpected values but a sound size is skipped and
    // the read still succeeds; a size that does not fit ends the read, since the next header can
    // no longer be found. Bitmap without compression also ends it, leaving 0x800 recorded but not
    // its drawing flag. Flags from earlier sets stay in the record after a failure.
    struct Case {
        const char* what;
        Bytes sets;
        unsigned count;
        int length;
        bool ok;
        uint32_t flags;
    } cases[] = {
        {"odd General protocol version: that set alone is ignored",
         Join({General(0x0201, 0x0001, 1, 1), input}), 2, -1, true, 0x8000},
        {"odd General compression level", Join({Set(1, Hex("01 00 03 00 00 02 00 00 00 00 01 00 00 00 00 00 01 00 01 01")), input}),
         2, -1, true, 0x8000},
        {"Share node 1002 and 0 accepted", Join({Set(9, Hex("EA 03 00 00")), Set(9, Hex("00 00 00 00")), input}), 3, -1, true,
         0x8000},
        {"Share node 1003 ignored alone", Join({Set(9, Hex("EB 03 00 00")), input}), 2, -1, true, 0x8000},
        {"Font set of 4 bytes", Join({Set(14, {}), input}), 2, -1, true, 0x8000},
        {"bitmap without compression stops", Join({Bitmap(0, 0x08), input}), 2, -1, false, 0x800},
        {"length below the header stops", Join({Set(13, {}, 3), input}), 2, -1, false, 0},
        {"length 0 stops", Join({Set(13, {}, 0), input}), 2, -1, false, 0},
        {"set longer than the data", Join({input, Set(13, Hex("08 00"), 40)}), 2, -1, false, 0x8000},
        {"set longer than the given length", Join({input, input}), 2, 10, false, 0x8000},
        {"General too short for its fields", Join({Set(1, Hex("01 00 03 00 00 02")), input}), 2, -1, false, 0},
        {"Input set without its flags", Join({Set(13, Hex("08")), input}), 2, -1, false, 0},
        {"Order too short", Join({Set(3, Bytes(60, 0)), input}), 2, -1, false, 0},
        {"codec count past the set", Join({Set(29, Join({Hex("02"), Codec(0x76772F12, {})})), input}), 2, -1, false, 0},
        {"fewer sets than counted", input, 5, -1, false, 0x8000},
        {"no data", {}, 1, -1, false, 0},
    };
    for (const Case& k : cases) {
        const Read r = ReadSets(k.sets, k.count, k.length);
        EXPECT_EQ(r.ok, k.ok) << k.what;
        // The record carries the outcome itself, so code that is handed only the record can tell a
        // partial one from a full one.
        EXPECT_EQ(r.record.complete, k.ok) << k.what;
        EXPECT_EQ(r.record.flags, k.flags) << k.what;
        // Holds for failed reads too: whatever length a set claims, the cursor must not pass the
        // end of the data.
        EXPECT_LE(r.consumed, k.sets.size()) << k.what;
    }

    // A codec whose properties claim more than the set holds stops without reading past the set.
    Bytes codec = Codec(0x76772F12, Hex("00"));
    codec[18] = 0x40;  // propertiesLength 64
    const Read overlong = ReadSets(Join({Set(29, Join({Hex("01"), codec})), input}), 2);
    EXPECT_FALSE(overlong.ok);
    // The GUID is one that sets a bit in a well-formed list, so 0 shows that codec bits are
    // recorded only once the whole list has been read.
    EXPECT_EQ(overlong.record.codecs, 0u) << "a malformed codec list records nothing";
}
