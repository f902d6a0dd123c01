#include "Graphics/CRdpSecondaryOrderDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/RecordingOrderHandler.h"
#include "PublishedVectors.h"
#include "TestSupport/HeapInUse.h"

using namespace RDP;
using RDPTest::Cat;
using RDPTest::kGdi;
using RDPTest::RecordingOrderHandler;

namespace {

class SecondaryOrders : public ::testing::Test {
protected:
    // Runs `bytes` as one Orders update of `count` orders.
    OrderResult::xcode_enum Update(const std::vector<uint8_t>& bytes, unsigned count = 1) {
        RdpReader data(bytes.data(), bytes.size());
        return decoder.ProcessUpdateOrders(count, data, static_cast<unsigned>(bytes.size()));
    }
    OrderResult::xcode_enum Update(const std::string& hex, unsigned count = 1) {
        return Update(PublishedVectors::Hex(hex), count);
    }
    // A secondary order of `type` around `body`.
    static std::vector<uint8_t> Secondary(uint8_t type, uint16_t extraFlags, const std::vector<uint8_t>& body) {
        const uint16_t orderLength = static_cast<uint16_t>(body.size() - 7);
        std::vector<uint8_t> order = {0x03, static_cast<uint8_t>(orderLength), static_cast<uint8_t>(orderLength >> 8),
                                      static_cast<uint8_t>(extraFlags), static_cast<uint8_t>(extraFlags >> 8), type};
        return Cat(order, body);
    }
    std::string Last() const { return handler.calls.empty() ? "" : handler.calls.back(); }

