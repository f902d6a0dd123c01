/*
 * Checks a ClearCodec decoder by feeding it byte streams and comparing the pixels it returns. The
 * streams come from published examples, from layers assembled by hand and from a test encoder that
 * also supplies expected images. One decoder lives through a test and keeps its glyphs, cached
 * bars, cursors and temporary store between calls, so the order of the streams within a test is
 * part of what is tested. The fixture's Decode wraps each call, checks the returned range and
 * copies the pixels out. The last tests feed malformed input and expect a refusal with a cleared
 * output range.
 */
#include "Codecs/ClearCodec/CClearCodecDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Codecs/CRdpImageDecompressor.h"
#include "tests/TestSupport/ClearCodecEncoder.h"
#include "tests/TestSupport/SharedData.h"

using qeltest::ClearCodecEncoder;
using qeltest::ClearImage;
using RDP::CRdpImageDecompressor;
using RDP::Codecs::CClearCodecDecoder;

namespace {

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;
using Enc = ClearCodecEncoder;

// 0xRRGGBB as an RdpColorRGBA pixel.
uint32_t Px(uint32_t rgb) { return RdpColorRGBA::Make(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)); }

Pixels ToPixels(const ClearImage& image) {
    Pixels p;
    for (uint32_t rgb : image.rgb) p.push_back(Px(rgb));
    return p;
}

// The flag bits used below are 0x01 for a glyph index in the stream, 0x02 for drawing the stored
// glyph and 0x04 for rewinding the bar cursors. Calls that set 0x01 pass an index as `glyph`; the
// others leave it at -1.
Bytes Stream(uint8_t flags, const Bytes& residual, const Bytes& bands, const Bytes& subcodecs, int glyph = -1) {
    return Enc::Stream(flags, 0, glyph, residual, bands, subcodecs);
}

// Each pair is a 0xRRGGBB colour and a run length. The colour goes out blue first, so {0xff0000,
// 6} starts with the bytes 00 00 FF and then gives the length 6.
Bytes Residual(std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
    Bytes r;
    for (const auto& run : runs) {
        Enc::Bgr(r, run.first);
        Enc::RunLength(r, run.second);
    }
    return r;
}

// `block` picks one of the hex blocks under a heading. Block 0 is the whole stream; the tests also
// read a later block holding just the bands layer, so that expected pixels can be worked out from
// its bytes.
Bytes Example(const std::string& heading, int block = 0) {
    return qeltest::ReadHexBlock("vectors/ms-rdpegfx.md", heading, block);
}

class ClearCodecTest : public ::testing::Test {
protected:
    using Decoder = CClearCodecDecoder<RdpColorRGBA>;

    // The pixels of the decoded image; empty when Decode fails (and then `out` must be empty).
    Pixels Decode(const Bytes& stream, uint32_t width, uint32_t height, RdpReader* outRange = nullptr) {
        // The decoder advances src.p as it reads, so the distance from the start of this copy
        // tells how much of the stream was consumed. The copy also gives RdpBuffer a mutable
        // pointer without touching the caller's bytes.
        Bytes copy = stream;
        RdpBuffer src(copy.data(), copy.size());
        RdpBuffer out;
        out.p = reinterpret_cast<unsigned char*>(&out);  // must be cleared on failure
        const bool ok = decoder->Decode(src, width, height, out);
        // The range points into memory owned by the decoder, not into this copy. Tests compare the
        // pointers of two calls to prove that a glyph hit returns the stored pixels themselves.
        if (outRange) *outRange = out;
        lastConsumed = static_cast<size_t>(src.p - copy.data());
        if (!ok) {
            EXPECT_EQ(out.p, nullptr);
            EXPECT_EQ(out.end, nullptr);
            return {};
        }
        // Widening to size_t before multiplying keeps the product from wrapping in 32 bits. Each
        // pixel takes four bytes.
        EXPECT_EQ(out.remaining(), size_t{width} * height * 4);
        const uint32_t* p = reinterpret_cast<const uint32_t*>(out.p);
        // The pixels are copied out because a later call may draw into the same store, which would
        // change an image a test still wants to compare.
        return Pixels(p, p + out.remaining() / 4);
    }

    // Fills vbar slots 0 .. count-1 (after a cache reset) with bars of `height` rows, row y of bar i
    // being Seeded(i, y); each bar is a short-bar miss of the full height.
    void SeedBars(unsigned count, unsigned height) {
        // One band per stream, at most 4096 columns wide, one new bar per column. Only the first
        // stream rewinds the cursors, so later ones carry on at the next slot: 0x5500 (21,760)
        // bars take five full streams and one of 1280 columns.
        for (unsigned first = 0; first < count; first += 4096) {
            const unsigned n = std::min(4096u, count - first);
            Bytes bands;
            Enc::BandHeader(bands, 0, n - 1, 0, height - 1, 0);
            for (unsigned i = first; i < first + n; ++i) {
                // The low byte is the first row (yOn, here 0) and the bits above it the row after
                // the last (yOff). For 9 rows the header is 0x0900; with the two top bits clear it
                // is a short-bar miss, followed by 9 pixels. A band may have at most 52 rows,
                // which also limits `height`.
                Enc::U16(bands, height << 8);
                for (unsigned y = 0; y < height; ++y) Enc::Bgr(bands, Seeded(i, y));
            }
            ASSERT_FALSE(Decode(Stream(first ? 0 : 0x04, {}, bands, {}), n, height).empty());
        }
    }
    // The slot number sits above the row number, so a wrong slot or a shifted row shows up as a
    // wrong colour: bar 0x50c5, row 8 is 0x50c508. This holds while y stays below 256 and i below
    // 65,536.
    static uint32_t Seeded(unsigned i, unsigned y) { return (i << 8 | y) & 0xFFFFFF; }

