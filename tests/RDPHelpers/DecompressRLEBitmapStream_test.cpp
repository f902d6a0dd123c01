/*
 * Tests the interleaved RLE bitmap decoder from several directions: hand-written streams whose
 * pixels are spelled out, published examples, stored desktop frames, random streams, and a round
 * trip through an encoder. The hand-written and stored cases mostly go through Decode, which hands
 * back the status together with the destination, so a test can also check what a refused stream
 * left behind. Streams carry the bottom row first while the destination has the top row first,
 * which is why several comparisons flip the row index. The random tests share one generator and
 * call the decoder templates directly, to compare the fast path, the per-pixel reference path and
 * the 8-bit palette path on the same bytes.
 */
#include "RDPHelpers/DecompressRLEBitmapStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/TestSupport/RleEncoder.h"
#include "tests/TestSupport/SharedData.h"

using RDPHelpers::ColorReader15;
using RDPHelpers::ColorReader16;
using RDPHelpers::ColorReader24;
using RDPHelpers::ColorReader8;
using RDPHelpers::RlePath;

namespace {

// Fill value for a destination before decoding. Its top byte is 0x5A, while decoded pixels carry
// alpha 0xFF, so a pixel that was never written can't pass for a decoded one.
constexpr uint32_t kGarbage = 0x5A5A5A5Au;
// Background value on the first scanline, where there is no row below to copy. As a 32-bit value
// the alpha sits in the top byte.
constexpr uint32_t kBlack = 0xFF000000u;
// The foreground colour in force until an order sets another. XOR with it inverts the colour bits,
// so red above becomes cyan.
constexpr uint32_t kWhite = 0xFFFFFFFFu;

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return RdpColorRGBA::Make(r, g, b); }

// Status and destination are kept together because some tests also require a refused stream to
// leave the pixels at kGarbage.
struct Result {
    int ok;
    std::vector<uint32_t> pixels;  // destination rows, top row first
};

// Decodes with an exactly sized source and destination, so that any stray access is caught.
Result Decode(unsigned bpp, unsigned width, unsigned height, const std::vector<uint8_t>& stream,
              bool compressed = true, const uint32_t* palette = nullptr) {
    // The result starts as failed and filled with kGarbage. The product is computed in size_t, and
    // a zero width or height gives an empty vector, which the tests for images without pixels
    // depend on.
    Result r{0, std::vector<uint32_t>(size_t{width} * height, kGarbage)};
    std::vector<uint8_t> source(stream);
    // The capacity is given in bytes, four for each pixel. An empty stream is passed as a null
    // pointer with size 0, so that combination is exercised too. Width, height and depth are
    // narrowed to 16 bits, so callers must stay below 65536.
    r.ok = RDPHelpers::DecompressRLEBitmapStream<RdpColorRGBA>(
        reinterpret_cast<uint8_t*>(r.pixels.data()), r.pixels.size() * 4, static_cast<uint16_t>(width),
        static_cast<uint16_t>(height), source.empty() ? nullptr : source.data(), static_cast<uint32_t>(source.size()),
        static_cast<uint16_t>(bpp), compressed, palette);
    return r;
}

using Bytes = std::vector<uint8_t>;

}  // namespace

TEST(DecompressRLEBitmapStream, RawPixelsExpandEachColourDepth) {
    // One wire pixel and the colour it must expand to. Multi-byte pixels are stored low byte
    // first: 0x21 0x04 is 0x0421, three 5-bit channels of 1, and each widens to 8. At 16 bpp green
    // has six bits, so 0x0020 is green 1 and widens to 4. At 32 bpp the fourth byte, 0x40, doesn't
    // reach the result.
    struct Case {
        unsigned bpp;
        Bytes pixel;
        uint32_t expected;
    } cases[] = {
        {15, {0xFF, 0x7F}, Rgb(0xFF, 0xFF, 0xFF)}, {15, {0x1F, 0x00}, Rgb(0, 0, 0xFF)},
        {15, {0xE0, 0x03}, Rgb(0, 0xFF, 0)},       {15, {0x00, 0x7C}, Rgb(0xFF, 0, 0)},
        {15, {0x21, 0x04}, Rgb(8, 8, 8)},          {15, {0x00, 0x80}, Rgb(0, 0, 0)},  // bit 15 ignored
        {16, {0x00, 0xF8}, Rgb(0xFF, 0, 0)},       {16, {0xE0, 0x07}, Rgb(0, 0xFF, 0)},
        {16, {0x1F, 0x00}, Rgb(0, 0, 0xFF)},       {16, {0x41, 0x08}, Rgb(8, 8, 8)},
        {16, {0x20, 0x00}, Rgb(0, 4, 0)},          {24, {0x10, 0x20, 0x30}, Rgb(0x30, 0x20, 0x10)},
        {32, {0x10, 0x20, 0x30, 0x40}, Rgb(0x30, 0x20, 0x10)},
    };
    for (const Case& c : cases) {
        const Result r = Decode(c.bpp, 1, 1, c.pixel, false);
        EXPECT_EQ(r.ok, 1) << c.bpp;
        EXPECT_EQ(r.pixels[0], c.expected) << c.bpp << " bpp " << std::hex << c.expected;
        // The same pixel as a one-pixel colour image of the compressed form.
        if (c.bpp < 32) {
            // 0x81 is a regular colour image header (0x80) with length 1, so the pixel bytes
            // follow it directly and both forms must agree on the colour.
            Bytes image{0x81};
            image.insert(image.end(), c.pixel.begin(), c.pixel.end());
            EXPECT_EQ(Decode(c.bpp, 1, 1, image).pixels[0], c.expected) << c.bpp;
        }
    }
}