    RecordingOrderHandler handler;
    CRdpOrderDecoder decoder{handler};
};

struct PublishedCase {
    const char* heading;
    OrderResult::xcode_enum result;
    const char* expected;
};

const PublishedCase kPublished[] = {
    {"] 4.2.1 Cache Bitmap (Revision 1)", OrderResult::Ok,
     "CacheImage cache=0 index=0 flags=0x0 key=0x0 16x1 bpp=8 codec=0xffff compressed=1 len=1 data=10"},
    {"] 4.2.2 Cache Bitmap (Revision 2)", OrderResult::Ok,
     "CacheImage cache=1 index=32767 flags=0x19 key=0x0 32x32 bpp=16 codec=0xffff compressed=1 len=220 "
     "data=85ffff99..0842ffff(220)"},
    {"] 4.2.3 Cache Color Table", OrderResult::Ok, "CacheColorTable index=0 colors=256 first=00000000 last=ffffff00"},
    // Glyphs and brushes are read, and refused by this client's handler.
    {"] 4.2.4 Cache Glyph (Revision 1)", OrderResult::Unsupported,
     "CacheGlyph rev=1 cache=7 glyphs=3 [49:(0,-8) 5x8 c0c0c0c0c0c0c0f8, 50:(0,-6) 6x8 7ccccccccc7c0c78, "
     "51:(0,-8) 7x8 7cc6c6c6c6c6c67c] unicode=4c0067004f00"},
    {"] 4.2.5 Cache Glyph (Revision 2)", OrderResult::Unsupported,
     "CacheGlyph rev=2 cache=7 glyphs=1 [52:(0,-9) 3x3 a0a0a000] unicode=2200"},
    {"] 4.2.6 Cache Brush", OrderResult::Unsupported,
     "CacheBrush entry=0 format=1 8x8 style=0x81 bytes=8 data=aa55aa55aa55aa55"},
    {"] 4.2.7 Cache Bitmap (Revision 3)", OrderResult::Ok,
     "CacheImage cache=0 index=32767 flags=0x12 key=0xb7655274bcec5035 5x2 bpp=32 codec=0x0 compressed=0 len=40 "
     "data=5b4f45ff..5b5045ff(40)"},
    {"] 4.3.1 Create Offscreen Bitmap", OrderResult::Ok, "CreateOffscreenBitmap id=0 352x16 delete=1:0200"},
    {"] 4.3.2 Switch Surface", OrderResult::Ok, "SwitchSurface 65535"},
    // Nothing draws GDI+ records: the cache-first order is stepped over, the others are refused.
    {"] 4.3.6.1 Example 1", OrderResult::Ok, ""},
    {"] 4.3.6.2 Example 2", OrderResult::Ok, ""},
    {"] 4.3.7 Draw GDI+ Cache Next", OrderResult::Unsupported, ""},
    {"] 4.3.8 Draw GDI+ Cache End", OrderResult::Unsupported, ""},
    {"] 4.3.9 Draw GDI+ First", OrderResult::Unsupported, ""},
    {"] 4.3.10 Draw GDI+ Next", OrderResult::Unsupported, ""},
    {"] 4.3.11 Draw GDI+ End", OrderResult::Unsupported, ""},
};

TEST_F(SecondaryOrders, PublishedOrdersDecode) {
    for (const PublishedCase& c : kPublished) {
        SCOPED_TRACE(c.heading);
        handler.calls.clear();
        std::vector<uint8_t> order = PublishedVectors::HexBlock(kGdi, c.heading);
        ASSERT_FALSE(order.empty());
        // A second order after it shows where the first one ended.
        std::vector<uint8_t> update = Cat(order, PublishedVectors::Hex("36 01 00 00 00"));
        EXPECT_EQ(c.result, Update(update, 2));
        if (*c.expected) {
            ASSERT_FALSE(handler.calls.empty());
            EXPECT_EQ(c.expected, handler.calls[0]);
        }
        if (c.result == OrderResult::Ok) {
            EXPECT_EQ("FrameMarker 1", Last());
        }
    }
}

TEST_F(SecondaryOrders, PublishedBitmapDataIsHandedOverExactly) {
    ASSERT_EQ(OrderResult::Ok, Update(PublishedVectors::HexBlock(kGdi, "] 4.2.2 Cache Bitmap (Revision 2)")));
    EXPECT_EQ(PublishedVectors::HexBlock(kGdi, "] 4.2.2 Cache Bitmap (Revision 2)", 1), handler.lastImage);
    // A revision-2 bitsPerPixelId of 4 is 15 bits deep in a 15-bit session.
    decoder.setColorDepth(15);
    ASSERT_EQ(OrderResult::Ok, Update(PublishedVectors::HexBlock(kGdi, "] 4.2.2 Cache Bitmap (Revision 2)")));
    EXPECT_NE(std::string::npos, Last().find(" bpp=15 "));
}

TEST_F(SecondaryOrders, PublishedNineGridStream) {
    // The published first block (the whole 378-byte bitmap) and the published nine-grid creation.
    std::vector<uint8_t> first = PublishedVectors::HexBlock(kGdi, "] 4.3.4 Stream Bitmap First");
    std::vector<uint8_t> create = PublishedVectors::HexBlock(kGdi, "] 4.3.3 Create NineGrid Bitmap");
    ASSERT_EQ(393u, first.size());
    // Without a stream the creation fails.
    EXPECT_EQ(OrderResult::Failed, Update(create));
    ASSERT_EQ(OrderResult::Ok, Update(Cat(first, create), 2));
    EXPECT_EQ("CacheNineGrid id=65 8x427 flags=0x5 margins=(0,7,7,2) transparent=0x1 4x30 bpp=32 codec=0xffff "
              "compressed=1 len=378 data=021cdf60..dc28e702(378)",
              Last());
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + 15, first.end()), handler.lastImage);
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
}

// A stream of 10 bytes: first block 4, next blocks 3 and 3.
const char kFirst10[] = "0a 02 20 01 00 02 00 01 00 0a 00 04 00 01 02 03 04";
const char kNext3a[] = "0e 00 01 00 03 00 05 06 07";
const char kNext3b[] = "0e 00 01 00 03 00 08 09 0a";
const char kNineGrid32[] = "12 20 07 00 02 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 00 00";