    // Must be declared before `decoder`, whose initializer takes it: members are constructed in
    // declaration order and destroyed in reverse. It is built with NSCodec so that NSCodec
    // rectangles have a decoder to go to.
    CRdpImageDecompressor<RdpColorRGBA> facade{CRdpImageDecompressor<RdpColorRGBA>::kNSCodec};
    std::unique_ptr<Decoder> decoder = std::make_unique<Decoder>(facade);
    size_t lastConsumed = 0;
};

// ---- the published examples ----

TEST_F(ClearCodecTest, PublishedExample1HitsTheGlyphAPreviousStreamStored) {
    // The 72 colours are all different, so a misplaced pixel cannot go unnoticed. The last is 72
    // times 0x010203, or 0x4890d8, so no channel overflows into the next. Index 17 is the 0x11
    // 0x00 of the example's last two bytes.
    ClearImage glyph(8, 9);
    for (size_t i = 0; i < glyph.rgb.size(); ++i) glyph.rgb[i] = 0x010203 * static_cast<uint32_t>(i + 1);
    Enc enc;
    RdpBuffer stored, hit;
    const Pixels seeded = Decode(enc.Encode(glyph, {}, 17), 8, 9, &stored);
    ASSERT_EQ(seeded, ToPixels(glyph));

    Bytes example = Example("4.1.1.1 Example 1");
    ASSERT_EQ(example, (Bytes{0x03, 0xc3, 0x11, 0x00}));
    example.insert(example.end(), {0xEE, 0xEE});  // nothing after the glyph index is read
    EXPECT_EQ(Decode(example, 8, 9, &hit), seeded);
    EXPECT_EQ(hit.p, stored.p);
    // The four bytes are the flags, one more header byte and the two-byte glyph index. The two
    // bytes added above stay unread.
    EXPECT_EQ(lastConsumed, 4u);
}

TEST_F(ClearCodecTest, PublishedExample2DecodesItsRlexRectangle) {
    const Bytes example = Example("4.1.1.2 Example 2");
    ASSERT_EQ(example.size(), 144u);
    const Pixels image = Decode(example, 78, 17);
    ASSERT_EQ(image.size(), 78u * 17);
    const uint32_t white = Px(0xffffff), black = Px(0x000000);
    // First segment: indices 0 x 5, then 1.
    EXPECT_EQ(Pixels(image.begin(), image.begin() + 6), (Pixels{white, white, white, white, white, black}));
    // Second: 76 + 1 of index 0, then 1.
    EXPECT_EQ(Pixels(image.begin() + 6, image.begin() + 83), Pixels(77, white));
    // The first segment fills pixels 0 to 5, so the second starts at 6. Its 77 white pixels end at
    // 82 and its closing index 1 lands here, already in the second row of the 78-pixel-wide image.
    EXPECT_EQ(image[83], black);
    // Sixteenth: the suite 7, 8, 9 at pixel 624 (row 8).
    EXPECT_EQ(Pixels(image.begin() + 624, image.begin() + 627), (Pixels{Px(0xffdb90), Px(0x3a0000), Px(0x3a90db)}));
    // The segments cover the rectangle exactly: no pixel is left as the new store's zero.
    for (size_t i = 0; i < image.size(); ++i) ASSERT_EQ(RdpColorRGBA::Alpha(image[i]), 0xFF) << i;
    EXPECT_EQ(Pixels(image.end() - 78, image.end()), Pixels(78, white));
}

TEST_F(ClearCodecTest, PublishedExample3DrawsCachedBarsOverTheResidual) {
    const Bytes example = Example("4.1.1.3 Example 3");
    ASSERT_EQ(example.size(), 167u);
    // The example's columns are bar hits, which fail on an empty slot, so the slots they name must
    // be filled first and with at least the 9 rows of the band.
    SeedBars(0x5500, 9);  // "initialized by a previous packet with 9 pixels"
    const Pixels image = Decode(example, 64, 24);
    ASSERT_EQ(image.size(), 64u * 24);

    // With 64 pixels to a row, 1408 is the start of row 22. Rows 0 to 21 and row 23 therefore have
    // one colour, and row 22 alone is white.
    Pixels expected(64 * 24, Px(0xfefefe));  // 1408 + 64 + 64 residual pixels
    std::fill(expected.begin() + 1408, expected.begin() + 1472, Px(0xffffff));
    const Bytes bands = Example("4.1.1.3 Example 3", 2);
    ASSERT_EQ(bands.size(), 139u);
    for (unsigned x = 0; x < 64; ++x) {
        // The band header takes 11 bytes, then each column has a two-byte little-endian header: 11
        // + 64 * 2 gives the 139 bytes. The top bit marks a bar hit and the other 15 bits are the
        // slot.
        const unsigned header = bands[11 + 2 * x] | bands[12 + 2 * x] << 8;
        ASSERT_TRUE(header & 0x8000) << x;
        for (unsigned y = 0; y < 9; ++y) expected[(3 + y) * 64 + x] = Px(Seeded(header & 0x7FFF, y));
    }
    EXPECT_EQ(image, expected);
    EXPECT_EQ(image[3 * 64], Px(Seeded(0x50c5, 0)));  // the first bar from slot 0x50c5 at (0, 3) to (0, 11)
    EXPECT_EQ(image[11 * 64], Px(Seeded(0x50c5, 8)));
}