TEST(DecompressRLEBitmapStream, RawRowsArriveBottomRowFirstAndNeedTheirFullLength) {
    // Blue values 1 to 4 tell the four positions apart. Widening a 5-bit value repeats its top
    // bits at the bottom, so 1, 2 and 3 become 0x08, 0x10 and 0x18, but 4 becomes 0x20 + 1 = 0x21.
    const Bytes rows = {1, 0, 2, 0, 3, 0, 4, 0};  // 15 bpp, 2 x 2: bottom row 1 2, top row 3 4
    const Result r = Decode(15, 2, 2, rows, false);
    ASSERT_EQ(r.ok, 1);
    EXPECT_EQ(r.pixels, (std::vector<uint32_t>{Rgb(0, 0, 0x18), Rgb(0, 0, 0x21), Rgb(0, 0, 0x08), Rgb(0, 0, 0x10)}));
    // One byte less than the 8 needed must be refused before the first write, not after the rows
    // that would still fit.
    const Result shortRows = Decode(15, 2, 2, Bytes(rows.begin(), rows.end() - 1), false);
    EXPECT_EQ(shortRows.ok, 0);
    EXPECT_EQ(shortRows.pixels, std::vector<uint32_t>(4, kGarbage));
}

TEST(DecompressRLEBitmapStream, EightBitPixelsGoThroughThePaletteWithOpaqueAlpha) {
    std::vector<uint32_t> palette(256);
    // Entry i is (i, 255 - i, 7), so the index can be read back from red and green. Index 5 gives
    // (5, 250, 7). In the compressed case 0x62 0x05 fills the bottom row with index 5, and the
    // foreground run 0x22 above makes 5 XOR 0xFF = 0xFA, which maps to (0xFA, 5, 7).
    for (unsigned i = 0; i < 256; ++i) palette[i] = RdpColorRGBA::Make(i, 255 - i, 7, 0);  // alpha 0 on purpose
    const Result raw = Decode(8, 2, 1, {0x05, 0xF0}, false, palette.data());
    ASSERT_EQ(raw.ok, 1);
    EXPECT_EQ(raw.pixels, (std::vector<uint32_t>{Rgb(5, 250, 7), Rgb(0xF0, 0x0F, 7)}));
    // Compressed: the orders work on indices; a foreground run XORs the index above with 0xFF.
    const Result rle = Decode(8, 2, 2, {0x62, 0x05, 0x22}, true, palette.data());
    ASSERT_EQ(rle.ok, 1);
    EXPECT_EQ(rle.pixels, (std::vector<uint32_t>{Rgb(0xFA, 5, 7), Rgb(0xFA, 5, 7), Rgb(5, 250, 7), Rgb(5, 250, 7)}));
    // Without a palette both forms fail rather than show indices as colours.
    EXPECT_EQ(Decode(8, 2, 1, {0x05, 0xF0}, false).ok, 0);
    // The stream itself is valid, as the same bytes decoded above with a palette, so the missing
    // palette is the reason for the refusal, and it must come before any write.
    const Result noPalette = Decode(8, 2, 2, {0x62, 0x05, 0x22});
    EXPECT_EQ(noPalette.ok, 0);
    EXPECT_EQ(noPalette.pixels, std::vector<uint32_t>(4, kGarbage));
}

