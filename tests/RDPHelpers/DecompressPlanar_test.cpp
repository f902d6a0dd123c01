/*
 * Checks the planar bitmap decoder at three levels. Short hand-written streams fix the header,
 * segment and error rules through Decode, which pre-fills the destination so that untouched pixels
 * show. Streams from an encoder and from shared files are then decoded and compared with the
 * pixels they came from. Last, the row-merging and scanline routines are called directly and
 * compared with plain per-pixel results or with each other. Streams hold the bottom row first
 * while decoded pixels start with the top row, so several comparisons flip rows. Random data uses
 * fixed seeds, so a round number in a failure message identifies the same input on every run.
 */
#include "RDPHelpers/DecompressPlanar.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "RDPHelpers/DecompressRLEBitmapStream.h"
#include "tests/TestSupport/PlanarEncoder.h"
#include "tests/TestSupport/SharedData.h"

namespace {

using Bytes = std::vector<uint8_t>;
// All four bytes are equal, so the filler looks the same in either pixel byte order.
constexpr uint32_t kGarbage = 0x5A5A5A5Au;

// The default alpha is what the decoder writes when the stream has no alpha plane or the caller
// does not keep it.
uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF) { return RdpColorRGBA::Make(r, g, b, a); }

// The pixels are meaningful even when ok is false: they show whether a refused stream touched the
// destination.
struct Result {
    bool ok;
    std::vector<uint32_t> pixels;
};

// Runs one stream through the decoder in the chosen pixel order. The destination holds exactly
// width * height pixels, so success needs no spare room behind the image.
template <class P = RdpColorRGBA>
Result Decode(unsigned width, unsigned height, const Bytes& stream, bool keepAlpha = false) {
    Result r{false, std::vector<uint32_t>(size_t{width} * height, kGarbage)};
    Bytes source(stream);
    // The destination size is in bytes, four per pixel. An empty stream is passed as a null
    // pointer with length 0, so that combination has to be refused without being read.
    r.ok = RDPHelpers::DecompressPlanar<P>(reinterpret_cast<uint8_t*>(r.pixels.data()), r.pixels.size() * 4,
                                           static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                           source.empty() ? nullptr : source.data(),
                                           static_cast<uint32_t>(source.size()), keepAlpha);
    return r;
}

// Joins byte strings in order, so a stream can be written as its header followed by its planes.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(DecompressPlanar, FormatHeaders) {
    // In the header byte 0x20 says that there is no alpha plane and 0x10 that the planes are
    // coded, so 0x30 means both. Raw planes follow each other and end with one pad byte. In a
    // coded 1 x 1 plane such as 0x10 0x11, the control byte announces one raw value and no run,
    // and the value is 0x11.
    struct Case {
        const char* name;
        Bytes stream;
        bool keepAlpha;
        bool ok;
        uint32_t pixel;  // the one pixel of a 1 x 1 image
    } cases[] = {
        {"raw, no alpha plane", {0x20, 0x11, 0x22, 0x33, 0x00}, false, true, Rgba(0x11, 0x22, 0x33)},
        {"raw, no alpha plane, alpha asked for", {0x20, 0x11, 0x22, 0x33, 0x00}, true, true, Rgba(0x11, 0x22, 0x33)},
        {"raw, reserved bits ignored", {0xE0, 0x11, 0x22, 0x33, 0x00}, false, true, Rgba(0x11, 0x22, 0x33)},
        {"raw, no pad byte", {0x20, 0x11, 0x22, 0x33}, false, false, kGarbage},
        {"raw, one byte too many", {0x20, 0x11, 0x22, 0x33, 0x00, 0x00}, false, false, kGarbage},
        {"raw with alpha, kept", {0x00, 0x44, 0x11, 0x22, 0x33, 0x00}, true, true, Rgba(0x11, 0x22, 0x33, 0x44)},
        {"raw with alpha, dropped", {0x00, 0x44, 0x11, 0x22, 0x33, 0x00}, false, true, Rgba(0x11, 0x22, 0x33)},
        {"coded, no alpha plane", {0x30, 0x10, 0x11, 0x10, 0x22, 0x10, 0x33}, false, true, Rgba(0x11, 0x22, 0x33)},
        {"coded with alpha, kept", {0x10, 0x10, 0x80, 0x10, 1, 0x10, 2, 0x10, 3}, true, true, Rgba(1, 2, 3, 0x80)},
        {"coded with alpha, dropped", {0x10, 0x10, 0x80, 0x10, 1, 0x10, 2, 0x10, 3}, false, true, Rgba(1, 2, 3)},
        {"coded, trailing byte", {0x30, 0x10, 0x11, 0x10, 0x22, 0x10, 0x33, 0x00}, false, false, kGarbage},
        {"coded, blue plane cut", {0x30, 0x10, 0x11, 0x10, 0x22, 0x10}, false, false, kGarbage},
        {"chroma subsampling", {0x28, 0x11, 0x22, 0x33, 0x00}, false, false, kGarbage},
        {"colour loss 1", {0x21, 0x11, 0x22, 0x33, 0x00}, false, false, kGarbage},
        {"colour loss 7", {0x37, 0x10, 0x11, 0x10, 0x22, 0x10, 0x33}, false, false, kGarbage},
        {"header only", {0x30}, false, false, kGarbage},
        {"nothing", {}, false, false, kGarbage},
    };
    for (const Case& k : cases) {
        const Result r = Decode(1, 1, k.stream, k.keepAlpha);
        EXPECT_EQ(r.ok, k.ok) << k.name;
        EXPECT_EQ(r.pixels[0], k.pixel) << k.name;  // a refused bitmap leaves the destination untouched
    }
}