TEST_F(ClearCodecTest, PublishedExample4BuildsABarAndStoresTheGlyph) {
    const Bytes example = Example("4.1.1.4 Example 4");
    ASSERT_EQ(example.size(), 86u);
    SeedBars(0x114b, 15);  // the hits name slots 0x111b to 0x114a; the next built bar goes to 0x114b
    RdpReader stored;
    const Pixels image = Decode(example, 7, 15, &stored);
    ASSERT_EQ(image.size(), 7u * 15);

    const Bytes bands = Example("4.1.1.4 Example 4", 1);
    ASSERT_EQ(bands.size(), 70u);
    Pixels expected(7 * 15);
    for (unsigned y = 0; y < 15; ++y) {
        // Column 0 is a short-bar miss whose pixels start after the 11-byte band header and its
        // own two-byte header, stored blue first. Its 45 bytes and six two-byte hits bring the
        // layer to 70 bytes.
        const uint8_t* bgr = &bands[13 + 3 * y];
        expected[y * 7] = RdpColorRGBA::Make(bgr[2], bgr[1], bgr[0]);
    }
    const unsigned hits[] = {0x1146, 0x1147, 0x1148, 0x1149, 0x114a, 0x111b};
    for (unsigned x = 1; x < 7; ++x)
        for (unsigned y = 0; y < 15; ++y) expected[y * 7 + x] = Px(Seeded(hits[x - 1], y));
    EXPECT_EQ(image, expected);
    EXPECT_EQ(image[0], Px(0xffffff));       // first pixel at (0, 0)
    EXPECT_EQ(image[10 * 7], Px(0x3a90db));  // 11th at (0, 10): blue 0xdb, green 0x90, red 0x3a

    // Glyph 120 now holds the image, and bar slot 0x114b the column the short-bar miss built.
    RdpReader hit;
    EXPECT_EQ(Decode(Stream(0x03, {}, {}, {}, 120), 7, 15, &hit), image);
    EXPECT_EQ(hit.p, stored.p);
    Bytes column;
    // The background differs from the expected column, so a bar that was missing or too short
    // could not pass for the right one.
    Enc::BandHeader(column, 0, 0, 0, 14, 0x123456);
    Enc::U16(column, 0x8000 | 0x114b);
    const Pixels drawn = Decode(Stream(0, {}, column, {}), 1, 15);
    for (unsigned y = 0; y < 15; ++y) EXPECT_EQ(drawn[y], expected[y * 7]) << y;
}

TEST_F(ClearCodecTest, PublishedExample5AGlyphIsDrawnInAnyShapeOfItsArea) {
    ClearImage glyph(2, 8);
    for (size_t i = 0; i < 16; ++i) glyph.rgb[i] = 0x100000 * static_cast<uint32_t>(i);
    Enc enc;
    const Pixels stored = Decode(enc.Encode(glyph, {}, 4), 2, 8);
    ASSERT_EQ(stored, ToPixels(glyph));
    // A hit needs only the same number of pixels, not the same width and height. The 16 stored
    // pixels are simply read in order with a new row length, so the flat pixel list stays equal; 4
    // x 5 needs 20 and is refused.
    EXPECT_EQ(Decode(enc.GlyphHit(4), 4, 4), stored);
    EXPECT_EQ(Decode(enc.GlyphHit(4), 8, 2), stored);
    EXPECT_TRUE(Decode(enc.GlyphHit(4), 4, 5).empty());
}

// ---- the stream header, the stores and the residual layer ----

TEST_F(ClearCodecTest, GlyphIndexLimitsAndResetFlag) {
    // Flags 0x05: cursors reset, image stored under the last glyph index.
    RdpBuffer stored, hit;
    // 3999 is the highest index accepted; 4000 is among the refused streams further down.
    const Pixels red = Decode(Stream(0x05, Residual({{0xff0000, 6}}), {}, {}, 3999), 3, 2, &stored);
    EXPECT_EQ(red, Pixels(6, Px(0xff0000)));
    Bytes hitStream = Stream(0x03, {}, {}, {}, 3999);
    hitStream.insert(hitStream.end(), 20, 0xEE);
    EXPECT_EQ(Decode(hitStream, 3, 2, &hit), red);
    EXPECT_EQ(hit.p, stored.p);
    EXPECT_EQ(lastConsumed, 4u);
    // Storing again under the same index starts from a zeroed store.
    EXPECT_EQ(Decode(Stream(0x01, {}, {}, {}, 3999), 3, 2), Pixels(6, 0));
}

TEST_F(ClearCodecTest, TheTemporaryStoreStartsZeroedAndKeepsItsPixels) {
    // An untouched pixel is 0, with alpha 0 as well, while a drawn black pixel is Px(0) with alpha
    // 0xFF. The comparison can therefore tell "never drawn" from "drawn black". The four calls
    // depend on one another: 8 pixels are allocated, filled, partly reused for 4, then replaced
    // for 16.
    EXPECT_EQ(Decode(Stream(0, {}, {}, {}), 4, 2), Pixels(8, 0));
    EXPECT_EQ(Decode(Stream(0, Residual({{0x00ff00, 8}}), {}, {}), 4, 2), Pixels(8, Px(0x00ff00)));
    EXPECT_EQ(Decode(Stream(0, {}, {}, {}), 2, 2), Pixels(4, Px(0x00ff00)));  // smaller: same store
    EXPECT_EQ(Decode(Stream(0, {}, {}, {}), 4, 4), Pixels(16, 0));            // larger: a new store
}

TEST_F(ClearCodecTest, ResidualRunLengthsAndOverlongRuns) {
    // 0xFF, 0xFFFF, then a 32-bit length of 65,536: one run over a 256 x 256 image.
    Bytes longRun = {0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00};
    // A length byte of 0xFF means a 16-bit length follows, and 0xFFFF there means a 32-bit one
    // follows. The last field, 00 00 01 00, is little-endian 0x00010000, or 65,536, and replaces
    // the shorter fields instead of adding to them.
    EXPECT_EQ(Decode(Stream(0, longRun, {}, {}), 256, 256), Pixels(65536, Px(0x030201)));
    // A run past the end is dropped; the next run lands where it would have started.
    const uint32_t a = 0xaa0000, b = 0x00bb00, c = 0x0000cc;
    // Three pixels of `a` leave room for one. The run of 5 would end at 8 in a 4-pixel image, so
    // none of it is drawn and the position stays at 3, where `c` lands. The final run of length 0
    // draws nothing and is still accepted.
    EXPECT_EQ(Decode(Stream(0, Residual({{a, 3}, {b, 5}, {c, 1}, {b, 0}}), {}, {}), 4, 1),
              (Pixels{Px(a), Px(a), Px(a), Px(c)}));
    EXPECT_EQ(Decode(Stream(0, Residual({{a, 0x1234}}), {}, {}), 0x1234, 1), Pixels(0x1234, Px(a)));
}