// Each order header with its length encodings: the stream describes exactly `pixels` pixels, so it
// fills a row of that width, fails on a wider row (ends early) and on a narrower one (too many).
TEST(DecompressRLEBitmapStream, OrderHeadersAndTheirLengths) {
    const Bytes c = {0x34, 0x12};  // a 16-bit colour
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    auto repeat = [](const Bytes& b, int n) {
        Bytes out;
        while (n--) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    // A stream and the number of pixels it draws. Length bits of zero announce an extra byte, with
    // a bias that depends on the order: 0x00 0x05 is 5 + 32 = 37, 0xC0 0x01 is 1 + 16 = 17, and
    // 0x40 0x02 is 2 + 1 = 3. Mega lengths are 16 bits, low byte first and without bias: 0x03 0x01
    // is 259. Short fg/bg headers count mask bytes, so 0x42 means 16 pixels, and dithered runs
    // count pairs, so 0xE2 means 4.
    struct Case {
        const char* name;
        Bytes stream;
        unsigned pixels;
    } cases[] = {
        {"regular background run", {0x05}, 5},
        {"regular background run, extended", {0x00, 0x05}, 37},
        {"regular foreground run", {0x23}, 3},
        {"regular foreground run, extended", {0x20, 0x00}, 32},
        {"regular fg/bg image", {0x41, 0xAA}, 8},
        {"regular fg/bg image, two mask bytes", {0x42, 0xAA, 0x55}, 16},
        {"regular fg/bg image, extended", {0x40, 0x02, 0x05}, 3},
        {"regular colour run", cat({{0x63}, c}), 3},
        {"regular colour run, extended", cat({{0x60, 0xFF}, c}), 287},
        {"regular colour image", cat({{0x82}, c, c}), 2},
        {"regular colour image, extended", cat({{0x80, 0x00}, repeat(c, 32)}), 32},
        {"lite set-fg foreground run", cat({{0xC3}, c}), 3},
        {"lite set-fg foreground run, extended", cat({{0xC0, 0x01}, c}), 17},
        {"lite set-fg fg/bg image", cat({{0xD1}, c, {0x0F}}), 8},
        {"lite set-fg fg/bg image, extended", cat({{0xD0, 0x09}, c, {0x0F, 0x03}}), 10},
        {"lite dithered run", cat({{0xE2}, c, c}), 4},
        {"lite dithered run, extended", cat({{0xE0, 0x00}, c, c}), 32},
        {"mega background run", {0xF0, 0x10, 0x00}, 16},
        {"mega foreground run", {0xF1, 0x03, 0x01}, 259},
        {"mega fg/bg image", {0xF2, 0x09, 0x00, 0xFF, 0x01}, 9},
        {"mega colour run", cat({{0xF3, 0x00, 0x01}, c}), 256},
        {"mega colour image", cat({{0xF4, 0x02, 0x00}, c, c}), 2},
        {"mega set-fg foreground run", cat({{0xF6, 0x04, 0x00}, c}), 4},
        {"mega set-fg fg/bg image", cat({{0xF7, 0x03, 0x00}, c, {0x05}}), 3},
        {"mega dithered run", cat({{0xF8, 0x02, 0x00}, c, c}), 4},
        {"special fg/bg 1", {0xF9}, 8},
        {"special fg/bg 2", {0xFA}, 8},
        {"white pixel", {0xFD}, 1},
        {"black pixel", {0xFE}, 1},
    };
    // Testing one width above and one below pins the length exactly. A decoder that counted one
    // pixel wrong would accept a neighbouring width or reject the right one. For the one-pixel
    // orders the narrower image has width 0.
    for (const Case& k : cases) {
        EXPECT_EQ(Decode(16, k.pixels, 1, k.stream).ok, 1) << k.name;
        EXPECT_EQ(Decode(16, k.pixels + 1, 1, k.stream).ok, 0) << k.name << " (one pixel left over)";
        EXPECT_EQ(Decode(16, k.pixels - 1, 1, k.stream).ok, 0) << k.name << " (one pixel too many)";
    }
    // Undefined headers are refused whatever follows them, a zero length included.
    for (Bytes bad : {Bytes{0xA0, 0x00}, Bytes{0xA5}, Bytes{0xBF}, Bytes{0xF5, 0x00, 0x00}, Bytes{0xFB}, Bytes{0xFC},
                      Bytes{0xFF}}) {
        // The leading 0x05 already fills the five-pixel row, so the stream would be accepted if it
        // ended there. The undefined header after it is what has to make it fail.
        EXPECT_EQ(Decode(16, 5, 1, cat({{0x05}, bad})).ok, 0) << std::hex << int(bad[0]);
    }
    // A zero-length mega order draws nothing.
    EXPECT_EQ(Decode(16, 2, 1, {0xF3, 0x00, 0x00, 0x34, 0x12, 0x02}).ok, 1);
}

// What each order writes on the first scanline and with a previous one (24 bpp, 2 x 2 or wider).
TEST(DecompressRLEBitmapStream, OrderMeaningsOnTheFirstScanlineAndAboveIt) {
    const uint32_t red = Rgb(0xFF, 0, 0), green = Rgb(0, 0xFF, 0), blue = Rgb(0, 0, 0xFF);
    const uint32_t cyan = Rgb(0, 0xFF, 0xFF), yellow = Rgb(0xFF, 0xFF, 0);
    // Colours in the streams are sent blue, green, red, so 0, 0, 0xFF is red. For the special
    // orders, 0xF9 (mask 0x03) writes white, white and then black on the bottom row. 0xFA (mask
    // 0x05) then inverts pixels 0 and 2 of the row above and copies the rest, which gives black,
    // white, white, black and so on.
    struct Case {
        const char* name;
        unsigned width, height;
        Bytes stream;
        std::vector<uint32_t> top;  // the whole destination, top row first
    } cases[] = {
        {"background run: black, then a copy of the row below", 2, 2, {0x04}, {kBlack, kBlack, kBlack, kBlack}},
        {"colour run then background run copies it", 2, 2, {0x62, 0, 0, 0xFF, 0x02}, {red, red, red, red}},
        {"foreground run: white, then the row below XOR the foreground",
         2,
         2,
         {0x62, 0, 0, 0xFF, 0x22},
         {cyan, cyan, red, red}},
        {"set-foreground run", 2, 2, {0x62, 0, 0, 0xFF, 0xC2, 0, 0xFF, 0}, {yellow, yellow, red, red}},
        {"fg/bg image on the first scanline: mask bit 1 foreground, 0 black", 4, 1, {0x40, 0x03, 0x05}, {kWhite, kBlack, kWhite, kBlack}},
        {"fg/bg image above: 1 is below XOR foreground, 0 is below",
         2,
         2,
         {0x62, 0, 0xFF, 0, 0x40, 0x01, 0x01},
         {Rgb(0xFF, 0, 0xFF), green, green, green}},
        {"special fg/bg 1 and 2 masks 0x03 and 0x05",
         8,
         2,
         {0xF9, 0xFA},
         {kBlack, kWhite, kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kWhite, kBlack, kBlack, kBlack,
          kBlack, kBlack, kBlack}},
        {"dithered run alternates across the row end", 3, 2, {0xE3, 0xFF, 0, 0, 0, 0xFF, 0}, {green, blue, green, blue, green, blue}},
        {"white and black pixels", 2, 1, {0xFD, 0xFE}, {kWhite, kBlack}},
        {"colour image", 2, 1, {0x82, 1, 2, 3, 4, 5, 6}, {Rgb(3, 2, 1), Rgb(6, 5, 4)}},
    };
    for (const Case& k : cases) {
        const Result r = Decode(24, k.width, k.height, k.stream);
        EXPECT_EQ(r.ok, 1) << k.name;
        EXPECT_EQ(r.pixels, k.top) << k.name;
    }
}

// The first-scanline and foreground-insertion rules a real server's encoder relies on.
TEST(DecompressRLEBitmapStream, FirstScanlineMeaningsAreFixedWhenTheOrderStarts) {
    const uint32_t red = Rgb(0xFF, 0, 0), cyan = Rgb(0, 0xFF, 0xFF);
    // The expected rows are listed top first. For the insertion above the first scanline, 0x62
    // makes the bottom row red, the first 0x01 copies one red pixel, and the second 0x01 follows a
    // background run, so its single pixel is red XOR white, which is cyan.
    struct Case {
        const char* name;
        unsigned width, height;
        Bytes stream;
        std::vector<uint32_t> pixels;
    } cases[] = {
        // Two background runs that meet exactly at the end of the first scanline: no insertion.
        {"runs of 2 and 2", 2, 2, {0x02, 0x02}, {kBlack, kBlack, kBlack, kBlack}},
        // A second background run starts with one foreground pixel (white by default).
        {"runs of 1 and 3", 4, 1, {0x01, 0x03}, {kBlack, kWhite, kBlack, kBlack}},
        {"insertion above the first scanline", 2, 2, {0x62, 0, 0, 0xFF, 0x01, 0x01}, {red, cyan, red, red}},
        // A foreground run that starts on the bottom row keeps writing the foreground colour when
        // it runs on into the next row.
        {"foreground run crossing the first row end", 2, 2, {0x61, 0, 0, 0xFF, 0x23}, {kWhite, kWhite, red, kWhite}},
        // Leaving the first scanline cancels a pending insertion, even when the run ended past it.
        {"insertion cancelled by leaving the first scanline", 2, 3, {0x03, 0x03}, std::vector<uint32_t>(6, kBlack)},
    };
    // Each image is filled exactly, so a missing or extra inserted pixel shows up as a wrong
    // colour and not as a wrong length.
    for (const Case& k : cases) {
        const Result r = Decode(24, k.width, k.height, k.stream);
        EXPECT_EQ(r.ok, 1) << k.name;
        EXPECT_EQ(r.pixels, k.pixels) << k.name;
    }
}

TEST(DecompressRLEBitmapStream, MalformedStreamsFailWithoutReadingPastTheirEnd) {
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"extended length byte missing", {0x00}},
        {"lite extended length byte missing", {0xC0}},
        {"mega length cut", {0xF0, 0x10}},
        {"colour missing", {0x60, 0x05}},
        {"colour cut", {0x63, 0x34}},
        {"colour image one pixel short", {0x83, 1, 2, 3, 4}},
        {"mask bytes missing", {0x42, 0xAA}},
        {"set-foreground colour missing", {0xD1}},
        {"set-foreground mask missing", {0xD1, 0x34, 0x12}},
        {"second dither colour missing", {0xE1, 0x34, 0x12}},
        {"stream ends early", {0x05}},
        {"one pixel too many", {0xF0, 0x01, 0x10}},
        {"empty stream", {}},
    };
    // The image holds 4096 pixels, so the cut orders would fit and space is not what stops them.
    // The exception is the mega run: 0x01 0x10 is 0x1001 = 4097, one pixel more than the image
    // has.
    for (const Case& k : cases) EXPECT_EQ(Decode(16, 64, 64, k.stream).ok, 0) << k.name;
    // An image without pixels accepts only orders without pixels.
    EXPECT_EQ(Decode(16, 0, 5, {}).ok, 1);
    // A mega order can state length 0 outright, so it is the way to send an order that fits an
    // image without pixels.
    EXPECT_EQ(Decode(16, 5, 0, {0xF0, 0x00, 0x00}).ok, 1);
    EXPECT_EQ(Decode(16, 0, 5, {0x01}).ok, 0);
    // A null palette matters only at 8 bpp; at 16 bpp the colours come from the stream itself.
    EXPECT_EQ(Decode(16, 2, 2, {0x04}, true, nullptr).ok, 1);
    EXPECT_EQ(Decode(4, 2, 2, {0x04}).ok, 0);  // unsupported depth
}