TEST_F(SecondaryOrders, StreamedBitmapAssemblesAcrossUpdates) {
    ASSERT_EQ(OrderResult::Ok, Update(kFirst10));
    ASSERT_EQ(OrderResult::Ok, Update(kNext3a));
    EXPECT_EQ(7u, decoder.getSecondaryDecoder().streamWritten());
    ASSERT_EQ(OrderResult::Ok, Update(kNext3b));
    ASSERT_EQ(OrderResult::Ok, Update(kNineGrid32));
    EXPECT_EQ(PublishedVectors::Hex("01 02 03 04 05 06 07 08 09 0a"), handler.lastImage);
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
}

TEST_F(SecondaryOrders, StreamedBitmapFailures) {
    // A next block that would overflow the buffer fails and discards the stream.
    ASSERT_EQ(OrderResult::Ok, Update(kFirst10));
    ASSERT_EQ(OrderResult::Ok, Update(kNext3a));
    EXPECT_EQ(OrderResult::Failed, Update("0e 00 01 00 04 00 08 09 0a 0b"));
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
    // A next block of another type, or without a stream, fails.
    EXPECT_EQ(OrderResult::Failed, Update(kNext3a));
    ASSERT_EQ(OrderResult::Ok, Update(kFirst10));
    EXPECT_EQ(OrderResult::Failed, Update("0e 00 02 00 03 00 05 06 07"));
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
    // A first block larger than the bitmap is dropped, but the order succeeds.
    ASSERT_EQ(OrderResult::Ok, Update("0a 02 20 01 00 02 00 01 00 02 00 03 00 01 02 03"));
    EXPECT_TRUE(decoder.getSecondaryDecoder().isStreaming());
    EXPECT_EQ(0u, decoder.getSecondaryDecoder().streamWritten());
    // A nine-grid creation of 16 bits per pixel consumes its 23 bytes and fails; the stream stays.
    ASSERT_EQ(OrderResult::Ok, Update(kFirst10));
    EXPECT_EQ(OrderResult::Failed, Update("12 10 07 00 02 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 00 00"));
    EXPECT_TRUE(decoder.getSecondaryDecoder().isStreaming());
    // An incomplete stream is no bitmap: the creation fails and the stream is gone.
    handler.calls.clear();
    EXPECT_EQ(OrderResult::Failed, Update(kNineGrid32));
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
    EXPECT_TRUE(handler.calls.empty());
    // A stream of another type is refused; a size beyond what its dimensions need, too.
    EXPECT_EQ(OrderResult::Failed, Update("0a 02 20 02 00 02 00 01 00 0a 00 00 00"));
    EXPECT_EQ(OrderResult::Failed, Update("0a 06 20 01 00 02 00 01 00 00 10 00 00 00 00"));
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
    // A creation with fewer than 23 bytes fails without touching the stream.
    ASSERT_EQ(OrderResult::Ok, Update(kFirst10));
    EXPECT_EQ(OrderResult::Failed, Update("12 20 07 00 02 00 01 00 00 00 00 00 01 00 01 00 00 00 00 00 00 00 00"));
    EXPECT_TRUE(decoder.getSecondaryDecoder().isStreaming());
    // The order history reset leaves the stream alone.
    decoder.ClearOrdersHistory();
    EXPECT_TRUE(decoder.getSecondaryDecoder().isStreaming());
}

TEST_F(SecondaryOrders, CacheBitmapRevisionOne) {
    // Uncompressed (type 0), and compressed with its 8-byte header (type 2 without 0x0400).
    EXPECT_EQ(OrderResult::Ok, Update("03 04 00 00 00 00 01 00 02 01 20 02 00 05 00 aa bb"));
    EXPECT_EQ("CacheImage cache=1 index=5 flags=0x0 key=0x0 2x1 bpp=32 codec=0xffff compressed=0 len=2 data=aabb", Last());
    EXPECT_EQ(OrderResult::Ok, Update("03 0c 00 00 00 02 00 00 02 01 10 0a 00 07 00 01 02 03 04 05 06 07 08 cc dd"));
    EXPECT_EQ("CacheImage cache=0 index=7 flags=0x0 key=0x0 2x1 bpp=16 codec=0xffff compressed=1 len=2 data=ccdd", Last());
    // A bitmapLength below the header, or beyond the order, fails.
    EXPECT_EQ(OrderResult::Failed, Update("03 04 00 00 00 02 00 00 02 01 10 02 00 07 00 cc dd"));
    EXPECT_EQ(OrderResult::Failed, Update("03 04 00 00 00 00 01 00 02 01 20 03 00 05 00 aa bb"));
}