TEST(DecompressPlanar, SegmentsAndDeltas) {
    // Each case is one plane, used for red, green and blue alike.
    struct Case {
        // A control byte holds the raw count in its high half and the run length in its low half:
        // 0x13 7 is one raw 7 and three repeats. Low half 1 means a run of 16 plus the high half,
        // low half 2 one of 32 plus it, both without raw values. So 0x1F 0x41 0xF2 0x52 gives 16 +
        // 47 + 37 = 100 values.
        const char* name;
        unsigned width, height;
        Bytes plane;
        // From the second scanline on, the stream holds differences to the scanline before, with
        // the sign in the lowest bit: an even byte v is +v/2, an odd one -(v+1)/2. So 0x04 is +2
        // and 0x03 is -2, and the row 10, 20 becomes 12, 18.
        Bytes values;  // decoded, first scanline first
    } cases[] = {
        {"values then deltas (+2, -2)", 2, 2, {0x20, 10, 20, 0x20, 0x04, 0x03}, {10, 20, 12, 18}},
        {"a run repeats the last raw value", 4, 1, {0x13, 7}, {7, 7, 7, 7}},
        {"a run with no raw value yet repeats 0", 3, 1, {0x03}, {0, 0, 0}},
        {"control 0x31: a run of 19", 19, 1, {0x31}, Bytes(19, 0)},
        {"control 0x02: a run of 32", 32, 1, {0x02}, Bytes(32, 0)},
        {"a run repeats the last delta", 4, 2, {0x40, 1, 2, 3, 4, 0x13, 0x02}, {1, 2, 3, 4, 2, 3, 4, 5}},
        // published: three scanlines of six values
        {"published 6 x 3 plane",
         6,
         3,
         {0x13, 0xFF, 0x20, 0xFE, 0xFD, 0x60, 0x01, 0x7D, 0xF5, 0xC2, 0x9A, 0x38, 0x60, 0x01, 0x67, 0x8B, 0xA3, 0x78,
          0xAF},
         {255, 255, 255, 255, 254, 253, 254, 192, 132, 96, 75, 25, 253, 140, 62, 14, 135, 193}},
        // published: the letter A repeated 100 times
        {"published extra long run", 100, 1, {0x1F, 0x41, 0xF2, 0x52}, Bytes(100, 0x41)},
    };
    for (const Case& k : cases) {
        // One plane serves three times, so each decoded pixel is a grey of the expected value, and
        // a plane that ended at the wrong byte would upset the ones after it.
        const Result r = Decode(k.width, k.height, Cat({{0x30}, k.plane, k.plane, k.plane}));
        ASSERT_TRUE(r.ok) << k.name;
        for (unsigned s = 0; s < k.height; ++s)
            for (unsigned x = 0; x < k.width; ++x) {
                const uint8_t v = k.values[s * k.width + x];
                // Scanline 0 is the bottom row: in an image three rows high it is found in output
                // row 2.
                EXPECT_EQ(r.pixels[(k.height - 1 - s) * k.width + x], Rgba(v, v, v)) << k.name << " " << x << "," << s;
            }
    }
}