TEST(DecompressRLEBitmapStream, DestinationCapacityAndImageCapAreChecked) {
    // A 4 x 4 image needs 16 pixels, or 64 bytes, and this buffer has 60. The stream 0x10 is a
    // background run of exactly 16 pixels, so the stream is valid and the capacity has to be what
    // refuses it.
    std::vector<uint32_t> small(15, kGarbage);
    const uint8_t stream[] = {0x10};
    EXPECT_EQ(RDPHelpers::DecompressRLEBitmapStream<RdpColorRGBA>(reinterpret_cast<uint8_t*>(small.data()), 15 * 4, 4,
                                                                  4, stream, 1, 16, true, nullptr),
              0);
    EXPECT_EQ(small, std::vector<uint32_t>(15, kGarbage));
    // 32768 x 32768 x 4 wraps to 0 in 32 bits; the cap refuses it before anything is touched.
    EXPECT_EQ(RDPHelpers::DecompressRLEBitmapStream<RdpColorRGBA>(reinterpret_cast<uint8_t*>(small.data()),
                                                                  SIZE_MAX, 32768, 32768, stream, 1, 16, false,
                                                                  nullptr),
              0);
    EXPECT_EQ(small, std::vector<uint32_t>(15, kGarbage));
}

TEST(DecompressRLEBitmapStream, BgraPixelsPutBlueFirst) {
    std::vector<uint32_t> out(2, kGarbage);
    // A colour image of two 24-bit pixels. The wire order is already blue, green, red, so in BGRA
    // memory the same bytes appear unchanged, each pixel followed by alpha 0xFF.
    const uint8_t stream[] = {0x82, 0x10, 0x20, 0x30, 0x1F, 0x00, 0x00};
    ASSERT_EQ(RDPHelpers::DecompressRLEBitmapStream<RdpColorBGRA>(reinterpret_cast<uint8_t*>(out.data()), 8, 2, 1,
                                                                  stream, 7, 24, true, nullptr),
              1);
    // The check is made on bytes in memory, because the order of channels in memory is what this
    // pixel type is about.
    uint8_t bytes[8];
    std::memcpy(bytes, out.data(), 8);
    EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0x10, 0x20, 0x30, 0xFF, 0x1F, 0x00, 0x00, 0xFF}));
}