// ---- bands and the bar caches ----

TEST_F(ClearCodecTest, VBarHeaderKinds) {
    const uint32_t bkg1 = 0x111111, bkg2 = 0x222222, p = 0xa0a0a0, q = 0xb0b0b0;
    // A short-bar miss for rows 1-2 of a 4-row bar: short slot 0 = {p, q}, bar slot 0 = {bkg1, p, q, bkg1}.
    Bytes bands;
    Enc::BandHeader(bands, 0, 0, 0, 3, bkg1);
    // yOn 1 and yOff 3, with yOff exclusive: two pixels follow, for rows 1 and 2. Rows 0 and 3
    // take the band's background.
    Enc::U16(bands, 1 | 3 << 8);
    Enc::Bgr(bands, p);
    Enc::Bgr(bands, q);
    EXPECT_EQ(Decode(Stream(0x04, {}, bands, {}), 1, 4), (Pixels{Px(bkg1), Px(p), Px(q), Px(bkg1)}));

    // 0x8000: bar slot 0; 0x4000 with yOn 2: short slot 0 from row 2 (built into bar slot 1);
    // 0x0000: a short miss of no rows, the whole bar background (short slot 1, bar slot 2).
    bands.clear();
    Enc::BandHeader(bands, 0, 2, 0, 3, bkg2);
    Enc::U16(bands, 0x8000);
    Enc::U16(bands, 0x4000);
    bands.push_back(2);
    Enc::U16(bands, 0x0000);
    const Pixels image = Decode(Stream(0, {}, bands, {}), 3, 4);
    // Listed row by row, so each bar reads downwards. Column 0 still shows bkg1 although this
    // band's background is bkg2: a cached bar keeps the background it was built with, while a
    // short-bar hit is filled out with the current one.
    const Pixels expected = {Px(bkg1), Px(bkg2), Px(bkg2), Px(p),    Px(bkg2), Px(bkg2),
                             Px(q),    Px(p),    Px(bkg2), Px(bkg1), Px(q),    Px(bkg2)};
    EXPECT_EQ(image, expected);

    // The bars built by the hit and by the empty miss are cached; an empty short bar is a valid hit.
    const uint32_t bkg3 = 0x333333;
    bands.clear();
    Enc::BandHeader(bands, 0, 2, 0, 3, bkg3);
    Enc::U16(bands, 0x8001);
    Enc::U16(bands, 0x8002);
    Enc::U16(bands, 0x4001);
    // yOn equals the band height here. That is allowed since the cached short bar has no rows, so
    // nothing runs past the end of the bar and the column is all bkg3.
    bands.push_back(4);
    EXPECT_EQ(Decode(Stream(0, {}, bands, {}), 3, 4),
              (Pixels{Px(bkg2), Px(bkg2), Px(bkg3), Px(bkg2), Px(bkg2), Px(bkg3), Px(p), Px(bkg2), Px(bkg3), Px(q),
                      Px(bkg2), Px(bkg3)}));
}

TEST_F(ClearCodecTest, BarCursorsWrapAndReset) {
    // Bands of 4096 one-row bars, each a short miss of one pixel; `colour` gives pixel i's colour.
    auto misses = [&](unsigned count, const std::function<uint32_t(unsigned)>& colour, uint8_t flags = 0) {
        // As in SeedBars, one band per stream and the flags on the first stream only. Each miss
        // advances both the short-bar cursor and the bar cursor by one.
        for (unsigned first = 0; first < count; first += 4096) {
            const unsigned n = std::min(4096u, count - first);
            Bytes bands;
            Enc::BandHeader(bands, 0, n - 1, 0, 0, 0);
            for (unsigned i = first; i < first + n; ++i) {
                Enc::U16(bands, 1 << 8);
                Enc::Bgr(bands, colour(i));
            }
            ASSERT_FALSE(Decode(Stream(first ? 0 : flags, {}, bands, {}), n, 1).empty());
        }
    };
    // Draws a one-row band with one column per header. The second value is the yOn byte that a
    // short-bar hit needs; -1 leaves it out, as for bar hits. Short-bar hits build a bar and so
    // advance the bar cursor, while bar hits advance nothing.
    auto draw = [&](std::initializer_list<std::pair<uint16_t, int>> headers) {
        Bytes bands;
        Enc::BandHeader(bands, 0, static_cast<unsigned>(headers.size() - 1), 0, 0, 0);
        for (const auto& h : headers) {
            Enc::U16(bands, h.first);
            if (h.second >= 0) bands.push_back(static_cast<uint8_t>(h.second));
        }
        return Decode(Stream(0, {}, bands, {}), static_cast<uint32_t>(headers.size()), 1);
    };
    const uint32_t x = 0xabcdef, y = 0x123456, z = 0x654321;
    misses(
        16384, [](unsigned i) { return i + 1; }, 0x04);  // short slots 0-16383, bar slots 0-16383
    misses(1, [&](unsigned) { return x; });              // short slot 0 again, bar slot 16384
    // Short slot 0 holds x, slot 1 still 2; bar slot 0 still 1, slot 16384 holds x. (Bar slots 16385-16386.)
    EXPECT_EQ(draw({{0x4000, 0}, {0x4001, 0}, {0x8000, -1}, {0x8000 | 16384, -1}}),
              (Pixels{Px(x), Px(2), Px(1), Px(x)}));
    // So far 16,384 + 1 misses and two short-bar hits have used bar slots 0 to 16386. Another
    // 16,381 misses use up the rest of the 32,768 slots, so the next bar overwrites slot 0 and
    // leaves slot 1 as it was.
    misses(32768 - 16387, [](unsigned) { return 0x777777u; });  // bar cursor back at 0
    misses(1, [&](unsigned) { return y; });
    EXPECT_EQ(draw({{0x8000, -1}, {0x8001, -1}}), (Pixels{Px(y), Px(2)}));
    // A cache reset rewinds both cursors and keeps the entries.
    misses(
        1, [&](unsigned) { return z; }, 0x04);
    // Bar slot 0 and short slot 0 hold z; the short hit builds bar slot 1, which the next column shows.
    EXPECT_EQ(draw({{0x8000, -1}, {0x4000, 0}, {0x8001, -1}}), (Pixels{Px(z), Px(z), Px(z)}));
}