TEST_F(SecondaryOrders, CacheBitmapRevisionTwo) {
    struct Case {
        const char* hex;
        OrderResult::xcode_enum result;
        const char* expected;
    } cases[] = {
        // cacheId 2, 32 bpp, a persistent key, one-byte width, height, length and cacheIndex
        {"03 06 00 32 01 04 01 00 00 00 02 00 00 00 02 01 01 05 ee", OrderResult::Ok,
         "CacheImage cache=2 index=5 flags=0x2 key=0x200000001 2x1 bpp=32 codec=0xffff compressed=0 len=1 data=ee"},
        // a two-byte cacheIndex; a length beyond the order
        {"03 ff ff 30 00 04 01 01 01 80 05 ee", OrderResult::Ok,
         "CacheImage cache=0 index=5 flags=0x0 key=0x0 1x1 bpp=32 codec=0xffff compressed=0 len=1 data=ee"},
        {"03 fe ff 30 00 04 01 01 02 00 ee", OrderResult::Failed, ""},
        // height same as width; do not cache: the flag reaches the handler
        {"03 fd ff b0 08 04 03 01 00 ee", OrderResult::Ok,
         "CacheImage cache=0 index=0 flags=0x11 key=0x0 3x3 bpp=32 codec=0xffff compressed=0 len=1 data=ee"},
        // an unknown bitsPerPixelId leaves bpp 0
        {"03 fe ff 38 00 04 01 01 01 00 ee", OrderResult::Ok,
         "CacheImage cache=0 index=0 flags=0x0 key=0x0 1x1 bpp=0 codec=0xffff compressed=0 len=1 data=ee"},
        // compressed with a header: the header counts in bitmapLength
        {"03 06 00 30 00 05 01 01 09 00 01 02 03 04 05 06 07 08 ee", OrderResult::Ok,
         "CacheImage cache=0 index=0 flags=0x0 key=0x0 1x1 bpp=32 codec=0xffff compressed=1 len=1 data=ee"},
        {"03 fe ff 30 00 05 01 01 01 00 ee", OrderResult::Failed, ""},
        // cacheId 4 and above fail
        {"03 fe ff 34 00 04 01 01 01 00 ee", OrderResult::Failed, ""},
        // 32767 x 32767 is beyond any image this client makes
        {"03 fe ff b0 00 04 ff ff 01 00 ee", OrderResult::Failed, ""},
    };
    for (const Case& c : cases) {
        handler.calls.clear();
        EXPECT_EQ(c.result, Update(c.hex)) << c.hex;
        EXPECT_EQ(c.expected, Last()) << c.hex;
    }
}

TEST_F(SecondaryOrders, CacheBitmapRevisionTwoLengthEncodings) {
    // FOUR_BYTE_UNSIGNED_ENCODING: 0x41 0x02 is 0x102, 0xc0 0x00 0x01 0x00 is 0x100.
    struct Case {
        const char* length;
        size_t value;
    } cases[] = {{"41 02", 0x102}, {"c0 00 01 00", 0x100}, {"3f", 0x3f}};
    for (const Case& c : cases) {
        std::vector<uint8_t> body = Cat(Cat(PublishedVectors::Hex("01 01"), PublishedVectors::Hex(c.length)),
                                        PublishedVectors::Hex("00"));
        body.resize(body.size() + c.value, 0x5a);
        ASSERT_EQ(OrderResult::Ok, Update(Secondary(4, 0x30, body))) << c.length;
        EXPECT_EQ(c.value, handler.lastImage.size()) << c.length;
        body.pop_back();
        EXPECT_EQ(OrderResult::Failed, Update(Secondary(4, 0x30, body))) << c.length;
    }
}