// Published examples: compressed bitmaps of two cache-bitmap orders, decoded bitmaps listed with
// the first scanline first.
TEST(DecompressRLEBitmapStream, PublishedCacheBitmapExamples) {
    const std::string doc = "vectors/ms-rdpegdi.md";
    {
        const Bytes stream = qeltest::ReadHexBlock(doc, "4.2.1 Cache Bitmap (Revision 1)", 1);
        const Bytes decoded = qeltest::ReadHexBlock(doc, "4.2.1 Cache Bitmap (Revision 1)", 2);
        // Checking the input vectors first keeps a problem in reading the document apart from a
        // decoding error. 0x10 is one background run of 16 pixels on the first scanline.
        ASSERT_EQ(stream, Bytes{0x10});
        ASSERT_EQ(decoded.size(), 16u);
        std::vector<uint32_t> palette(256);
        for (unsigned i = 0; i < 256; ++i) palette[i] = RdpColorRGBA::Make(i, i, i);
        const Result r = Decode(8, 16, 1, stream, true, palette.data());
        ASSERT_EQ(r.ok, 1);
        for (unsigned x = 0; x < 16; ++x) EXPECT_EQ(r.pixels[x], palette[decoded[x]]);
    }
    {
        const Bytes stream = qeltest::ReadHexBlock(doc, "4.2.2 Cache Bitmap (Revision 2)", 1);
        const Bytes decoded = qeltest::ReadHexBlock(doc, "4.2.2 Cache Bitmap (Revision 2)", 2);
        ASSERT_EQ(stream.size(), 220u);
        ASSERT_EQ(decoded.size(), 32u * 32 * 2);
        const Result r = Decode(16, 32, 32, stream);
        ASSERT_EQ(r.ok, 1);
        // The listing begins with the first scanline, which is the bottom row, so listed row 0 is
        // compared with destination row 31. Each decoded pixel takes two bytes, hence the factor
        // 2.
        for (unsigned y = 0; y < 32; ++y)
            for (unsigned x = 0; x < 32; ++x)
                ASSERT_EQ(r.pixels[(31 - y) * 32 + x], ColorReader16::Read<RdpColorRGBA>(&decoded[(y * 32 + x) * 2]))
                    << x << "," << y;
    }
}