// Coded planes carry no length of their own, so a plane that is too short makes the decoder read
// into the next one, and the shortage may not appear until the last plane. Each fault is therefore
// placed in each of the three planes, and the pixels must be untouched wherever it is noticed.
TEST(DecompressPlanar, MalformedPlanesFailBeforeAnyPixelIsWritten) {
    struct Case {
        const char* name;
        Bytes plane;
    } cases[] = {
        {"raw bytes run past the row", {0x40, 1, 2, 3, 4, 0x03}},
        {"run runs past the row", {0x04, 0x20, 1, 2}},
        {"long run runs past the row", {0x01, 0x20, 1, 2}},
        {"raw bytes past the source", {0x30, 1, 2}},
        {"second scanline missing", {0x03}},
    };
    // Each fault also in a taller bitmap (zero scanlines after it), where it lies far from the end of
    // the source and the check does not look at the end.
    for (const unsigned extra : {0u, 24u}) {
        // At width 3 the byte 0x03 is a whole scanline: a run of three zeros in the first row, and
        // three zero differences, which repeat the row above, in later ones.
        const Bytes zeros(extra, 0x03);
        const Bytes good = Cat({{0x03, 0x03}, zeros});  // 3 x (2 + extra): zeros
        for (const Case& k : cases) {
            for (int where = 0; where < 3; ++where) {
                Bytes stream{0x30};
                // The faulty plane gets the same number of extra scanlines as the good ones, so
                // the fault itself is the one thing wrong with the stream.
                for (int i = 0; i < 3; ++i) stream = Cat({stream, i == where ? Cat({k.plane, zeros}) : good});
                const Result r = Decode(3, 2 + extra, stream);
                EXPECT_FALSE(r.ok) << k.name << " in plane " << where << ", " << extra << " more scanlines";
                // This also holds for a fault in the last plane, so all planes have to be checked
                // before the first pixel is stored.
                EXPECT_EQ(r.pixels, std::vector<uint32_t>(3 * (2 + extra), kGarbage)) << k.name;
            }
        }
    }
    const Bytes good = {0x03, 0x03};
    // The destination must hold the whole image.
    std::vector<uint32_t> dst(5, kGarbage);
    const Bytes stream = Cat({{0x30}, good, good, good});
    EXPECT_FALSE(RDPHelpers::DecompressPlanar<RdpColorRGBA>(reinterpret_cast<uint8_t*>(dst.data()), 5 * 4, 3, 2,
                                                            stream.data(), static_cast<uint32_t>(stream.size()), false));
    EXPECT_EQ(dst, std::vector<uint32_t>(5, kGarbage));
}

TEST(DecompressPlanar, DecodedAlphaIsDroppedUnlessKept) {
    qeltest::PlanarImage img;
    img.width = 4;
    img.height = 3;
    img.a.assign(12, 0x80);
    img.r.assign(12, 1);
    img.g.assign(12, 2);
    img.b.assign(12, 3);
    // Both calls below decode this one stream. Even when alpha is dropped its coded plane has to
    // be walked, because it comes first and its end is what tells where red begins.
    const Bytes stream = qeltest::EncodePlanar(img, true, true);
    EXPECT_EQ(Decode(4, 3, stream, false).pixels, std::vector<uint32_t>(12, Rgba(1, 2, 3)));
    EXPECT_EQ(Decode(4, 3, stream, true).pixels, std::vector<uint32_t>(12, Rgba(1, 2, 3, 0x80)));
}