TEST_F(SecondaryOrders, CacheBitmapRevisionThree) {
    // cacheId 2 with an extended header before the data; cacheId 3 fails.
    std::string header24(24 * 3, ' ');
    for (int i = 0; i < 24; ++i) header24.replace(i * 3, 2, "99");
    const std::string order = "03 29 00 02 00 08 04 00 01 00 00 00 02 00 00 00 20 01 00 00 01 00 01 00 02 00 00 00" +
                              header24 + "aa bb";
    EXPECT_EQ(OrderResult::Ok, Update(order));
    EXPECT_EQ("CacheImage cache=2 index=4 flags=0x2 key=0x200000001 1x1 bpp=32 codec=0x0 compressed=0 len=2 data=aabb",
              Last());
    EXPECT_EQ(OrderResult::Failed, Update("03 03 00 03 00 08 04 00 01 00 00 00 02 00 00 00"));
    // An NSCodec bitmap is compressed; data beyond the order fails.
    EXPECT_EQ(OrderResult::Ok, Update("03 10 00 00 08 08 00 00 00 00 00 00 00 00 00 00 20 00 00 01 01 00 01 00 01 00 00 00 ee"));
    EXPECT_EQ("CacheImage cache=0 index=0 flags=0x12 key=0x0 1x1 bpp=32 codec=0x1 compressed=1 len=1 data=ee", Last());
    EXPECT_EQ(OrderResult::Failed, Update("03 10 00 00 00 08 00 00 00 00 00 00 00 00 00 00 20 00 00 01 01 00 01 00 02 00 00 00 ee"));
}

TEST_F(SecondaryOrders, ColorGlyphAndBrushOrdersCheckTheirLengths) {
    // A colour table of 2 entries, then one whose entries run past the body.
    EXPECT_EQ(OrderResult::Ok, Update("03 04 00 00 00 01 03 02 00 01 02 03 00 04 05 06 00"));
    EXPECT_EQ("CacheColorTable index=3 colors=2 first=01020300 last=04050600", Last());
    EXPECT_EQ(OrderResult::Failed, Update("03 00 00 00 00 01 03 02 00 01 02 03 00"));
    // A glyph whose mask runs past the body; a unicode flag without the characters.
    EXPECT_EQ(OrderResult::Failed, Update("03 06 00 00 00 03 07 01 31 00 00 00 f8 ff 05 00 08 00 c0"));
    EXPECT_EQ(OrderResult::Failed, Update("03 02 00 37 01 03 34 00 49 03 03 a0 a0 a0 00"));
    // A brush with fewer bytes than iBytes.
    EXPECT_EQ(OrderResult::Failed, Update("03 01 00 00 00 07 00 01 08 08 81 08 aa 55"));
    // A handler that takes glyphs lets the update go on.
    handler.glyphAnswer = OrderResult::Ok;
    EXPECT_EQ(OrderResult::Ok, Update(PublishedVectors::HexBlock(kGdi, "] 4.2.5 Cache Glyph (Revision 2)")));
}

TEST_F(SecondaryOrders, HandlerFailuresFailTheUpdate) {
    handler.answer = OrderResult::Failed;
    EXPECT_EQ(OrderResult::Failed, Update(PublishedVectors::HexBlock(kGdi, "] 4.2.7 Cache Bitmap (Revision 3)")));
    EXPECT_EQ(OrderResult::Failed, Update(PublishedVectors::HexBlock(kGdi, "] 4.2.3 Cache Color Table")));
    EXPECT_EQ(OrderResult::Failed, Update(std::string(kFirst10) + kNext3a + kNext3b + kNineGrid32, 4));
    EXPECT_FALSE(decoder.getSecondaryDecoder().isStreaming());
}