// ---- subcodecs ----

TEST_F(ClearCodecTest, RawSubcodecWritesWholePixelsRowByRow) {
    Bytes sub;
    // The arguments after the buffer are x, y, width, height, byte count and subcodec id. A 2 x 2
    // rectangle has room for 12 bytes; giving fewer is accepted and leaves the remaining pixels as
    // they were.
    Enc::SubcodecHeader(sub, 1, 0, 2, 2, 7, 0);
    for (uint8_t b : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}) sub.push_back(b);
    // 7 bytes: two pixels, the seventh byte ignored.
    EXPECT_EQ(Decode(Stream(0, {}, {}, sub), 3, 2), (Pixels{0, Px(0x030201), Px(0x060504), 0, 0, 0}));
    sub.clear();
    Enc::SubcodecHeader(sub, 1, 0, 2, 2, 9, 0);
    for (uint32_t c : {0x0000aau, 0x0000bbu, 0x0000ccu}) Enc::Bgr(sub, c);
    // Nine bytes make three pixels, at (1, 0), (2, 0) and (1, 1). The third skips to the next
    // image row because the rectangle is only two wide. The residual first paints all six pixels
    // opaque black.
    EXPECT_EQ(Decode(Stream(0, Residual({{0, 6}}), {}, sub), 3, 2),
              (Pixels{Px(0), Px(0xaa), Px(0xbb), Px(0), Px(0xcc), Px(0)}));
}

TEST_F(ClearCodecTest, RlexIndexWidthFollowsThePaletteSize) {
    // Each case is one segment. The low bits of `segment` are the stop index and the bits above
    // them the suite depth. The start index is stop minus depth; it is repeated `run` times, then
    // the suite counts from start to stop. For 5 palette entries, 0x14 is stop 4 and depth 2, so
    // start 2: with run 1 that gives 2, then 2, 3, 4.
    struct Case {
        unsigned paletteCount;
        uint8_t segment, run;
        std::vector<unsigned> indices;
    } cases[] = {
        {1, 0x00, 2, {0, 0, 0}},    {2, 0x03, 1, {0, 0, 1}},  // 1 bit: stop 1, depth 1
        {3, 0x06, 0, {1, 2}},                                 // 2 bits: stop 2, depth 1
        {5, 0x14, 1, {2, 2, 3, 4}},                           // 3 bits: stop 4, depth 2
        {9, 0x18, 0, {7, 8}},                                 // 4 bits: stop 8, depth 1
        {129, 0x80, 1, {128, 128}},                           // 8 bits: stop 128, no depth bits
    };
    for (const Case& k : cases) {
        Bytes data{static_cast<uint8_t>(k.paletteCount)};
        // The index goes into the red byte, so each palette entry has its own colour; the highest
        // index used, 128, still fits in that byte.
        for (unsigned i = 0; i < k.paletteCount; ++i) Enc::Bgr(data, 0x010000 * i + 0x42);
        data.push_back(k.segment);
        data.push_back(k.run);
        Bytes sub;
        const unsigned n = static_cast<unsigned>(k.indices.size());
        Enc::SubcodecHeader(sub, 0, 0, n, 1, data.size(), 2);
        sub.insert(sub.end(), data.begin(), data.end());
        Pixels expected;
        for (unsigned i : k.indices) expected.push_back(Px(0x010000 * i + 0x42));
        EXPECT_EQ(Decode(Stream(0, {}, {}, sub), n, 1), expected) << k.paletteCount;
    }
    // Rows of the rectangle are the image width apart.
    Bytes sub;
    // Six indices for a rectangle 2 wide and 3 high at (1, 1): its rows are 1 2, 2 3 and 3 3. The
    // runs of 2 and 3 cross row ends, so the decoder has to step to the next image row in the
    // middle of a run.
    const Bytes data = Enc::Rlex({0x1, 0x2, 0x2, 0x3, 0x3, 0x3});
    Enc::SubcodecHeader(sub, 1, 1, 2, 3, data.size(), 2);
    sub.insert(sub.end(), data.begin(), data.end());
    EXPECT_EQ(Decode(Stream(0, Residual({{0, 16}}), {}, sub), 4, 4),
              (Pixels{Px(0), Px(0), Px(0), Px(0), Px(0), Px(1), Px(2), Px(0), Px(0), Px(2), Px(3), Px(0), Px(0), Px(3),
                      Px(3), Px(0)}));
}

TEST_F(ClearCodecTest, NSCodecRectanglesGoThroughTheImageDecompressor) {
    ClearImage image(12, 6, 0x202020);
    for (unsigned y = 1; y < 5; ++y)
        for (unsigned x = 2; x < 10; ++x) image.at(x, y) = (x * 20) << 16 | (y * 40) << 8 | 0x80;
    const Enc::Plan plan{{}, {{2, 1, 8, 4, Enc::kNSCodec}}};
    Enc enc;
    ClearImage expected;
    // NSCodec is lossy, so the result is compared with the image the encoder reports in
    // `expected`, not with the source.
    const Bytes stream = enc.Encode(image, plan, -1, false, &expected);
    EXPECT_EQ(Decode(stream, 12, 6), ToPixels(expected));

    // Without an NSCodec decoder in the image decompressor, the rectangle fails.
    CRdpImageDecompressor<RdpColorRGBA> clearOnly(CRdpImageDecompressor<RdpColorRGBA>::kClearCodec);
    RDP::Codecs::IClearCodecDecoder* other = clearOnly.GetClearCodecDecoder();
    ASSERT_NE(other, nullptr);
    Bytes copy = stream;
    // The same bytes go to a decoder obtained from a decompressor that has ClearCodec alone, so
    // the refusal comes from the missing NSCodec decoder and not from the stream.
    RdpBuffer src(copy.data(), copy.size()), out;
    EXPECT_FALSE(other->Decode(src, 12, 6, out));
}