namespace {

// Fills the four planes independently with one of five patterns, so that the encoder meets both
// data without repeats and data made of long runs. Styles from 4 up share the default pattern.
// Alpha is filled even if the caller encodes without it.
qeltest::PlanarImage RandomImage(std::mt19937& rng, unsigned width, unsigned height, int style) {
    qeltest::PlanarImage img;
    img.width = width;
    img.height = height;
    const size_t n = size_t{width} * height;
    for (auto* plane : {&img.a, &img.r, &img.g, &img.b}) {
        plane->resize(n);
        // Each plane draws its own base value, so planes that got swapped in decoding will rarely
        // match by chance.
        const uint8_t base = static_cast<uint8_t>(rng());
        for (size_t i = 0; i < n; ++i) {
            const unsigned x = i % width, y = static_cast<unsigned>(i / width);
            switch (style) {
                case 0: (*plane)[i] = static_cast<uint8_t>(rng()); break;                   // noise
                case 1: (*plane)[i] = base; break;                                          // flat
                // Each row is the one above plus 1 modulo 256, so below the first scanline the
                // differences are constant, while the first scanline itself climbs by 3 and has no
                // repeats.
                case 2: (*plane)[i] = static_cast<uint8_t>(base + x * 3 + y); break;        // gradient
                // Blocks five pixels wide and three rows high alternate between base and 255 -
                // base.
                case 3: (*plane)[i] = (x / 5 + y / 3) & 1 ? base : uint8_t(255 - base); break;  // blocks
                // About seven values in eight repeat the one before, which gives runs of irregular
                // length broken by single random values. The first value has no predecessor and
                // takes base instead.
                default: (*plane)[i] = rng() % 8 ? (i ? (*plane)[i - 1] : base) : static_cast<uint8_t>(rng());
            }
        }
    }
    return img;
}

}  // namespace

TEST(DecompressPlanar, RoundTripsThroughTheFormatEncoder) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        // Widths run from 1 to 90 and heights from 1 to 20, so there are scanlines shorter than a
        // word and ones that need several segments.
        const unsigned width = 1 + rng() % 90, height = 1 + rng() % 20;
        const qeltest::PlanarImage img = RandomImage(rng, width, height, round % 5);
        // About three rounds in four use coded planes. Whether alpha is stored and whether it is
        // kept are drawn separately, so asking for alpha that the stream lacks occurs too.
        const bool rle = rng() % 4 != 0, withAlpha = rng() % 2, keepAlpha = rng() % 2;
        const Bytes stream = qeltest::EncodePlanar(img, rle, withAlpha);
        const Result rgba = Decode<RdpColorRGBA>(width, height, stream, keepAlpha);
        const Result bgra = Decode<RdpColorBGRA>(width, height, stream, keepAlpha);
        ASSERT_TRUE(rgba.ok && bgra.ok) << "round " << round;
        for (size_t i = 0; i < rgba.pixels.size(); ++i) {
            // The stored alpha is expected when the stream has the plane and the caller keeps it;
            // in the other three combinations the pixel is opaque.
            const uint8_t a = withAlpha && keepAlpha ? img.a[i] : 0xFF;
            ASSERT_EQ(rgba.pixels[i], RdpColorRGBA::Make(img.r[i], img.g[i], img.b[i], a)) << round << " @" << i;
            ASSERT_EQ(bgra.pixels[i], RdpColorBGRA::Make(img.r[i], img.g[i], img.b[i], a)) << round << " @" << i;
        }
    }
}