TEST_F(SecondaryOrders, FrameMarkersAndOffscreenDeleteLists) {
    EXPECT_EQ(OrderResult::Ok, Update("36 00 00 00 00 36 01 00 00 00 36 02 00 00 00", 3));
    ASSERT_EQ(3u, handler.calls.size());
    EXPECT_EQ("FrameMarker 0", handler.calls[0]);
    EXPECT_EQ("FrameMarker 2", handler.calls[2]);
    EXPECT_EQ(OrderResult::Failed, Update("36 00 00 00"));
    // A delete list longer than the update fails.
    EXPECT_EQ(OrderResult::Failed, Update("06 00 80 60 01 10 00 02 00 02 00"));
    EXPECT_EQ(OrderResult::Ok, Update("06 05 00 60 01 10 00"));
    EXPECT_EQ("CreateOffscreenBitmap id=5 352x16 delete=0:", Last());
}

TEST_F(SecondaryOrders, OffscreenBitmapsStayWithinTheAnnouncedCache) {
    // The default record announces 20 entries and 1024 KB; a 16-bit session counts 2 bytes a pixel.
    struct Case {
        const char* what;
        const char* hex;
        OrderResult::xcode_enum result;
    } cases[] = {
        {"the last entry", "06 13 00 00 02 00 02", OrderResult::Ok},          // 512 x 512: 512 KB
        {"an id beyond the entries", "06 14 00 01 00 01 00", OrderResult::Failed},
        {"larger than the whole cache", "06 00 00 00 04 01 02", OrderResult::Failed},  // 1024 x 513
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, Update(c.hex)) << c.what;
}

TEST_F(SecondaryOrders, StreamedBitmapBufferFollowsTheBytesThatArrive) {
    // 512 x 320 decodes to 640 KB, within the nine-grid cache; the first block claims all of it as
    // BitmapSize (32-bit) and brings 4 bytes.
    const size_t before = qeltest::HeapInUse();
    ASSERT_EQ(OrderResult::Ok, Update("0a 04 20 01 00 00 02 40 01 00 00 0a 00 04 00 01 02 03 04"));
    EXPECT_LT(qeltest::HeapInUse() - before, size_t{4096}) << "heap growth in bytes";
    // Blocks of 1000 bytes: the buffer never holds more than twice what arrived.
    std::vector<uint8_t> next = PublishedVectors::Hex("0e 00 01 00 e8 03");
    next.resize(next.size() + 1000, 0x5A);
    for (unsigned i = 1; i <= 40; ++i) {
        ASSERT_EQ(OrderResult::Ok, Update(next)) << i;
        const size_t written = 4 + 1000 * i;
        ASSERT_EQ(written, decoder.getSecondaryDecoder().streamWritten());
        EXPECT_LT(qeltest::HeapInUse() - before, 2 * written + 4096) << i << ": heap growth in bytes";
    }
}

TEST_F(SecondaryOrders, ParseBitmapExReadsTheExtendedBitmapData) {
    std::vector<uint8_t> bytes = PublishedVectors::Hex("10 00 00 02 40 00 20 00 03 00 00 00 01 02 03 ff");
    RdpReader cursor(bytes.data(), bytes.size());
    CRdpImage image;
    ASSERT_TRUE(CRdpSecondaryOrderDecoder::ParseBitmapEx(cursor, image));
    EXPECT_EQ(16, image.bpp);
    EXPECT_EQ(CRdpImage::kCodecRemoteFX, image.codecId);
    EXPECT_EQ(64, image.width);
    EXPECT_EQ(32, image.height);
    EXPECT_EQ(3u, image.dataLength);
    EXPECT_EQ(3u, image.data.remaining());
    EXPECT_EQ(1u, cursor.remaining());
    // A length beyond the bytes fails.
    bytes = PublishedVectors::Hex("10 00 00 02 40 00 20 00 05 00 00 00 01 02 03 ff");
    cursor = RdpReader(bytes.data(), bytes.size());
    EXPECT_FALSE(CRdpSecondaryOrderDecoder::ParseBitmapEx(cursor, image));
}

}  // namespace