// ---- round trips through the test encoder ----

// A small screen: a title bar, lines of text in bands, an icon in RLEX, a photo in NSCodec and a
// patch of raw pixels on a shaded background.
ClearImage Screen(unsigned width, unsigned height, unsigned textShift) {
    // The areas are fixed, so width must be at least 50 and height at least 60. The text lines
    // cover rows 14 to 25 and 30 to 41, moved down by textShift; a shift of 2 ends at row 43, well
    // above the pictures at row 50.
    ClearImage s(width, height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) s.at(x, y) = 0x3050a0 + (y / 4) * 0x010101;
    for (unsigned y = 0; y < 10; ++y)
        for (unsigned x = 0; x < width; ++x) s.at(x, y) = 0xe0e0e0;
    // "Glyphs": five letter shapes repeated, strokes in two colours.
    for (unsigned line = 0; line < 2; ++line)
        for (unsigned x = 4; x < width - 4; ++x) {
            // Letters are 6 columns wide and the five shapes repeat every 30 columns, so identical
            // columns recur along a line. That gives the encoder bars it can take from its cache.
            const unsigned letter = (x / 6) % 5, col = x % 6;
            for (unsigned y = 0; y < 12; ++y) {
                const bool ink = col < 5 && ((letter * 7 + col * 3 + y) % 5 == 0 || (col == letter && y > 2));
                s.at(x, 14 + line * 16 + y + textShift) = ink ? (y < 6 ? 0x101010 : 0x802020) : 0xffffff;
            }
        }
    for (unsigned y = 50; y < 58; ++y)
        for (unsigned x = 4; x < 20; ++x) s.at(x, y) = ((x + y) % 3 == 0) ? 0xffcc00 : (x % 4 ? 0x0033ff : 0x00ff33);
    for (unsigned y = 50; y < 60; ++y)
        for (unsigned x = 24; x < 40; ++x) s.at(x, y) = (x * 13 + y * 7) << 8 | (x * y) % 256;
    for (unsigned y = 50; y < 53; ++y)
        for (unsigned x = 44; x < 50; ++x) s.at(x, y) = 0x010203 * (x + y);
    return s;
}

// The rectangles must match the areas Screen paints, or a layer would cover other content than
// intended. Bands give inclusive ends, so y0 + 11 is the last of 12 rows; subcodec entries give x,
// y, width and height.
Enc::Plan ScreenPlan(unsigned width, unsigned textShift) {
    Enc::Plan plan;
    for (unsigned line = 0; line < 2; ++line) {
        const unsigned y0 = 14 + line * 16 + textShift;
        plan.bands.push_back({4, width - 5, y0, y0 + 11, 0xffffff});
    }
    plan.subcodecs.push_back({4, 50, 16, 8, Enc::kRlex});
    plan.subcodecs.push_back({24, 50, 16, 10, Enc::kNSCodec});
    plan.subcodecs.push_back({44, 50, 6, 3, Enc::kRaw});
    return plan;
}