TEST(DecompressPlanar, IndependentEncoderStreamsDecodeExactlyToTheSource) {
    const Bytes source = qeltest::ReadSharedFile("streams/image-desktop.bgra.gz");
    ASSERT_EQ(source.size(), size_t{1920} * 1080 * 4);
    auto sourcePixel = [&](unsigned x, unsigned y) {
        // The reference bytes are ordered blue, green, red, so red is at offset 2. The fourth byte
        // is not compared: the expected pixel is opaque.
        const uint8_t* s = &source[(size_t{y} * 1920 + x) * 4];
        return Rgba(s[2], s[1], s[0]);
    };
    const Bytes tiles = qeltest::ReadSharedFile("streams/planar-desktop-rle.bin");
    const auto table = qeltest::ReadTiles("streams/planar-desktop-rle.tiles.csv");
    // Fixing the count keeps a shortened or empty table from passing simply because the loop has
    // little or nothing to do.
    ASSERT_EQ(table.size(), 510u);
    for (const auto& t : table) {
        // Has to come before the slice is taken: iterators past the end of tiles would be
        // undefined behaviour.
        ASSERT_LE(t.offset + t.length, tiles.size());
        // Only this tile's bytes are copied out, so the decoder must finish exactly at the
        // recorded length; a byte too many or too few is refused.
        const Result r = Decode(t.width, t.height, Bytes(tiles.begin() + t.offset, tiles.begin() + t.offset + t.length));
        ASSERT_TRUE(r.ok) << "tile " << t.index;
        for (unsigned y = 0; y < t.height; ++y)
            for (unsigned x = 0; x < t.width; ++x)
                ASSERT_EQ(r.pixels[y * t.width + x], sourcePixel(t.x + x, t.y + y)) << "tile " << t.index;
    }
    // The whole frame as one bitmap, through the classic-bitmap entry (compressed, 32 bpp).
    const Bytes frame = qeltest::ReadSharedFile("streams/planar-desktop-rle-frame.bin");
    std::vector<uint32_t> out(size_t{1920} * 1080, kGarbage);
    ASSERT_EQ(RDPHelpers::DecompressRLEBitmapStream<RdpColorRGBA>(reinterpret_cast<uint8_t*>(out.data()),
                                                                  out.size() * 4, 1920, 1080, frame.data(),
                                                                  static_cast<uint32_t>(frame.size()), 32, true,
                                                                  nullptr),
              1);
    for (unsigned y = 0; y < 1080; ++y)
        for (unsigned x = 0; x < 1920; ++x) ASSERT_EQ(out[size_t{y} * 1920 + x], sourcePixel(x, y)) << x << "," << y;
}

