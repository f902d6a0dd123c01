// The graphics update dispatcher: framing of slow-path, fast-path and pointer updates, when the
// surface is told to present, frame acknowledgements, the persistent key list and malformed updates.
#include "Graphics/CRdpGraphics.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Codecs/CRdpImageDecompressor.h"
#include "Graphics/DispatcherFixture.h"
#include "Graphics/ICacheManager.h"
#include "Graphics/IPersistentCacheManager.h"
#include "PublishedVectors.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "TestSupport/HeapInUse.h"

using namespace RDP;
using namespace RDPTest;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts occurrences that do not overlap, as each search starts behind the previous match. part
// must not be empty, or the search would never advance.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The published DstBlt order (72 x 311 at the origin).
const char* const kDstBlt = "09 00 0c 48 00 37 01";

// One TS_BITMAP_DATA: edges inclusive, then width, height, bpp, flags, bitmapLength and the data.
Bytes BitmapData(unsigned left, unsigned top, unsigned right, unsigned bottom, unsigned bpp, unsigned flags,
                 const Bytes& data) {
    // The edges are inclusive, so the width is right - left + 1: 0 to 63 gives 64. The data length
    // is a 16-bit field here, which keeps data below 65,536 bytes; SurfaceBits has a 32-bit one.
    Bytes b;
    for (unsigned v : {left, top, right, bottom, right - left + 1, bottom - top + 1, bpp, flags}) Put16(b, v);
    Put16(b, static_cast<unsigned>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A surface bits command (edges exclusive) with a TS_BITMAP_DATA_EX.
Bytes SurfaceBits(unsigned left, unsigned top, unsigned right, unsigned bottom, unsigned codec, unsigned width,
                  unsigned height, const Bytes& data) {
    // Starts with command type 1 and the edges. Then come 32 bits per pixel, two zero bytes and
    // the codec number. Width and height are given apart from the edges, so a test can send an
    // image larger than its destination.
    Bytes b;
    for (unsigned v : {1u, left, top, right, bottom}) Put16(b, v);
    b.push_back(32);
    b.push_back(0);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(codec));
    Put16(b, width);
    Put16(b, height);
    Put32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Command type 4, then the action: 0 begins a frame, 1 ends it and asks for an acknowledgement, 2
// ends it without one. Action 1 for frame 7 is 04 00 01 00 07 00 00 00.
Bytes FrameMarker(unsigned action, uint32_t frameId) {
    Bytes b;
    Put16(b, 4);
    Put16(b, action);
    Put32(b, frameId);
    return b;
}

std::string ToHexText(const Bytes& bytes, size_t from) {
    std::string s;
    // Room for two digits, the space and the terminating zero.
    char byte[4];
    for (size_t i = from; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x ", bytes[i]);
        s += byte;
    }
    return s;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// ---- slow path and fast path framing ----

TEST_F(DispatcherTest, OrdersUpdatesDrawThenPresent) {
    // The slow path puts eight bytes before the orders: updateType 0, padding, the count and
    // padding. The fast path below has only the count. The order itself sends just 0x0048 = 72 and
    // 0x0137 = 311, so the left and top edges keep their initial 0.
    EXPECT_EQ(1, SlowPath(std::string("00 00 00 00 01 00 00 00 ") + kDstBlt));
    std::string calls = Take();
    EXPECT_TRUE(Contains(calls, "StrokeRects rop=0x00 [(0,0,72,311)]\nFlush\n")) << calls;

    EXPECT_EQ(1, FastPath(0, std::string("01 00 ") + kDstBlt));
    calls = Take();
    EXPECT_TRUE(Contains(calls, "StrokeRects rop=0x00 [(0,0,72,311)]\nFlush\n")) << calls;
    EXPECT_FALSE(aborted());
}

TEST_F(DispatcherTest, OrderDecoderErrorKeepsItsErrorInfoAfterPresenting) {
    // A drawing order this client does not implement (Polyline, type 0x16) after a good one.
    EXPECT_EQ(0, SlowPath(std::string("00 00 00 00 02 00 00 00 ") + kDstBlt + " 09 16 00"));
    // The good order in front of the unsupported one is still shown. The flush must not overwrite
    // the error information either, which is checked next.
    EXPECT_TRUE(Contains(Take(), "Flush"));
    EXPECT_EQ(0x20005u, connecter.getErrorInfo());
    EXPECT_STREQ("primary order: orderType not supported", connecter.getErrorReason());
    EXPECT_TRUE(aborted());
}

TEST_F(DispatcherTest, UpdatesThatDrawNothingOrAreUnknownToThisClientLeaveTheSessionRunning) {
    EXPECT_EQ(1, SlowPath("03 00 00 00"));  // synchronize
    // These codes carry bodies that would be no valid update of another kind. They are passed over
    // without drawing, and the return value stays 1.
    for (uint8_t code : {3, 7, 13, 14, 15, 200}) EXPECT_EQ(1, FastPath(code, "01 02 03")) << int(code);
    EXPECT_EQ("", Take());
    EXPECT_FALSE(aborted());
    EXPECT_EQ(0u, connecter.getErrorInfo());
}

TEST_F(DispatcherTest, MalformedUpdatesEndTheConnectionWith0x10004) {
    // id selects the way in: 16 is a slow-path update, 17 a slow-path pointer message and 18 a
    // fast-path update, the only one for which code matters.
    struct Case {
        uint32_t id;
        uint8_t code;
        const char* hex;
        const char* what;
    };
    const Case cases[] = {
        {16, 0, "", "no updateType"},
        {16, 0, "04 00", "slow-path updateType 4"},
        {16, 0, "00 00 00 00 01", "orders header cut"},
        {16, 0, "00 00 00 00 01 00 00 00 09 00 0c 48", "order cut"},
        {16, 0, "01 00 01 00 00 00", "bitmap rectangle cut"},
        {16, 0, "01 00 01 00 00 00 00 00 00 00 00 00 01 00 01 00 08 00 00 00 05 00 aa", "bitmapLength beyond update"},
        {16, 0, "01 00 01 00 00 00 00 00 00 00 00 00 01 00 01 00 08 00 01 00 04 00 aa bb cc dd",
         "compressed bitmapLength shorter than its header"},
        {16, 0, "02 00 00 00 ff 00 00 00", "palette of 255"},
        {16, 0, "02 00 00 00 00 01 00 00 01 02 03", "palette entries cut"},
        {18, 0, "01", "fast-path orders count cut"},
        {18, 1, "01", "fast-path bitmap updateType cut"},
        {18, 4, "01", "surface command type cut"},
        {18, 4, "05 00", "surface command 5"},
        {18, 4, "01 00 00 00 00 00 10 00 10 00 20 00 00 00 10 00", "surface bits header cut"},
        {18, 4, "01 00 00 00 00 00 01 00 01 00 20 00 00 00 01 00 01 00 05 00 00 00 aa", "surface bits data cut"},
        {18, 4, "01 00 00 00 00 00 01 00 01 00 20 00 00 09 01 00 01 00 00 00 00 00", "surface bits codec 9"},
        {18, 4, "01 00 00 00 00 00 01 00 01 00 20 00 00 02 01 00 01 00 00 00 00 00", "RemoteFX, no decoder"},
        {18, 4, "04 00 01 00 07", "frame marker id cut"},
        {18, 8, "01 00 02", "position cut"},
        {18, 10, "01", "cached index cut"},
        {18, 9, "00 00 00 00 00 00 01 00 01 00 04 00 04", "colour pointer header cut"},
        {18, 9, "00 00 00 00 00 00 01 00 01 00 04 00 04 00 aa bb", "colour pointer masks cut"},
        {18, 11, "20 00 00 00 00 00 00 00 01 00 01 00 04 00 08 00 aa", "new pointer masks cut"},
        {18, 12, "20 00 00 00 00 00 00 00 01 00 01 00 04 00 00 00 ff ff ff ff", "large pointer mask length"},
        {17, 0, "01 00", "pointer header cut"},
        {17, 0, "01 00 00 00 00", "system pointer cut"},
        {17, 0, "01 00 00 00 01 00 00 00", "system pointer 1"},
        {17, 0, "02 00 00 00 00 00 00 00", "pointer message 2"},
        {17, 0, "03 00 00 00 05 00", "position cut"},
        {17, 0, "07 00 00 00 01", "cached index cut"},
        {17, 0, "08 00 00 00 20", "xorBpp cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case left the connection aborted and 0x10004 recorded. Without both resets
        // a case that fails to report anything would pass on what the last one left behind.
        socket.connected = true;
        connecter.setErrorInfo(0);
        EXPECT_EQ(0, Push(c.id, c.hex, c.code));
        EXPECT_EQ(0x10004u, connecter.getErrorInfo());
        EXPECT_TRUE(aborted());
    }
}

// ---- bitmaps and palettes ----

TEST_F(DispatcherTest, BitmapUpdateDrawsInclusiveEdgesAndCountsTheCodec) {
    const Bytes update = Join({Hex("01 00 01 00"), BitmapData(0, 0, 63, 63, 16, 0, Hex("11 22 33"))});
    // A fast-path bitmap body still begins with its 16-bit updateType, followed by the rectangle
    // count. The inclusive edges 0 and 63 come out as a clip and a blit of 64 x 64.
    ASSERT_EQ(1, FastPath(1, Join({Hex("01 00"), Bytes(update.begin() + 2, update.end())})));
    const std::string calls = Take();
    EXPECT_TRUE(Contains(calls, "ClipToRect (0,0,64,64)\nBlt (0,0,64,64) image=64x64\nFlush\n")) << calls;
    ASSERT_EQ(1u, decoder.calls.size());
    EXPECT_EQ(3u, decoder.calls[0].length);
    EXPECT_EQ(1u, connecter.getCodec());
    EXPECT_EQ(16u, connecter.getColorDepth());
    EXPECT_EQ(0, surface.counters->live()) << "the temporary image is disposed of";

    // A single pixel, 32 bits deep, through the other path. The recorded codec goes from 1 to 3
    // and the depth from 16 to 32, so both follow the latest bitmap.
    const Bytes slow = Join({Hex("01 00 01 00"), BitmapData(0, 0, 0, 0, 32, 0, Hex("00 00 00 00"))});
    ASSERT_EQ(1, SlowPath(ToHexText(slow, 0)));
    EXPECT_EQ(3u, connecter.getCodec());
    EXPECT_EQ(32u, connecter.getColorDepth());
}

TEST_F(DispatcherTest, CompressionHeaderIsSkippedOnlyWhenPresent) {
    struct Case {
        unsigned flags;
        bool graphicsPipeline;
        uint32_t length;
        uint8_t first;
    };
    // The data is an 8-byte header (0xEE...) and then 0x01 0x02.
    const Case cases[] = {
        {0x0001, false, 2, 0x01},  // compressed with a header
        {0x0401, false, 10, 0xEE},  // compressed, no header
        {0x0001, true, 10, 0xEE},   // the graphics pipeline announced: never a header
        {0x0000, false, 10, 0xEE},  // raw rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Nothing takes the capability back, so it also holds for the last case. That one expects
        // all 10 bytes either way, because uncompressed rows have no header; a case that expects a
        // skipped header has to stand before this one.
        if (c.graphicsPipeline) session().setServerCapability(ServerCapGraphicsPipeline);
        // The decoder keeps a list of its calls. Clearing it makes index 0 this case's call.
        decoder.calls.clear();
        const Bytes data = Hex("EE EE EE EE EE EE EE EE 01 02");
        ASSERT_EQ(1, FastPath(1, Join({Hex("01 00 01 00"), BitmapData(0, 0, 0, 0, 16, c.flags, data)})));
        ASSERT_EQ(1u, decoder.calls.size());
        EXPECT_EQ(c.length, decoder.calls[0].length);
        EXPECT_EQ(c.first, decoder.calls[0].first);
        EXPECT_EQ(c.flags & 1, static_cast<unsigned>(decoder.calls[0].compressed));
    }
}

// A bitmap that cannot be decoded leaves the session going and is counted.
TEST_F(DispatcherTest, BitmapsThatDoNotDecodeAreCounted) {
    const Bytes data = Hex("01 02");
    // Inclusive edges up to 59999 make 60,000 x 60,000 pixels. At 2 bytes each that is 7.2 billion
    // bytes, more than 32 bits can count, while the update carries two. It has to be refused by
    // its size before anything is allocated or decoded.
    ASSERT_EQ(1, FastPath(1, Join({Hex("01 00 01 00"), BitmapData(0, 0, 59999, 59999, 16, 0, data)})));
    EXPECT_EQ(1u, connecter.getFailedUpdateCount()) << "too large to decode";
    ASSERT_EQ(1, FastPath(1, Join({Hex("01 00 01 00"), BitmapData(0, 0, 0, 0, 16, 0, data)})));
    // The counter adds up over the connection: it stays at the 1 from the first bitmap, because
    // this one decodes.
    EXPECT_EQ(1u, connecter.getFailedUpdateCount()) << "one that decodes";
    EXPECT_EQ(0u, connecter.getErrorInfo());
}

TEST_F(DispatcherTest, PaletteUpdateSelectsTheNewTableBeforeDisposingOfTheOld) {
    Bytes palette = Hex("02 00 00 00 00 01 00 00");
    // Entry i holds i, i + 1 and i + 2, cut to a byte, so a shifted or reordered channel shows.
    // Entry 5 must therefore have red 5, and the first three bytes are 00 01 02.
    for (unsigned i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)});
    ASSERT_EQ(1, FastPath(2, palette));
    EXPECT_EQ("CreateColorTable palette count=256 first=000102 -> table#1\nSetColorTable table#1\n", Take());
    EXPECT_EQ(5, graphics->getExecutionLayer().getPaletteEntry(5).red);

    // The same 256 colours again still make a new table, which exercises the replacement: create,
    // select, and only then delete the one that was selected before.
    ASSERT_EQ(1, FastPath(2, palette));
    EXPECT_EQ("CreateColorTable palette count=256 first=000102 -> table#2\nSetColorTable table#2\n", Take());
    EXPECT_EQ(1, surface.counters->deleted) << "the first table went after the second was selected";
    graphics.reset();
    // On destruction the table is deselected before it is disposed of, so the surface is not left
    // with a pointer to a deleted table.
    EXPECT_EQ("SetColorTable null\n", Take());
    EXPECT_EQ(0, surface.counters->live());
}

// ---- pointers ----

TEST_F(DispatcherTest, PointerUpdatesOfEveryKind) {
    struct Case {
        uint32_t id;
        uint8_t code;
        const char* hex;
        const char* calls;
    };
    // A 2 x 2 pointer at 24 bits per pixel: rows of 8 bytes (padded), AND rows of 2 bytes.
    const std::string shape = "01 00 01 00 02 00 02 00 02 00 04 00 10 00 "
                              "00 00 00 00 00 00 00 00 ff ff ff ff ff ff 00 00 "
                              "00 00 00 00";
    // Positions are signed 16-bit values: f6 ff is 0xFFF6, read as -10. A system pointer of 0
    // hides the pointer, and 00 7f 00 00, which is 0x7F00, selects the default one.
    const Case cases[] = {
        {17, 0, "01 00 00 00 00 00 00 00", "HideMousePointer\n"},
        {17, 0, "01 00 00 00 00 7f 00 00", "SetDefaultMousePointer\n"},
        {17, 0, "03 00 00 00 0a 00 f6 ff", "MousePointerPositionUpdate (10,-10)\n"},
        {18, 5, "", "HideMousePointer\n"},
        {18, 6, "", "SetDefaultMousePointer\n"},
        {18, 8, "0a 00 f6 ff", "MousePointerPositionUpdate (10,-10)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(1, Push(c.id, c.hex, c.code));
        EXPECT_EQ(c.calls, Take());
    }

    ASSERT_EQ(1, Pointer("06 00 00 00 " + shape));
    EXPECT_EQ("CreateMousePointer 2x2 bpp=24 hot=(1,2) xor=16 and=4 -> pointer#1\nSetMousePointer pointer#1\n", Take());
    // The same bytes serve both depths. At 24 bits a row of 2 * 3 = 6 bytes is padded to 8, and at
    // 32 bits it is 2 * 4 = 8, so the XOR mask is 16 bytes each time. Only the leading 20 00 tells
    // the formats apart.
    ASSERT_EQ(1, FastPath(11, "20 00 " + shape));
    EXPECT_EQ("CreateMousePointer 2x2 bpp=32 hot=(1,2) xor=16 and=4 -> pointer#2\nSetMousePointer pointer#2\n", Take());
    EXPECT_EQ(1, surface.counters->deleted) << "the slot's previous shape is disposed of";

    // Slot 1 was filled twice, so both cached messages, slow and fast, must select the second
    // shape. They select it without creating another pointer.
    ASSERT_EQ(1, Pointer("07 00 00 00 01 00"));
    EXPECT_EQ("SetMousePointer pointer#2\n", Take());
    ASSERT_EQ(1, FastPath(10, "01 00"));
    EXPECT_EQ("SetMousePointer pointer#2\n", Take());
}

TEST_F(DispatcherTest, EmptyOrRefusedPointerSlotsShowTheDefaultPointer) {
    ASSERT_EQ(1, FastPath(10, "03 00"));
    EXPECT_EQ("SetDefaultMousePointer\n", Take()) << "empty slot";
    // e8 03 is 1000, an index with no slot behind it. It is answered like an empty slot and does
    // not count as malformed.
    ASSERT_EQ(1, Pointer("07 00 00 00 e8 03"));
    EXPECT_EQ("SetDefaultMousePointer\n", Take()) << "no such slot";

    // A shape for a slot beyond the cache is disposed of by the cache and never shown.
    ASSERT_EQ(1, FastPath(9, "e8 03 00 00 00 00 01 00 01 00 02 00 04 00 00 00 00 00 80 00"));
    EXPECT_EQ("CreateMousePointer 1x1 bpp=24 hot=(0,0) xor=4 and=2 -> pointer#1\nSetDefaultMousePointer\n", Take());
    EXPECT_EQ(0, surface.counters->live());
}

// A colour pointer update at 24 bits per pixel whose masks hold every row of its size.
Bytes ColorPointer(unsigned index, unsigned hotX, unsigned hotY, unsigned width, unsigned height) {
    // Mask rows are padded to an even number of bytes. A width of 97 gives 97 * 3 + 1 = 292 bytes
    // of colour per row, and (97 + 7) / 8 = 13, padded to 14, for the AND mask.
    const unsigned xorLength = (width * 3 + (width & 1)) * height;
    const unsigned andRow = (width + 7) / 8;
    const unsigned andLength = (andRow + (andRow & 1)) * height;
    Bytes b;
    // The AND length precedes the XOR length in the header. The masks themselves follow as zeros,
    // so their order does not matter here.
    for (unsigned v : {index, hotX, hotY, width, height, andLength, xorLength}) Put16(b, v);
    b.resize(b.size() + xorLength + andLength, 0);
    return b;
}

TEST_F(DispatcherTest, PointerShapeLimitsAndHotSpots) {
    // 97 x 10 is not shown and slot 0 keeps its shape.
    ASSERT_EQ(1, FastPath(9, ColorPointer(0, 0, 0, 1, 1)));
    // Discards the calls that stored pointer#1, so that the next check sees only what the 97-pixel
    // shape causes.
    Take();
    ASSERT_EQ(1, FastPath(9, ColorPointer(0, 0, 0, 97, 10)));
    EXPECT_EQ("", Take());
    ASSERT_EQ(1, FastPath(10, "00 00"));
    EXPECT_EQ("SetMousePointer pointer#1\n", Take());

    ASSERT_EQ(1, FastPath(9, ColorPointer(1, 4, 4, 4, 4)));
    EXPECT_TRUE(Contains(Take(), "hot=(4,4)")) << "a hot spot on the edge stays";
    ASSERT_EQ(1, FastPath(9, ColorPointer(1, 5, 5, 4, 4)));
    EXPECT_TRUE(Contains(Take(), "hot=(0,0)")) << "beyond the edge it becomes 0";
}

TEST_F(DispatcherTest, PointerShapesThatDoNotConvertAreNotKept) {
    ASSERT_EQ(1, FastPath(9, ColorPointer(2, 0, 0, 4, 4)));
    // Slot 2 now holds a shape, so the check for 0 below proves that the old one was disposed of,
    // not merely that no new one was made.
    EXPECT_EQ(1, surface.counters->live());
    Take();
    // 32 x 32 at 24 bits per pixel with masks of 4 and 2 bytes: the slot's old shape goes, nothing
    // takes its place and the default pointer shows.
    ASSERT_EQ(1, FastPath(9, "02 00 00 00 00 00 20 00 20 00 02 00 04 00 00 00 00 00 80 00"));
    // Such a shape needs 32 * 3 * 32 = 3072 XOR bytes and 4 * 32 = 128 AND bytes. The announced
    // lengths of 4 and 2 agree with the data that follows, so the update is well formed and the
    // session goes on; it is the conversion that fails.
    EXPECT_EQ("SetDefaultMousePointer\n", Take());
    EXPECT_EQ(0, surface.counters->live());
    ASSERT_EQ(1, FastPath(10, "02 00"));
    EXPECT_EQ("SetDefaultMousePointer\n", Take());
    EXPECT_FALSE(aborted());
}

TEST_F(DispatcherTest, LargePointerIsShownWithinTheAnnouncedSize) {
    // xorBpp 32, slot 2, hot spot (3, 4), 96 x 96, AND mask 12 bytes per row, XOR mask 384 per row.
    Bytes update = Hex("20 00 02 00 03 00 04 00 60 00 60 00");
    // Large pointers carry 32-bit mask lengths, AND first: 96 * 12 = 1152 and 96 * 384 = 36,864. A
    // 384 x 384 shape at 32 bits would need 589,824 bytes, beyond a 16-bit field.
    Put32(update, 96 * 12);
    Put32(update, 96 * 384);
    update.resize(update.size() + 96 * 12 + 96 * 384, 0);
    ASSERT_EQ(1, FastPath(12, update));
    EXPECT_EQ("CreateMousePointer 96x96 bpp=32 hot=(3,4) xor=36864 and=1152 -> pointer#1\nSetMousePointer pointer#1\n",
              Take());

    // 384 x 384 was not announced: read, not shown.
    Bytes large = Hex("20 00 02 00 00 00 00 00 80 01 80 01 00 00 00 00 00 00 00 00");
    // 80 01 is 0x0180 = 384 in each direction. Both masks are empty, so the result of 1 with no
    // calls means the size is turned down without treating the update as malformed.
    ASSERT_EQ(1, FastPath(12, large));
    EXPECT_EQ("", Take());
}

// ---- surface commands and frames ----

TEST_F(DispatcherTest, SurfaceBitsDrawExclusiveEdgesAndLargeRawImages) {
    session().setServerCapabilityEx(ServerCapExFrameAcknowledge);
    // 256 x 256 raw pixels: 262144 bytes, beyond any 16-bit length.
    const Bytes pixels(256 * 256 * 4, 0x5A);
    // Codec 0 means raw pixels and goes to the decoder recorded as "null", while codec 1 below
    // goes to "nsc". The whole 256 * 256 * 4 = 262,144 bytes must arrive in one call.
    ASSERT_EQ(1, FastPath(4, SurfaceBits(0, 0, 256, 256, 0, 256, 256, pixels)));
    EXPECT_EQ("ClipToRect (0,0,256,256)\nBlt (0,0,256,256) image=256x256\nFlush\n", Take());
    ASSERT_EQ(1u, decoder.calls.size());
    EXPECT_EQ("null", decoder.calls[0].kind);
    EXPECT_EQ(262144u, decoder.calls[0].length);

    ASSERT_EQ(1, FastPath(4, SurfaceBits(0, 0, 63, 63, 1, 64, 64, Hex("01 02 03"))));
    // The bitmap's 64 x 64 pixels, cut to the 63 x 63 destination.
    EXPECT_TRUE(Contains(Take(), "ClipToRect (0,0,63,63)\nBlt (0,0,64,64) image=64x64"));
    EXPECT_EQ("nsc", decoder.calls[1].kind);
    EXPECT_EQ(4u, connecter.getCodec());
    EXPECT_EQ(32u, connecter.getColorDepth());
}

TEST_F(DispatcherTest, RemoteFxSurfaceBitsGoThroughTheSurfacesTileDecoder) {
    // The published header and data messages: one 64 x 64 tile in a region of one rectangle.
    const Bytes header = PublishedVectors::HexBlock("ms-rdprfx.md", "### [MS-RDPRFX] 4.2.2 Encode Header Messages");
    const Bytes frame = PublishedVectors::HexBlock("ms-rdprfx.md", "### [MS-RDPRFX] 4.2.3 Encode Data Messages");
    // Checks the sizes of the published blocks first, so that a changed document shows up here and
    // not as a decoding failure further down.
    ASSERT_EQ(47u, header.size());
    ASSERT_EQ(1030u, frame.size());
    CRdpImageDecompressor<RdpColorRGBA> real;
    surface.decompressor = &real;
    session().setServerSupportedCodec(BitmapCodecs::RemoteFX);
    // The RemoteFX decoder depends on this call. Setting the codec in the session alone does not
    // bring it into being, so the call has to follow it and come before the first update.
    graphics->UpdateSettings();

    // Both commands name the same 64 x 64 destination, but only the second carries a tile. The
    // header message prepares the stream and draws nothing, hence one blit for two commands.
    ASSERT_EQ(1, FastPath(4, Join({SurfaceBits(100, 50, 164, 114, 2, 64, 64, header),
                                   SurfaceBits(100, 50, 164, 114, 2, 64, 64, frame)})));
    EXPECT_EQ("ClipToRect (100,50,64,64)\nBlt (100,50,64,64) image=64x64\nFlush\n", Take());
    EXPECT_EQ(8u, connecter.getCodec());
}

// While the client's disconnect request holds the drawing, a RemoteFX stream goes on without its
// tiles: the frame is acknowledged, nothing is drawn or counted as failed, and the stream draws again
// once the drawing resumes.
TEST_F(DispatcherTest, AHeldRemoteFxStreamIsReadWithoutItsTilesAndItsFramesAcknowledged) {
    const Bytes header = PublishedVectors::HexBlock("ms-rdprfx.md", "### [MS-RDPRFX] 4.2.2 Encode Header Messages");
    const Bytes frame = PublishedVectors::HexBlock("ms-rdprfx.md", "### [MS-RDPRFX] 4.2.3 Encode Data Messages");
    CRdpImageDecompressor<RdpColorRGBA> real;
    surface.decompressor = &real;
    session().setServerSupportedCodec(BitmapCodecs::RemoteFX);
    session().setServerCapabilityEx(ServerCapExFrameAcknowledge);
    graphics->UpdateSettings();

    graphics->HoldDrawing();
    ASSERT_EQ(1, FastPath(4, Join({FrameMarker(0, 5), SurfaceBits(100, 50, 164, 114, 2, 64, 64, header),
                                   SurfaceBits(100, 50, 164, 114, 2, 64, 64, frame), FrameMarker(1, 5)})));
    EXPECT_FALSE(Contains(Take(), "Blt"));
    EXPECT_EQ(0u, connecter.getFailedUpdateCount());
    EXPECT_FALSE(aborted());
    ASSERT_EQ(1u, socket.sent.size());
    // The sent message of type 0x38 carries just the frame number, 5, in little-endian order. The
    // server would otherwise keep waiting for a frame whose drawing was held back.
    EXPECT_EQ(Hex("05 00 00 00"), SentBody(0, 0x38));

    graphics->ResumeDrawing();
    // Only the data message is sent again, without the header message. It can draw only if the
    // stream's state was read and kept while the drawing was held.
    ASSERT_EQ(1, FastPath(4, SurfaceBits(100, 50, 164, 114, 2, 64, 64, frame)));
    EXPECT_TRUE(Contains(Take(), "ClipToRect (100,50,64,64)\nBlt (100,50,64,64) image=64x64\n"));
}

TEST_F(DispatcherTest, FramePresentsAtItsEndAndAcknowledgesIt) {
    session().setServerCapabilityEx(ServerCapExFrameAcknowledge);
    graphics->UpdateSettings();
    const Bytes bits = SurfaceBits(0, 0, 1, 1, 0, 1, 1, Hex("00 00 00 00"));
    // Two images in one frame, so that a present after each drawing would show up as a flush
    // between the two blits.
    ASSERT_EQ(1, FastPath(4, Join({FrameMarker(0, 7), bits, bits, FrameMarker(1, 7)})));
    const std::string calls = Take();
    EXPECT_LT(calls.rfind("Blt"), calls.find("Flush")) << "nothing is presented before the end marker";
    EXPECT_TRUE(Contains(calls, "image=1x1\nFlush\nFlush\n")) << "at the end marker, then after the update";
    ASSERT_EQ(1u, socket.sent.size());
    EXPECT_EQ(Hex("07 00 00 00"), SentBody(0, 0x38));

    // Orders inside a frame are not presented until it ends.
    ASSERT_EQ(1, FastPath(4, FrameMarker(0, 8)));
    // The open frame outlives the update that began it: this order arrives in an update of its own
    // and is still held back.
    ASSERT_EQ(1, FastPath(0, std::string("01 00 ") + kDstBlt));
    EXPECT_FALSE(Contains(Take(), "Flush"));
    // An end marker without frameId acknowledges frame 0.
    ASSERT_EQ(1, FastPath(4, "04 00 01 00"));
    EXPECT_EQ("Flush\nFlush\n", Take());
    EXPECT_EQ(Hex("00 00 00 00"), SentBody(1, 0x38));
    // With the frame closed, an update presents at its own end again.
    ASSERT_EQ(1, FastPath(0, std::string("01 00 ") + kDstBlt));
    EXPECT_TRUE(Contains(Take(), "Flush"));
}

TEST_F(DispatcherTest, FrameEndsWithoutAcknowledgement) {
    // Action 2 ends the frame without an acknowledgement.
    session().setServerCapabilityEx(ServerCapExFrameAcknowledge);
    graphics->UpdateSettings();
    ASSERT_EQ(1, FastPath(4, Join({FrameMarker(0, 1), FrameMarker(2, 1)})));
    // The frame's end presents once and the end of the update once more, just as with action 1;
    // only the answer is missing.
    EXPECT_EQ("Flush\nFlush\n", Take());
    EXPECT_TRUE(socket.sent.empty());

    // Without the capability, an end marker is not acknowledged either.
    DispatcherTest::graphics.reset(new CRdpGraphics(&connecter));
    // The new dispatcher has not been through UpdateSettings. The capability is still set in the
    // session, but it takes effect only through that call, so no answer goes out.
    ASSERT_EQ(1, FastPath(4, FrameMarker(1, 3)));
    EXPECT_TRUE(socket.sent.empty());
}

// What a frame marker and an acknowledgement charge the drawing budget: figures measured on the target
// (scripts/cpusweep.sh answers, about four instructions a unit as a desktop fill's), which a change
// has to measure again.
TEST_F(DispatcherTest, AFrameMarkerChargesFortyUnitsAndItsAcknowledgement384More) {
    session().setServerCapabilityEx(ServerCapExFrameAcknowledge);
    graphics->UpdateSettings();
    // The cases run in this order on one dispatcher, and each figure is for its own update alone:
    // the second expects 424 and not 464, so the count must start afresh with every update.
    const struct {
        const char* what;
        Bytes update;
        uint64_t charged;
        size_t answers;
    } cases[] = {{"a frame's begin", FrameMarker(0, 1), 40, 0},
                 {"a frame's end, acknowledged", FrameMarker(1, 1), 40 + 384, 1},
                 {"a frame's end without acknowledgement", FrameMarker(2, 2), 40, 0},
                 {"three frames, the newest acknowledged", Join({FrameMarker(1, 3), FrameMarker(1, 4), FrameMarker(1, 5)}),
                  3 * 40 + 384, 1}};
    for (const auto& c : cases) {
        // The socket's list grows from case to case, so the answers are counted as a difference.
        const size_t sent = socket.sent.size();
        ASSERT_EQ(1, FastPath(4, c.update)) << c.what;
        EXPECT_EQ(c.charged, graphics->getDrawingBudget().getWork()) << c.what;
        EXPECT_EQ(c.answers, socket.sent.size() - sent) << c.what;
    }
}

// A present redraws the whole desktop on the phone: it follows the update, not its frame markers.
TEST_F(DispatcherTest, AnUpdatePresentsAtMostTwiceWhateverItsFrameMarkers) {
    const Bytes bits = SurfaceBits(0, 0, 1, 1, 0, 1, 1, Hex("00 00 00 00"));
    Bytes frames;
    for (uint32_t i = 0; i < 300; ++i) frames = Join({frames, FrameMarker(0, i), bits, FrameMarker(1, i)});
    Bytes orders;
    // 150 pairs of a DstBlt and a frame end make 300 orders. The count field has to match them,
    // since the dispatcher reads as many orders as it announces.
    Put16(orders, 300);
    for (int i = 0; i < 150; ++i) orders = Join({orders, Hex(kDstBlt), Hex("36 01 00 00 00")});  // and a frame's end
    const struct {
        const char* what;
        uint8_t code;
        const Bytes& update;
    } cases[] = {{"300 frames of surface bits", 4, frames}, {"150 orders, each ended by a Frame Marker order", 0, orders}};
    for (const auto& c : cases) {
        ASSERT_EQ(1, FastPath(c.code, c.update)) << c.what;
        const std::string calls = Take();
        EXPECT_LE(Count(calls, "Flush\n"), 2u) << c.what;
        // "Flush\n" is 6 characters long. A shorter text would make the subtraction below wrap
        // around.
        ASSERT_GE(calls.size(), 6u) << c.what;
        EXPECT_EQ("Flush\n", calls.substr(calls.size() - 6)) << c.what << ": the last drawing is presented";
    }

    // A frame still open at the update's end is presented at its own end, in a later update.
    ASSERT_EQ(1, FastPath(4, Join({FrameMarker(0, 1), bits, FrameMarker(1, 1), FrameMarker(0, 2), bits,
                                   FrameMarker(1, 2), FrameMarker(0, 3), bits})));
    // The second frame's end is the one that no longer presents, and the third frame is still
    // open, so the end of the update does not present either.
    EXPECT_EQ(1u, Count(Take(), "Flush\n")) << "at the first frame's end only";
    ASSERT_EQ(1, FastPath(4, FrameMarker(1, 3)));
    EXPECT_EQ("Flush\nFlush\n", Take());
}

TEST_F(DispatcherTest, EndOfUpdateCommandEndsTheFrameAndSkipsTheRest) {
    ASSERT_EQ(1, FastPath(4, FrameMarker(0, 1)));
    // On its own, 05 00 is an unknown surface command and ends the connection. Here it follows 80
    // 00, so a result of 1 shows that the rest was never parsed.
    ASSERT_EQ(1, FastPath(4, Join({Hex("80 00"), Hex("05 00 ff ff ff")})));
    EXPECT_EQ("Flush\nFlush\n", Take()) << "the command presents, and the update after it";
    EXPECT_FALSE(graphics->getExecutionLayer().isInFrame());
    EXPECT_FALSE(aborted());
}

// ---- settings and finalisation ----

TEST_F(DispatcherTest, SettingsFollowTheCapabilityExchange) {
    // Palette mode needs both the depth of 8 and the server's capability.
    session().colorDepth = 8;
    session().setServerCapability(ServerCapColorIndex);
    graphics->UpdateSettings();
    EXPECT_TRUE(graphics->getExecutionLayer().isPaletteMode());
    EXPECT_EQ(8u, graphics->getExecutionLayer().getColorDepth());
    EXPECT_FALSE(graphics->hasRfxDecoder());

    // The palette capability is still set from above, so the new depth alone must switch palette
    // mode off. The same call also creates the RemoteFX decoder once the server has announced the
    // codec.
    session().colorDepth = 16;
    session().setServerSupportedCodec(BitmapCodecs::RemoteFX);
    graphics->UpdateSettings();
    EXPECT_FALSE(graphics->getExecutionLayer().isPaletteMode());
    EXPECT_TRUE(graphics->hasRfxDecoder());
    // Malformed RemoteFX data with a decoder present is still malformed.
    EXPECT_EQ(0, FastPath(4, SurfaceBits(0, 0, 64, 64, 2, 64, 64, Hex("c4 cc 06 00 00 00"))));
    // The codec is recorded although its data was refused, so a failed connection still tells what
    // the server was sending.
    EXPECT_EQ(8u, connecter.getCodec());
}

TEST_F(DispatcherTest, PrimarySurfaceIsResizedOnlyWhenTheSizeChanges) {
    CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(1024);
    advanced.setDesktopHeight(768);
    // The settings already hold this size, so the call succeeds without touching the surface.
    EXPECT_EQ(1, graphics->ResizePrimarySurface(1024, 768));
    EXPECT_EQ("", Take());
    EXPECT_EQ(1, graphics->ResizePrimarySurface(800, 600));
    EXPECT_EQ("ResizeSurface 0 800x600\n", Take());
    EXPECT_EQ(800, advanced.getDesktopWidth());
    EXPECT_EQ(600, advanced.getDesktopHeight());

    // When the surface refuses, the settings must keep 800 x 600, the size it still has. Storing
    // 640 x 480 first would make a repeated request look like no change.
    surface.resizeResult = 0;
    EXPECT_EQ(0, graphics->ResizePrimarySurface(640, 480));
    EXPECT_EQ(0x20006u, connecter.getErrorInfo());
    EXPECT_EQ(800, advanced.getDesktopWidth());
}

// ---- orders the client did not announce, and what the caches may hold ----

namespace {

// A nine-grid bitmap as a server streams it: Stream Bitmap First (BitmapSize 16-bit, one block of
// `data` bytes) and Create Nine-Grid Bitmap for entry `id`, 41 bytes for 4 bytes of data.
Bytes NineGridOrders(unsigned id, unsigned width, unsigned height, uint8_t bitmapFlags, const Bytes& data) {
    // The low two bits of the control byte are 2 for this class of orders and the rest is the
    // type: 0x0A is type 2, 0x12 below is type 4. This order takes 13 bytes and its data, the
    // second one 24, so 4 bytes of data give 41.
    Bytes b = {0x0A, bitmapFlags, 32};  // TS_ALTSEC_STREAM_BITMAP_FIRST, BitmapFlags, BitmapBpp
    Put16(b, 1);                         // TS_DRAW_NINEGRID
    Put16(b, width);
    Put16(b, height);
    Put16(b, static_cast<unsigned>(data.size()));  // BitmapSize
    // Equal to BitmapSize, so the stream is complete in one block and no Stream Bitmap Next order
    // has to follow.
    Put16(b, static_cast<unsigned>(data.size()));  // BitmapBlockSize
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(0x12);  // TS_ALTSEC_CREATE_NINEGRID_BITMAP
    b.push_back(32);
    Put16(b, id);
    Put16(b, 2);  // cx
    Put16(b, 2);  // cy
    Put32(b, 0);  // flFlags
    for (int i = 0; i < 4; ++i) Put16(b, 1);
    Put32(b, 0);  // crTransparent
    return b;
}

// One fast-path Orders update of `count` orders.
Bytes OrdersUpdate(unsigned count, const Bytes& orders) {
    // The count is of orders, not of bitmaps. Each nine-grid takes two, a stream and a create
    // order, so eight of them are announced as 16.
    Bytes b;
    Put16(b, count);
    b.insert(b.end(), orders.begin(), orders.end());
    return b;
}

// Eight 4096 x 4096 nine-grid bitmaps of 4 bytes of data each: 328 bytes of orders.
Bytes EightHugeNineGrids() {
    // At 4 bytes a pixel each bitmap claims 4096 * 4096 * 4 bytes = 64 MB, 512 MB for the eight,
    // although the orders together are only 328 bytes long.
    Bytes orders;
    for (unsigned id = 0; id < 8; ++id) {
        const Bytes one = NineGridOrders(id, 4096, 4096, 0, Hex("01 02 03 04"));
        orders.insert(orders.end(), one.begin(), one.end());
    }
    return orders;
}

class AnnouncedOrdersTest : public DispatcherTest {
protected:
    // The capability record as a real connection sends it in its Confirm Active.
    AnnouncedOrdersTest() {
        // The base fixture has already made the dispatcher, so the negotiated capabilities reach
        // it only through the UpdateSettings that follows. The same holds for AnnounceNineGrid.
        NegotiateAsConnected(connecter, surface);
        graphics->UpdateSettings();
    }
    void AnnounceNineGrid() {
        connecter.getClientCapabilities()->present[ClientCapabilities::DrawNineGrid] = true;
        graphics->UpdateSettings();
    }
    // Takes back what a refused update leaves behind, the dropped connection and its error, so
    // that the next update is judged on its own.
    void Reset() {
        socket.connected = true;
        connecter.setErrorInfo(0);
    }
};

}  // namespace

TEST_F(AnnouncedOrdersTest, NineGridBitmapsThatWereNeverAnnouncedAllocateNothing) {
    const Bytes orders = EightHugeNineGrids();
    ASSERT_EQ(328u, orders.size());
    // Taken after the orders are built, so that their own memory does not count as growth.
    const size_t before = qeltest::HeapInUse();
    EXPECT_EQ(0, FastPath(0, OrdersUpdate(16, orders)));
    const size_t grown = qeltest::HeapInUse() - before;
    // The bound of 64 KB leaves room for small allocations such as the error text, but is far
    // below the 64 MB that a single one of the bitmaps would take.
    EXPECT_LT(grown, size_t{64} << 10) << "heap growth in bytes";
    EXPECT_EQ(0x20005u, connecter.getErrorInfo());
    EXPECT_TRUE(aborted());
    EXPECT_EQ(nullptr, surface.cache.getNineGridEntry(0)->pixels.get());
}

TEST_F(AnnouncedOrdersTest, EveryOrderKindTheClientDidNotAnnounceFailsWith0x20005) {
    struct Case {
        const char* what;
        const char* hex;  // one order
    };
    const Case cases[] = {
        {"Mem3Blt", "09 0e 00 00 00"},
        {"DrawNineGrid", "09 07 00"},
        {"MultiDrawNineGrid", "09 08 00"},
        {"LineTo", "09 09 00 00"},
        {"SaveBitmap", "09 0b 00"},
        {"Polyline", "09 16 00"},
        {"Switch Surface", "02 ff ff"},
        {"Create Offscreen Bitmap", "06 00 00 10 00 10 00"},
        {"Stream Bitmap First", "0a 00 20 01 00 02 00 01 00 04 00 04 00 01 02 03 04"},
        {"Stream Bitmap Next", "0e 00 01 00 01 00 05"},
        {"Create Nine-Grid Bitmap", "12 20 07 00 02 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 00 00"},
        {"GDI+ First", "16 00"},
        {"GDI+ Cache First", "22 00 00 00 00 00 00 00 00 00 00 00"},
        {"Window", "2e 00"},
        {"Desktop Composition", "32 00"},
        // Brush support level 0: no surface caches brushes. Its data falls short of its length, which
        // only a refusal before its reader answers with 0x20005.
        {"Cache Brush", "03 07 00 00 00 07 00 01 08 08 81 ff aa 55 aa 55 aa 55 aa 55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        EXPECT_EQ(0, FastPath(0, OrdersUpdate(1, Hex(c.hex))));
        EXPECT_EQ(0x20005u, connecter.getErrorInfo());
        EXPECT_TRUE(aborted());
    }
    // What the client announces goes through: a frame marker, a cached colour table, a DstBlt.
    Reset();
    Bytes table = Hex("03");
    // The length field holds the size of the body less 7. Here the body is one byte of index, two
    // of count and two colours of 4 bytes, 3 + 8 = 11, which gives 4.
    Put16(table, 3 + 4 * 2 - 7);
    Put16(table, 0);
    table.push_back(1);  // TS_CACHE_COLOR_TABLE
    table.push_back(0);  // cacheIndex
    Put16(table, 2);     // numberColors
    for (int i = 0; i < 8; ++i) table.push_back(0);
    const Bytes announced = Join({Hex("36 00 00 00 00"), table, Hex(kDstBlt), Hex("36 01 00 00 00")});
    // Four orders of three classes share one update. A wrong length in the colour table would
    // misplace the start of the DstBlt and fail the whole update.
    EXPECT_EQ(1, FastPath(0, OrdersUpdate(4, announced)));
    EXPECT_EQ(0u, connecter.getErrorInfo());
    EXPECT_FALSE(aborted());
}

TEST_F(AnnouncedOrdersTest, AnnouncedNineGridsStayWithinTheDesktopAndTheAnnouncedCacheSize) {
    AnnounceNineGrid();
    // Larger than the desktop and than the cache: refused as malformed, nothing allocated.
    const size_t before = qeltest::HeapInUse();
    EXPECT_EQ(0, FastPath(0, OrdersUpdate(16, EightHugeNineGrids())));
    EXPECT_LT(qeltest::HeapInUse() - before, size_t{64} << 10) << "heap growth in bytes";
    // Once announced, the same orders are refused for their size, as malformed with 0x10004, and
    // no longer as unsupported with 0x20005.
    EXPECT_EQ(0x10004u, connecter.getErrorInfo());

    // 256 x 256 entries take 256 KB each: ten fill the 2560 KB the client announced, an eleventh
    // does not fit, one replacing a kept entry does.
    Reset();
    const size_t start = qeltest::HeapInUse();
    Bytes orders;
    for (unsigned id = 0; id < 10; ++id) {
        const Bytes one = NineGridOrders(id, 256, 256, 0x02, Hex("01 02 03 04"));
        orders.insert(orders.end(), one.begin(), one.end());
    }
    EXPECT_EQ(1, FastPath(0, OrdersUpdate(20, orders)));
    const size_t ten = qeltest::HeapInUse() - start;
    // The lower bound proves that all ten are really kept: 10 * 256 * 256 * 4 bytes are exactly
    // 2560 KB. The upper one allows 64 KB for bookkeeping and for the test's own vectors.
    EXPECT_GE(ten, size_t{2560} << 10);
    EXPECT_LE(ten, (size_t{2560} + 64) << 10) << "heap growth in bytes";
    // Entry 3 already exists, so its old 256 KB must be deducted before the new ones are compared
    // with the limit. Counted on top, they would make 2816 KB and be refused.
    EXPECT_EQ(1, FastPath(0, OrdersUpdate(2, NineGridOrders(3, 256, 256, 0x02, Hex("05 06 07 08")))));
    EXPECT_EQ(0, FastPath(0, OrdersUpdate(2, NineGridOrders(10, 256, 256, 0x02, Hex("05 06 07 08")))));
    EXPECT_EQ(0x10004u, connecter.getErrorInfo());
    EXPECT_EQ(nullptr, surface.cache.getNineGridEntry(10)->pixels.get());
    EXPECT_LE(qeltest::HeapInUse() - start, (size_t{2560} + 64) << 10) << "heap growth in bytes";
}

namespace {

// A store that opens, holds nothing and keeps nothing. The key list needs a store to be present,
// while the keys themselves come from the cache.
class NullStore : public IPersistentCacheManager {
public:
    int Open(const RdpString&) override { return 1; }
    unsigned Load(tagBitmapCacheElement*, unsigned) override { return 0; }
    void Store(tagBitmapCacheElement*, unsigned) override {}
};

// Hands out no store until a test sets one, which is how the missing store is tested.
class StoreSurface : public CRecordingRdpGraphics {
public:
    IPersistentCacheManager* GetPersistentCacheManager() override { return store; }
    IPersistentCacheManager* store = nullptr;
};

class KeyListTest : public DispatcherTest {
protected:
    KeyListTest() {
        connecter.setUserGraphics(&keySurface);
        // Fills the third cache directly, without loading bitmaps. Key i is 0x1000 + i, so the
        // first key of a message tells at which entry it starts. count has to match the array's
        // length.
        tagBitmapCache* cache = keySurface.cache.getBitmapCache(2);
        cache->entries.reset(new tagBitmapCacheElement[400]);
        cache->count = 400;
        for (unsigned i = 0; i < 400; ++i) cache->entries[i].key = 0x1000 + i;
    }
    NullStore store;
    StoreSurface keySurface;
};

}  // namespace

TEST_F(KeyListTest, FourHundredKeysGoOutIn169_169_62) {
    keySurface.store = &store;
    graphics->setPendingKeys(400);
    ASSERT_EQ(1, graphics->SendPersistentKeyList());
    ASSERT_EQ(3u, socket.sent.size());
    // At most 169 keys go into one message, whose body is then 24 + 169 * 8 = 1376 bytes; 400 =
    // 169 + 169 + 62. Flag 1 marks the first message and 2 the last, so one in the middle has 0.
    const unsigned counts[] = {169, 169, 62}, firsts[] = {0, 169, 338}, flags[] = {1, 0, 2};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes body = SentBody(i, 0x2B);
        ASSERT_EQ(24u + counts[i] * 8u, body.size());
        EXPECT_EQ(counts[i], unsigned(body[4] | body[5] << 8)) << "numEntriesCache2";
        EXPECT_EQ(400u, unsigned(body[14] | body[15] << 8)) << "totalEntriesCache2";
        EXPECT_EQ(flags[i], body[20]) << "bBitMask";
        // The keys begin at offset 24. The second message starts with entry 169, so its first key
        // is 0x1000 + 169 = 0x10A9.
        EXPECT_EQ(0x1000u + firsts[i], unsigned(body[24] | body[25] << 8)) << "first key";
    }
    EXPECT_EQ(0, graphics->getPendingKeys());
    EXPECT_TRUE(graphics->getExecutionLayer().isKeyListSent());
    EXPECT_EQ(1, graphics->SendPersistentKeyList()) << "nothing more to send";
    EXPECT_EQ(3u, socket.sent.size());
}

TEST_F(KeyListTest, OnePduCarriesBothFlagsAndFailuresKeepTheCount) {
    keySurface.store = &store;
    graphics->setPendingKeys(5);
    ASSERT_EQ(1, graphics->SendPersistentKeyList());
    // Five keys fit into one message, which is first and last at once: 1 | 2 = 3.
    EXPECT_EQ(3, SentBody(0, 0x2B).at(20));

    graphics->setPendingKeys(200);
    // 200 keys need two messages, 169 and 31. The one send left carries the first and the second
    // fails. The pending count stays at 200 and not 31, because the list was not delivered as a
    // whole.
    socket.sendsLeft = 1;
    EXPECT_EQ(0, graphics->SendPersistentKeyList());
    EXPECT_EQ(200, graphics->getPendingKeys());
    EXPECT_EQ(2u, socket.sent.size()) << "nothing after the failed PDU";
}

TEST_F(KeyListTest, KeysWithoutAStoreFailWith0x20020) {
    graphics->setPendingKeys(3);
    // The store is looked for before anything is sent, so the server never sees part of a list the
    // client cannot back.
    EXPECT_EQ(0, graphics->SendPersistentKeyList());
    EXPECT_EQ(0x20020u, connecter.getErrorInfo());
    EXPECT_TRUE(socket.sent.empty());
}