namespace {

// One recorded frame. The compressed tiles lie in a single byte block, each found by its offset
// and length, and the expected picture is one uncompressed 1920-pixel-wide image that all tiles
// are compared with.
struct StreamFrame {
    unsigned bpp;
    Bytes streams, expected;
    std::vector<qeltest::StreamTile> tiles;
};

// Rows in the expected frame are tightly packed, with no padding, so the offset is (y * 1920 + x)
// times 2 or 3 bytes. The position is in frame coordinates, not relative to a tile.
uint32_t ExpectedPixel(const StreamFrame& f, unsigned x, unsigned y) {
    const unsigned bytes = f.bpp == 16 ? 2 : 3;
    const uint8_t* s = f.expected.data() + (size_t{y} * 1920 + x) * bytes;
    return f.bpp == 16 ? ColorReader16::Read<RdpColorRGBA>(s) : ColorReader24::Read<RdpColorRGBA>(s);
}

// Returns void because the ASSERT macros leave the function with a plain return. The size checks
// come first since ExpectedPixel indexes the frame without checking bounds.
void CheckFrame(unsigned bpp) {
    const std::string base = "streams/interleaved-desktop-" + std::to_string(bpp) + "bpp";
    const StreamFrame f{bpp, qeltest::ReadSharedFile(base + ".bin"), qeltest::ReadSharedFile(base + ".expected.bin.gz"),
                        qeltest::ReadTiles(base + ".tiles.csv")};
    ASSERT_FALSE(f.streams.empty());
    ASSERT_EQ(f.expected.size(), size_t{1920} * 1080 * (bpp == 16 ? 2 : 3));
    ASSERT_EQ(f.tiles.size(), 510u);
    int differing = 0;
    for (const auto& t : f.tiles) {
        // Has to hold before the iterators below are formed, as a range past the end of the vector
        // would be undefined behaviour.
        ASSERT_LE(t.offset + t.length, f.streams.size());
        const Result r = Decode(bpp, t.width, t.height, Bytes(f.streams.begin() + t.offset,
                                                               f.streams.begin() + t.offset + t.length));
        EXPECT_EQ(r.ok, 1) << "tile " << t.index;
        // Wrong pixels are counted and reported once for the tile, which keeps a badly decoded
        // tile from producing thousands of messages. The comparison is in bounds even when
        // decoding failed, because Decode sizes the vector from the width and height alone.
        int bad = 0;
        for (unsigned y = 0; y < t.height; ++y)
            for (unsigned x = 0; x < t.width; ++x) bad += r.pixels[y * t.width + x] != ExpectedPixel(f, t.x + x, t.y + y);
        if (bad) {
            ++differing;
            ADD_FAILURE() << "tile " << t.index << " differs in " << bad << " pixels";
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace

TEST(DecompressRLEBitmapStream, IndependentEncoderTilesAt16BitsDecodeToTheExpectedFrame) { CheckFrame(16); }
TEST(DecompressRLEBitmapStream, IndependentEncoderTilesAt24BitsDecodeToTheExpectedFrame) { CheckFrame(24); }

namespace {

// Random order streams: every order kind and length form, runs crossing row ends, a total that
// is sometimes exact and sometimes not, now and then an undefined header or a cut.
Bytes RandomStream(std::mt19937& rng, unsigned bytesPerColor, unsigned pixels) {
    // Draws from 0 to n - 1; n must not be 0. The standard fixes the sequence mt19937 gives for a
    // seed, and a plain remainder keeps it that way, whereas the library's distributions may
    // differ between implementations. A failing round can therefore be repeated.
    auto pick = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Bytes s;
    auto color = [&] {
        // About a quarter of the bytes are forced to 0xFF, so channels at their maximum turn up
        // often.
        for (unsigned i = 0; i < bytesPerColor; ++i) s.push_back(static_cast<uint8_t>(pick(4) ? rng() : 0xFF));
    };
    unsigned written = 0;
    // Seven times in eight the aim is the exact pixel count; otherwise up to 19 pixels are added,
    // which usually makes the stream too long for the image.
    const unsigned target = pick(8) ? pixels : pixels + pick(20);
    while (written < target) {
        const unsigned left = target - written;
        const unsigned kind = pick(13);
        // At least 1, so a short header never ends up with the zero length bits that announce the
        // extended form. left is above 0 here because of the loop condition, so the remainder is
        // defined.
        unsigned len = 1 + pick(std::min(left, 80u));
        const unsigned form = pick(3);  // short, extended or mega length
        // Writes a run header in the form drawn, falling back to the mega form when the length
        // doesn't fit it. For a background run, length 40 in the extended form is 0x00 0x08, while
        // length 5 is below the bias of 32 and becomes 0xF0 0x05 0x00. A nonzero lite code
        // replaces the regular one. len is captured by reference, so the header uses its value at
        // the time of the call.
        auto runHeader = [&](uint8_t regular, uint8_t lite, uint8_t mega, unsigned shortMax, unsigned bias) {
            if (form == 0 && len <= shortMax && regular != 0xFF) {
                s.push_back(static_cast<uint8_t>((lite ? lite : regular) | len));
            } else if (form == 1 && len >= bias && len < bias + 256) {
                s.push_back(lite ? lite : regular);
                s.push_back(static_cast<uint8_t>(len - bias));
            } else {
                s.push_back(mega);
                s.push_back(static_cast<uint8_t>(len));
                s.push_back(static_cast<uint8_t>(len >> 8));
            }
        };
        // As runHeader, but short headers count mask bytes, so they serve only multiples of 8, and
        // the extended byte holds len - 1. Ten pixels in the extended form are 0x40 0x09, and 256
        // is the largest length that fits.
        auto maskHeader = [&](uint8_t regular, uint8_t mega, unsigned shortMax) {
            if (form == 0 && len % 8 == 0 && len / 8 <= shortMax) {
                s.push_back(static_cast<uint8_t>(regular | (len / 8)));
            } else if (form == 1 && len <= 256) {
                s.push_back(regular);
                s.push_back(static_cast<uint8_t>(len - 1));
            } else {
                s.push_back(mega);
                s.push_back(static_cast<uint8_t>(len));
                s.push_back(static_cast<uint8_t>(len >> 8));
            }
        };
        switch (kind) {
            case 0:
            case 1: runHeader(0x00, 0, 0xF0, 31, 32); break;  // background runs, often back to back
            case 2: runHeader(0x20, 0, 0xF1, 31, 32); break;
            case 3:
                runHeader(0x60, 0, 0xF3, 31, 32);
                color();
                break;
            case 4:
                runHeader(0x80, 0, 0xF4, 31, 32);
                for (unsigned i = 0; i < len; ++i) color();
                break;
            case 5:
                runHeader(0, 0xC0, 0xF6, 15, 16);
                color();
                break;
            case 6:
                // The header of a dithered run counts pairs, so len is halved before runHeader
                // reads it and doubled afterwards to count pixels. An odd length rounds up: 5
                // pixels become 3 pairs and 6 pixels, which can overrun the image by one.
                len = (len + 1) / 2;
                runHeader(0, 0xE0, 0xF8, 15, 16);
                color();
                color();
                len *= 2;
                break;
            case 7:
            case 8: {
                const bool setFg = kind == 8;
                if (setFg) {
                    // The foreground colour stands between the header and the mask bytes, so it
                    // has to be pushed before the loop below.
                    maskHeader(0xD0, 0xF7, 15);
                    color();
                } else {
                    maskHeader(0x40, 0xF2, 31);
                }
                // One mask bit for each pixel, rounded up to whole bytes: 10 pixels take 2 bytes,
                // and the last six bits go unused.
                for (unsigned i = 0; i < (len + 7) / 8; ++i) s.push_back(static_cast<uint8_t>(rng()));
                break;
            }
            case 9:
                s.push_back(pick(2) ? 0xF9 : 0xFA);
                // These orders have a fixed size of 8 pixels whatever is left, so near the end
                // they can push the total past the target.
                len = 8;
                break;
            case 10:
                s.push_back(pick(2) ? 0xFD : 0xFE);
                len = 1;
                break;
            case 11:
                // Adds one of the headers 0xA0 to 0xBF about once in forty draws of this kind.
                // More often would leave too few accepted streams. Otherwise nothing is written
                // and the loop draws again.
                if (pick(40) == 0) s.push_back(static_cast<uint8_t>(0xA0 + pick(32)));  // undefined
                len = 0;
                break;
            default:
                // Draws no pixels but can land between two background runs, a place where the
                // decoding paths have to treat it alike.
                s.push_back(0xF0);  // zero-length mega background run
                s.push_back(0);
                s.push_back(0);
                len = 0;
                break;
        }
        written += len;
    }
    // About one stream in thirty is cut at a random point, possibly down to nothing. The test for
    // empty comes first because pick can't take 0.
    if (pick(30) == 0 && !s.empty()) s.resize(pick(static_cast<unsigned>(s.size())));
    return s;
}

// Runs both paths on the same random streams and demands the same verdict and the same pixels. A
// failed ASSERT ends only this call, so the other instantiations in the test still run.
template <class Reader, class P>
void CompareFastWithReference(uint32_t seed, int rounds) {
    std::mt19937 rng(seed);
    int accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        // Small images against runs of up to 80 pixels, so that row ends are crossed often and the
        // first scanline, with its special rules, is a large part of the picture.
        const unsigned width = 1 + rng() % 70, height = 1 + rng() % 6;
        const Bytes stream = RandomStream(rng, Reader::kBytes, width * height);
        // Both destinations start with the same fill, so they can be compared in full even when a
        // stream is refused partway: the paths must also agree on what they wrote before stopping.
        std::vector<uint32_t> fast(size_t{width} * height, kGarbage), ref(fast);
        const bool okFast = RDPHelpers::BitmapDecompressRLE_RDP5<Reader, P, RlePath::Fast>(
            reinterpret_cast<uint8_t*>(fast.data()), fast.size() * 4, width, height, stream.data(),
            static_cast<uint32_t>(stream.size()));
        const bool okRef = RDPHelpers::BitmapDecompressRLE_RDP5<Reader, P, RlePath::Reference>(
            reinterpret_cast<uint8_t*>(ref.data()), ref.size() * 4, width, height, stream.data(),
            static_cast<uint32_t>(stream.size()));
        ASSERT_EQ(okFast, okRef) << "round " << round;
        ASSERT_EQ(fast, ref) << "round " << round << ", " << width << " x " << height;
        accepted += okFast;
    }
    // Without a lower bound the test could pass with nearly every stream refused at once, having
    // compared hardly any pixels.
    EXPECT_GT(accepted, rounds / 3);  // the generator mostly makes valid streams
}

}  // namespace

TEST(DecompressRLEBitmapStream, FastPathsMatchThePerPixelReferenceOnRandomStreams) {
    CompareFastWithReference<ColorReader8, RdpColorRGBA>(1, 1500);
    CompareFastWithReference<ColorReader15, RdpColorRGBA>(2, 1500);
    CompareFastWithReference<ColorReader16, RdpColorRGBA>(3, 1500);
    CompareFastWithReference<ColorReader24, RdpColorRGBA>(4, 1500);
    CompareFastWithReference<ColorReader16, RdpColorBGRA>(5, 1500);
    CompareFastWithReference<ColorReader24, RdpColorBGRA>(6, 1500);
}

// 8-bit pixels are written through the palette as they are decoded, the orders XORing indices kept
// beside them: the same pixels as the indices decoded first and mapped after, on both paths.
TEST(DecompressRLEBitmapStream, EightBitThroughThePaletteMatchesIndicesMappedAfter) {
    std::mt19937 rng(7);
    std::vector<uint32_t> palette(256);
    // Alpha is 0 in the entries, so an opaque result shows that the decoder sets alpha itself.
    for (unsigned i = 0; i < 256; ++i) palette[i] = RdpColorRGBA::Make(i * 7, i ^ 0xA5, 255 - i, 0);
    int accepted = 0;
    // Every fiftieth round, 30 in all, uses a width of 1025 to 1064; the others stay between 1 and
    // 70.
    for (int round = 0; round < 1500; ++round) {
        // widths past the two index rows kept on the stack too
        const unsigned width = round % 50 == 0 ? 1025 + rng() % 40 : 1 + rng() % 70, height = 1 + rng() % 6;
        const Bytes stream = RandomStream(rng, 1, width * height);
        std::vector<uint32_t> indices(size_t{width} * height, kGarbage), fast(indices), ref(indices);
        const auto w = static_cast<uint16_t>(width), h = static_cast<uint16_t>(height);
        const auto n = static_cast<uint32_t>(stream.size());
        // Decodes the plain indices, leaving each in the low byte of its pixel, as the basis for
        // the two palette versions below.
        const bool ok = RDPHelpers::BitmapDecompressRLE_RDP5<ColorReader8, RdpColorRGBA>(
            reinterpret_cast<uint8_t*>(indices.data()), indices.size() * 4, w, h, stream.data(), n);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro arguments at the comma between the template arguments.
        ASSERT_EQ(ok, (RDPHelpers::BitmapDecompressRLE8<RdpColorRGBA, RlePath::Fast>(
                          reinterpret_cast<uint8_t*>(fast.data()), fast.size() * 4, w, h, stream.data(), n,
                          palette.data())))
            << "round " << round;
        ASSERT_EQ(ok, (RDPHelpers::BitmapDecompressRLE8<RdpColorRGBA, RlePath::Reference>(
                          reinterpret_cast<uint8_t*>(ref.data()), ref.size() * 4, w, h, stream.data(), n,
                          palette.data())))
            << "round " << round;
        // A refused stream may leave fill values in the destination that are not indices, so only
        // the verdicts are compared for it.
        if (!ok) continue;
        ++accepted;
        // Does by hand what the palette path has to do while decoding: look up the low byte, then
        // force the alpha to 0xFF.
        for (uint32_t& p : indices) p = palette[p & 0xFF] | 0xFF000000u;
        ASSERT_EQ(fast, indices) << "round " << round << ", " << width << " x " << height;
        ASSERT_EQ(ref, indices) << "round " << round << ", " << width << " x " << height;
    }
    EXPECT_GT(accepted, 500);
}

TEST(DecompressRLEBitmapStream, RoundTripsThroughTheFormatEncoder) {
    std::mt19937 rng(21);
    std::vector<uint32_t> palette(256);
    for (unsigned i = 0; i < 256; ++i) palette[i] = RdpColorRGBA::Make(i, i ^ 0x55, 255 - i);
    const unsigned depths[] = {8, 15, 16, 24};
    for (int round = 0; round < 200; ++round) {
        const unsigned bpp = depths[round % 4];
        // Rounds up to whole bytes, so 15 bpp takes (15 + 7) / 8 = 2, the same as 16 bpp.
        const unsigned bytes = (bpp + 7) / 8;
        const unsigned width = 1 + rng() % 80, height = 1 + rng() % 12;
        // Keeps the values within the depth: 0x7FFF at 15 bpp, 0xFF at 8 bpp, where the value is a
        // palette index.
        const uint32_t mask = bpp == 24 ? 0xFFFFFF : (1u << bpp) - 1;
        // Blocks of colour with some noise: runs, copies of the row below and short images.
        std::vector<uint32_t> pixels(size_t{width} * height);
        const uint32_t a = rng() & mask, b = rng() & mask;
        for (size_t i = 0; i < pixels.size(); ++i) {
            const unsigned x = i % width, y = static_cast<unsigned>(i / width);
            // A checkerboard of blocks 7 wide and 3 high, with about one pixel in nine random. At
            // x = 8, y = 0 the sum 1 + 0 is odd and picks a; at x = 0, y = 0 it is even and picks
            // b.
            pixels[i] = rng() % 9 == 0 ? (rng() & mask) : (((x / 7) + (y / 3)) & 1 ? a : b);
        }
        const Bytes stream = qeltest::EncodeInterleavedRle(pixels, width, height, bytes);
        const Result r = Decode(bpp, width, height, stream, true, palette.data());
        ASSERT_EQ(r.ok, 1) << "round " << round;
        // Row k counts from the bottom, as the encoder takes the rows in stream order, so it is
        // found at destination row height - 1 - k.
        for (unsigned k = 0; k < height; ++k)
            for (unsigned x = 0; x < width; ++x) {
                uint8_t wire[4];
                // Splits the value low byte first, as it stands in a stream: 0x123456 becomes
                // 0x56, 0x34, 0x12. The colour readers then give the expected pixel without going
                // through the decoder.
                for (unsigned c = 0; c < 4; ++c) wire[c] = static_cast<uint8_t>(pixels[k * width + x] >> (8 * c));
                uint32_t expected = 0;
                switch (bpp) {
                    case 8: expected = palette[wire[0]]; break;
                    case 15: expected = ColorReader15::Read<RdpColorRGBA>(wire); break;
                    case 16: expected = ColorReader16::Read<RdpColorRGBA>(wire); break;
                    default: expected = ColorReader24::Read<RdpColorRGBA>(wire); break;
                }
                ASSERT_EQ(r.pixels[(height - 1 - k) * width + x], expected) << "round " << round;
            }
    }
}