template <class P>
void RoundTripScreens() {
    // Here the decoder comes from the decompressor itself, which needs both flags: one to provide
    // the ClearCodec decoder, the other for its NSCodec rectangles.
    CRdpImageDecompressor<P> facade(CRdpImageDecompressor<P>::kNSCodec | CRdpImageDecompressor<P>::kClearCodec);
    RDP::Codecs::IClearCodecDecoder& decoder = *facade.GetClearCodecDecoder();
    Enc enc;
    auto roundTrip = [&](const Bytes& stream, const ClearImage& expected) {
        Bytes copy = stream;
        RdpBuffer src(copy.data(), copy.size()), out;
        ASSERT_TRUE(decoder.Decode(src, expected.width, expected.height, out));
        ASSERT_EQ(out.remaining(), expected.rgb.size() * 4);
        for (size_t i = 0; i < expected.rgb.size(); ++i) {
            const uint32_t rgb = expected.rgb[i];
            const uint32_t want = P::Make(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
            uint32_t got;
            std::memcpy(&got, out.p + 4 * i, 4);
            ASSERT_EQ(got, want) << "pixel " << i % expected.width << "," << i / expected.width;
        }
    };
    ClearImage expected;
    // One encoder and one decoder run through all frames, and each stream must be decoded once and
    // in order, since later streams may refer to bars cached by earlier ones. The text moves down
    // a row per frame.
    for (unsigned frame = 0; frame < 3; ++frame) {
        const ClearImage screen = Screen(64, 64, frame);
        const Bytes stream = enc.Encode(screen, ScreenPlan(64, frame), -1, frame == 0, &expected);
        roundTrip(stream, expected);
    }
    // A glyph stored and drawn again, in another shape.
    ClearImage glyph(8, 12, 0xffffff);
    for (unsigned y = 2; y < 10; ++y) glyph.at(y % 8, y) = 0x000000;
    roundTrip(enc.Encode(glyph, {{{0, 7, 0, 11, 0xffffff}}, {}}, 77, false, &expected), expected);
    // The encoder's pixel list is left as it is and only the dimensions change: 8 x 12 and 12 x 8
    // both hold 96 pixels, so the hit must show the same sequence in rows of 12.
    expected.width = 12;
    expected.height = 8;
    roundTrip(enc.GlyphHit(77), expected);

    // Matching pixels alone would not show which paths were taken. These counts fail the test if a
    // change to the screen or the encoder stops one of these caches or subcodecs from being used.
    const Enc::Stats& s = enc.stats();
    EXPECT_GT(s.vbarHits, 0u);
    EXPECT_GT(s.shortHits, 0u);
    EXPECT_GT(s.shortMisses, 0u);
    EXPECT_GT(s.raw, 0u);
    EXPECT_GT(s.nscodec, 0u);
    EXPECT_GT(s.rlex, 0u);
    EXPECT_GT(s.rlexSuites, 0u);
}

TEST_F(ClearCodecTest, RoundTripUsesEveryLayerCacheAndSubcodec) {
    RoundTripScreens<RdpColorRGBA>();
    RoundTripScreens<RdpColorBGRA>();
}

TEST_F(ClearCodecTest, RoundTripOfRandomPlans) {
    // The fixed seed gives the same 40 plans on each run. Taking the remainder, rather than a
    // standard distribution, keeps them the same across standard libraries too, because the output
    // of mt19937 is specified.
    std::mt19937 rng(22);
    auto random = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Enc enc;
    for (int iteration = 0; iteration < 40; ++iteration) {
        const unsigned w = 1 + random(70), h = 1 + random(60);
        ClearImage image(w, h);
        const unsigned colours = 1 + random(6);  // few colours: long runs, bar and short-bar hits
        for (uint32_t& p : image.rgb) p = 0x0f1f2f * random(colours);
        Enc::Plan plan;
        for (int b = 0; b < 2; ++b) {
            const unsigned x0 = random(w), y0 = random(h);
            // x0 < w and y0 < h, so `random` is never called with 0. Adding at most 51 to y0 keeps
            // a band within 52 rows and inside the image.
            const unsigned x1 = x0 + random(w - x0), y1 = y0 + random(std::min(52u, h - y0));
            plan.bands.push_back({x0, x1, y0, y1, 0x0f1f2f * random(colours)});
        }
        for (int r = 0; r < 2; ++r) {
            const unsigned x = random(w), y = random(h);
            const unsigned rw = 1 + random(w - x), rh = 1 + random(h - y);
            // NSCodec is left out because it is lossy: with only RLEX and raw rectangles the
            // decoded image must equal the source exactly, even where bands and rectangles
            // overlap.
            plan.subcodecs.push_back({x, y, rw, rh, random(2) ? Enc::kRlex : Enc::kRaw});
        }
        // A glyph may hold at most 1024 pixels. The stored one is then drawn with width and height
        // swapped, which keeps the area.
        const bool asGlyph = w * h <= 1024 && random(2);
        const int glyph = asGlyph ? static_cast<int>(random(4000)) : -1;
        const Pixels decoded = Decode(enc.Encode(image, plan, glyph, iteration % 7 == 0), w, h);
        ASSERT_EQ(decoded, ToPixels(image)) << "iteration " << iteration;
        if (asGlyph) {
            ASSERT_EQ(Decode(enc.GlyphHit(static_cast<uint16_t>(glyph)), h, w), decoded);
        }
    }
}

// ---- refused streams ----

TEST_F(ClearCodecTest, MalformedStreamsFailWithoutTouchingAnythingOutsideTheImage) {
    // `tail` holds the bytes after the band header, starting with a column header in little-endian
    // order: 0x00, 0x02 is 0x0200, a short-bar miss for rows 0 and 1.
    auto band = [](unsigned x0, unsigned x1, unsigned y0, unsigned y1, std::initializer_list<unsigned> tail) {
        Bytes b;
        Enc::BandHeader(b, x0, x1, y0, y1, 0x010101);
        for (unsigned v : tail) b.push_back(static_cast<uint8_t>(v));
        return b;
    };
    auto sub = [](unsigned x, unsigned y, unsigned w, unsigned h, uint8_t id, const Bytes& data) {
        Bytes s;
        Enc::SubcodecHeader(s, x, y, w, h, data.size(), id);
        s.insert(s.end(), data.begin(), data.end());
        return s;
    };
    auto bands = [](const Bytes& b) { return Stream(0, {}, b, {}); };
    auto subs = [](const Bytes& s) { return Stream(0, {}, {}, s); };
    // Short bar slot 0 = 2 pixels, bar slot 0 = 2 rows; glyph 5 holds 2 x 2.
    const Bytes barSetup = Stream(0x04, {}, band(0, 0, 0, 1, {0x00, 0x02, 1, 2, 3, 4, 5, 6}), {});
    const Bytes glyphSetup = Stream(0x01, Residual({{0x102030, 4}}), {}, {}, 5);
    // In the RLEX cases a palette of 3 entries gives two index bits. Segment 0x03 is then stop 3,
    // one past the last entry, and 0x08 is stop 0 with depth 2, which would start at -2.
    struct Case {
        const char* name;
        Bytes setup;  // a stream of a 2 x 2 image that must decode first, or none
        Bytes stream;
        uint32_t width, height;
    } cases[] = {
        {"empty stream", {}, {}, 4, 4},
        {"glyph index cut off", {}, {0x01, 0x00, 0x05}, 4, 4},
        {"composite header cut off", {}, {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 4},
        {"width 0", {}, Stream(0, {}, {}, {}), 0, 4},
        {"height 0", {}, Stream(0, {}, {}, {}), 4, 0},
        {"width above 65,535", {}, Stream(0, {}, {}, {}), 65536, 1},
        {"image above the size cap", {}, Stream(0, {}, {}, {}), 65535, 65535},
        {"glyph index 4,000", {}, Stream(0x01, {}, {}, {}, 4000), 2, 2},
        {"glyph hit on an empty entry", {}, Stream(0x03, {}, {}, {}, 6), 2, 2},
        {"glyph hit of another size", glyphSetup, Stream(0x03, {}, {}, {}, 5), 2, 3},
        {"glyph hit without the index flag", glyphSetup, {0x02, 0x00, 0x05, 0x00}, 2, 2},
        {"glyph above 1,024 pixels", {}, Stream(0x01, {}, {}, {}, 1), 33, 32},
        {"layer longer than the stream",
         {},
         [] {
             Bytes s = Stream(0, Residual({{1, 4}}), {}, {});
             // The header still announces the full residual layer, which now ends one byte after
             // the stream does.
             s.pop_back();
             return s;
         }(),
         2,
         2},
        {"residual run cut off", {}, Stream(0, {1, 2, 3}, {}, {}), 2, 2},
        {"residual second factor cut off", {}, Stream(0, {1, 2, 3, 0xFF, 0x01}, {}, {}), 2, 2},
        {"residual third factor cut off", {}, Stream(0, {1, 2, 3, 0xFF, 0xFF, 0xFF, 1, 0, 0}, {}, {}), 2, 2},
        {"band header cut off", {}, bands({0, 0, 0, 0, 0, 0, 0, 0, 1, 2}), 2, 2},
        {"band right of the image", {}, bands(band(1, 2, 0, 0, {0x00, 0x00, 0x00, 0x00})), 2, 2},
        {"band below the image", {}, bands(band(0, 0, 1, 2, {0x00, 0x00})), 2, 2},
        {"band with yEnd above yStart", {}, bands(band(0, 0, 1, 0, {0x00, 0x00})), 2, 2},
        {"band of 53 rows", {}, bands(band(0, 0, 0, 52, {0x00, 0x00})), 2, 60},
        {"vBar header cut off", {}, bands(band(0, 0, 0, 0, {0x00})), 2, 2},
        {"bar hit on an empty slot", {}, bands(band(0, 0, 0, 1, {0x05, 0x80})), 2, 2},
        {"cached bar shorter than the band", barSetup, bands(band(0, 0, 0, 2, {0x00, 0x80})), 2, 3},
        {"short bar hit on an empty slot", {}, bands(band(0, 0, 0, 1, {0x07, 0x40, 0})), 2, 2},
        {"short bar hit without yOn", barSetup, bands(band(0, 0, 0, 1, {0x00, 0x40})), 2, 2},
        {"short bar hit running out of the bar", barSetup, bands(band(0, 0, 0, 1, {0x00, 0x40, 1})), 2, 2},
        {"short bar miss with yOff below yOn", {}, bands(band(0, 0, 0, 1, {0x02, 0x01})), 2, 2},
        {"short bar miss running out of the bar",
         {},
         bands(band(0, 0, 0, 1, {0x00, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9})),
         2,
         2},
        {"short bar pixels cut off", {}, bands(band(0, 0, 0, 1, {0x00, 0x02, 1, 2, 3, 4, 5})), 2, 2},
        {"subcodec header cut off", {}, subs({0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0}), 2, 2},
        {"subcodec data cut off",
         {},
         subs([] {
             Bytes s;
             Enc::SubcodecHeader(s, 0, 0, 1, 1, 4, 0);
             s.insert(s.end(), 3, 0);
             return s;
         }()),
         2,
         2},
        {"subcodec right of the image", {}, subs(sub(1, 0, 2, 1, 0, {1, 2, 3})), 2, 2},
        {"subcodec below the image", {}, subs(sub(0, 2, 1, 1, 0, {1, 2, 3})), 2, 2},
        {"raw subcodec of width 0", {}, subs(sub(0, 0, 0, 1, 0, {})), 2, 2},
        {"raw pixels beyond the rectangle", {}, subs(sub(0, 0, 1, 1, 0, {1, 2, 3, 4, 5, 6})), 2, 2},
        {"unknown subcodec", {}, subs(sub(0, 0, 1, 1, 3, {1, 2, 3})), 2, 2},
        {"NSCodec rectangle that does not decode", {}, subs(sub(0, 0, 2, 2, 1, {1, 2, 3})), 2, 2},
        {"RLEX without a palette count", {}, subs(sub(0, 0, 1, 1, 2, {})), 2, 2},
        {"RLEX palette of 0 entries", {}, subs(sub(0, 0, 1, 1, 2, {0, 0x00, 0})), 2, 2},
        {"RLEX palette longer than its data", {}, subs(sub(0, 0, 1, 1, 2, {2, 1, 2, 3, 4, 5})), 2, 2},
        {"RLEX stop index outside the palette",
         {},
         subs(sub(0, 0, 2, 1, 2, {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x03, 0})),
         2,
         2},
        {"RLEX suite starting below index 0",
         {},
         subs(sub(0, 0, 2, 2, 2, {3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x08, 0})),
         2,
         2},
        {"RLEX run past the rectangle", {}, subs(sub(0, 0, 2, 1, 2, {1, 1, 2, 3, 0x00, 2})), 2, 2},
        {"RLEX run on an empty rectangle", {}, subs(sub(0, 0, 0, 1, 2, {1, 1, 2, 3, 0x00, 0})), 2, 2},
        {"RLEX run length cut off", {}, subs(sub(0, 0, 2, 1, 2, {1, 1, 2, 3, 0x00, 0xFF, 0x01})), 2, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new decoder for each case keeps glyphs and bars of earlier cases from filling a slot
        // that this case needs empty.
        decoder = std::make_unique<Decoder>(facade);
        if (!k.setup.empty()) {
            ASSERT_FALSE(Decode(k.setup, 2, 2).empty());
        }
        EXPECT_TRUE(Decode(k.stream, k.width, k.height).empty());
    }
}

TEST_F(ClearCodecTest, AGlyphThatFailsIsNotKept) {
    ASSERT_FALSE(Decode(Stream(0x01, Residual({{0x102030, 4}}), {}, {}, 9), 2, 2).empty());
    // Four bytes are too few for a subcodec header, so this stream fails after naming index 9. The
    // hit that follows must fail too: neither the half-drawn image nor the glyph stored there
    // before may remain.
    EXPECT_TRUE(Decode(Stream(0x01, {}, {}, {7, 0, 0, 0}, 9), 2, 2).empty());
    EXPECT_TRUE(Decode(Stream(0x03, {}, {}, {}, 9), 2, 2).empty());
}

}  // namespace