namespace {

// The row merge, and its word-wise form (the target's) by itself, against the pixel-by-pixel merge,
// for both byte orders of 4-byte pixels, with and without alpha, at every width around the word
// step and at unaligned plane starts.
template <class P>
void CheckMergeRow() {
    namespace planar = RDPHelpers::planar;
    std::mt19937 rng(7);
    // The array starts on a word boundary and the planes lie 64 bytes apart, so all four have
    // exactly the chosen skew. The largest reach within a plane is 3 + 13 = 16 bytes, so planes do
    // not overlap.
    alignas(4) uint8_t planes[4 * 64];
    for (uint8_t& v : planes) v = static_cast<uint8_t>(rng());
    // Finds out from the pixel type whether red is in the lowest byte. MergeWords takes its planes
    // by byte position, low and high, not by colour, so red and blue trade places for the other
    // order.
    const bool redLow = P::Make(1, 0, 0, 0) == 1;
    for (unsigned width = 0; width <= 13; ++width)
        for (unsigned skew = 0; skew < 4; ++skew)
            for (bool alpha : {false, true}) {
                const uint8_t* r = planes + skew;
                const uint8_t* g = r + 64;
                const uint8_t* b = g + 64;
                const uint8_t* a = alpha ? b + 64 : nullptr;
                // One pixel beyond the width keeps its filler, so the comparison of whole vectors
                // also catches a write just past the row. At width 0 nothing but this pixel
                // exists.
                std::vector<uint32_t> want(width + 1, 0x5A5A5A5A);
                for (unsigned x = 0; x < width; ++x) want[x] = P::Make(r[x], g[x], b[x], a ? a[x] : 0xFF);
                std::vector<uint32_t> got(width + 1, 0x5A5A5A5A);
                planar::MergeRow<P>(got.data(), r, g, b, a, width);
                ASSERT_EQ(got, want) << "width " << width << " skew " << skew << " alpha " << alpha;
                for (bool aligned : {false, true}) {
                    // The aligned form requires planes that start on a word boundary, so it is run
                    // at skew 0 and no other.
                    if (aligned && skew) continue;
                    std::vector<uint32_t> words(want.size(), 0x5A5A5A5A);
                    const uint8_t* lo = redLow ? r : b;
                    const uint8_t* hi = redLow ? b : r;
                    // The word form returns how many pixels it finished and may leave a tail to
                    // its caller, so below the result is bounded by the width and just the
                    // finished pixels are compared.
                    const unsigned done =
                        alpha ? (aligned ? planar::MergeWords<true, true>(words.data(), lo, g, hi, a, width)
                                         : planar::MergeWords<true, false>(words.data(), lo, g, hi, a, width))
                              : (aligned ? planar::MergeWords<false, true>(words.data(), lo, g, hi, a, width)
                                         : planar::MergeWords<false, false>(words.data(), lo, g, hi, a, width));
                    ASSERT_LE(done, width);
                    for (unsigned x = 0; x < done; ++x)
                        ASSERT_EQ(words[x], want[x]) << "words, width " << width << " skew " << skew << " x " << x;
                }
            }
}

// Whole bitmaps of raw planes (rows back to back, bottom row first) merged into a wider frame, the
// word-wise form that splits a word between two destination rows and the one the build takes,
// against the pixel-by-pixel merge: every distance of the planes from a word boundary, with and
// without alpha, one to three rows, widths around the two-word step. The frame's other pixels stay.
template <class P>
void CheckRawPlanes() {
    namespace planar = RDPHelpers::planar;
    std::mt19937 rng(5);
    constexpr unsigned kMaxArea = 3 * 24;
    // Room for the largest skew, 3, and four planes of the largest area, 72 bytes each.
    alignas(4) uint8_t source[3 + 4 * kMaxArea];
    for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
    // Widths are multiples of four, so the area is one too, and planes laid back to back all keep
    // the skew of the first.
    for (unsigned width : {4u, 8u, 12u, 16u, 20u, 24u})
        for (unsigned rows = 1; rows <= 3; ++rows)
            for (unsigned skew = 0; skew < 4; ++skew)
                for (bool alpha : {false, true}) {
                    // The frame is two pixels wider than the image: one guard pixel on each side
                    // of every row shows a merge that runs over either edge.
                    const unsigned area = width * rows, frameWidth = width + 2;
                    const uint8_t* r = source + skew;
                    const uint8_t* g = r + area;
                    const uint8_t* b = g + area;
                    const uint8_t* a = alpha ? b + area : nullptr;
                    std::vector<uint32_t> want(size_t{frameWidth} * rows, 0x5A5A5A5A);
                    for (unsigned y = 0; y < rows; ++y)
                        for (unsigned x = 0; x < width; ++x) {
                            const size_t i = size_t{y} * width + x;
                            const uint8_t alphaValue = a ? a[i] : 0xFF;
                            // Flips the rows and steps over the left guard. With width 4 and three
                            // rows the frame is 6 wide, so the first plane byte belongs to pixel 2
                            // * 6 + 1 = 13, in the bottom row.
                            want[size_t{rows - 1 - y} * frameWidth + 1 + x] = P::Make(r[i], g[i], b[i], alphaValue);
                        }
                    for (bool words : {true, false}) {
                        std::vector<uint32_t> got(want.size(), 0x5A5A5A5A);
                        uint32_t* const bottom = got.data() + size_t{rows - 1} * frameWidth + 1;
                        // The merge starts at the bottom row and moves up, so its stride is
                        // negative. The cast must come before the minus sign: negating the
                        // unsigned width 6 would give a huge positive number instead of -6.
                        const ptrdiff_t up = -static_cast<ptrdiff_t>(frameWidth);
                        if (words)
                            planar::MergeSkewed<P>(bottom, up, r, g, b, a, width, rows);
                        else
                            planar::MergeRawPlanes<P>(bottom, up, r, g, b, a, width, rows);
                        ASSERT_EQ(got, want) << "words " << words << " width " << width << " rows " << rows << " skew "
                                             << skew << " alpha " << alpha;
                    }
                }
}

}  // namespace

// A failed ASSERT returns from the helper it stands in, not from this test, so the remaining
// helpers still run and report.
TEST(DecompressPlanar, RowMergeMatchesThePixelByPixelMerge) {
    CheckMergeRow<RdpColorRGBA>();
    CheckMergeRow<RdpColorBGRA>();
    CheckRawPlanes<RdpColorRGBA>();
    CheckRawPlanes<RdpColorBGRA>();
}

// The portable word forms of scanline decoding (into a second row and in place) against the vector
// form, on random scanlines of
// values and of deltas (runs, short and long, and raw stretches of every length), with the source
// ending right after the scanline so that both take their byte-wise tails too.
TEST(DecompressPlanar, WordAndVectorScanlineDecodingAgree) {
    std::mt19937 rng(11);
    for (unsigned round = 0; round < 400; ++round) {
        const unsigned width = 1 + rng() % 90;
        // The decoders may work past the width in whole words or vectors, so each buffer they are
        // given has kRowSlack bytes behind the row. The expected row is written here one byte at a
        // time and needs none.
        std::vector<uint8_t> prev(width + RDPHelpers::planar::kRowSlack), row(width);
        for (uint8_t& v : prev) v = static_cast<uint8_t>(rng());
        for (unsigned x = 0; x < width; ++x) {
            const unsigned kind = rng() % 4;  // stretches of repeats, equal to prev, small and large deltas
            // At x = 0 there is no left neighbour, so kind 0 falls through to a random value. Kind
            // 2 moves prev by -2 to +2, and the result wraps to a byte.
            row[x] = kind == 0 && x ? row[x - 1] : kind == 1 ? prev[x] : kind == 2 ? prev[x] + rng() % 5 - 2 : rng();
        }
        const bool deltas = round % 2;
        std::vector<uint8_t> q(width);
        // The difference is taken modulo 256, so adding it to prev as bytes restores the row: from
        // 250 to 4 it is 10, and 250 + 10 wraps to 4.
        for (unsigned x = 0; x < width; ++x) q[x] = deltas ? static_cast<uint8_t>(row[x] - prev[x]) : row[x];
        Bytes stream;
        qeltest::EncodeScanline(q, deltas, stream);
        // Every third round has no padding and every second one uses deltas, so six successive
        // rounds cover each pairing of the two.
        const size_t pad = round % 3 == 0 ? 0 : 16;  // 0: the scanline ends the source
        // Growing the vector can move its storage, so the end pointer is taken after this line.
        stream.resize(stream.size() + pad, 0xEE);
        const uint8_t* end = stream.data() + stream.size();
        std::vector<uint8_t> words(width + RDPHelpers::planar::kRowSlack), chunks(words.size());
        const uint8_t* a = RDPHelpers::planar::DecodeRowWords(stream.data(), end, words.data(),
                                                              deltas ? prev.data() : nullptr, width);
        const uint8_t* b = RDPHelpers::planar::DecodeRowChunks(stream.data(), end, chunks.data(),
                                                               deltas ? prev.data() : nullptr, width);
        // Equal pointers mean that both forms consumed the same number of source bytes. The row
        // comparisons below are still needed, since two equal but wrong results would pass here.
        ASSERT_EQ(a, b) << "round " << round;
        // Bytes past the width are left out of the comparison, because the two forms may leave
        // different values in the slack.
        ASSERT_EQ(Bytes(words.begin(), words.begin() + width), row) << "round " << round;
        ASSERT_EQ(Bytes(chunks.begin(), chunks.begin() + width), row) << "round " << round;
        if (deltas) {
            // In place over the previous scanline; the slack past the width comes back as it was.
            std::vector<uint8_t> inPlace = prev;
            // The buffer is both the previous scanline and the destination, so no separate pointer
            // is passed. It is a copy, which leaves prev intact for the check of the slack bytes.
            ASSERT_EQ(RDPHelpers::planar::DecodeRowInPlace(stream.data(), end, inPlace.data(), width), a) << round;
            ASSERT_EQ(Bytes(inPlace.begin(), inPlace.begin() + width), row) << "in place, round " << round;
            ASSERT_EQ(Bytes(inPlace.begin() + width, inPlace.end()), Bytes(prev.begin() + width, prev.end())) << round;
        }
    }
}
