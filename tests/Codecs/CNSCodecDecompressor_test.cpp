/*
 * Feeds hand-built, encoder-made and stored NSCodec streams to the decoder and compares its pixels
 * with worked values, a reference model or a source image. A stream is a 20-byte header followed
 * by the Y, Co and Cg planes, each raw or run-length coded, and the Decode helpers run it into a
 * prefilled destination so that untouched pixels show. Planes are also decoded on their own, whole
 * and row by row, to pin the run-length rules apart from colour conversion. A codec passed in by a
 * test keeps its row buffers between calls, which the buffer-growth test relies on.
 */
#include "Codecs/CNSCodecDecompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/TestSupport/NSCodecEncoder.h"
#include "tests/TestSupport/SharedData.h"

using RDP::Codecs::CNSCodecDecompressor;
using RDP::Codecs::NSCodecDecompressorHelper::DecompressNSCodecRLE;

namespace {

using Bytes = std::vector<uint8_t>;
// Fills the destination before each decode; a refused stream must leave it in every pixel, and row
// gaps must keep it.
constexpr uint32_t kGarbage = 0x5A5A5A5Au;

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return RdpColorRGBA::Make(r, g, b); }

// Low byte first: 300 (0x12C) becomes 2C 01 00 00.
void PutU32(Bytes& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

Bytes Header(uint32_t cbY, uint32_t cbCo, uint32_t cbCg, uint8_t colorLoss, uint8_t subsampling) {
    Bytes h;
    PutU32(h, cbY);
    PutU32(h, cbCo);
    PutU32(h, cbCg);
    // The fourth count is the alpha plane's; zero means the stream carries none.
    PutU32(h, 0);
    h.push_back(colorLoss);
    h.push_back(subsampling);
    h.push_back(0);
    h.push_back(0);
    return h;
}

// Raw planes of constant Y, Co and Cg for a width x height image without subsampling.
Bytes FlatStream(unsigned width, unsigned height, uint8_t y, uint8_t co, uint8_t cg, uint8_t colorLoss) {
    // A count equal to the plane's own size marks it as raw, so no plane here goes through the
    // run-length decoder. A 4 x 2 image takes 20 + 3 * 8 = 44 bytes.
    const uint32_t n = width * height;
    Bytes s = Header(n, n, n, colorLoss, 0);
    s.insert(s.end(), n, y);
    s.insert(s.end(), n, co);
    s.insert(s.end(), n, cg);
    return s;
}

// The pixels are the whole destination, including gaps between rows, and are returned even when
// decoding failed.
struct Result {
    bool ok;
    std::vector<uint32_t> pixels;
};

template <class P = RdpColorRGBA>
Result Decode(CNSCodecDecompressor<P>& codec, const Bytes& stream, unsigned width, unsigned height, int stride = 0,
              size_t pixels = 0) {
    // The stride counts pixels, not bytes, and may be negative. Zero stands for tightly packed
    // rows, so a test cannot ask for a real stride of 0 through this helper.
    if (!stride) stride = static_cast<int>(width);
    if (!pixels) pixels = size_t{width} * height;
    Result r{false, std::vector<uint32_t>(pixels, kGarbage)};
    Bytes copy(stream);
    const RdpBuffer source(copy.data(), copy.size());
    // The capacity goes in as bytes, hence the factor 4, while the stride stays in pixels.
    r.ok = codec.Decompress(source, width, height, r.pixels.data(), r.pixels.size() * 4, stride);
    return r;
}

// A fresh codec for each call, so nothing carries over from an earlier stream.
Result Decode(const Bytes& stream, unsigned width, unsigned height, int stride = 0, size_t pixels = 0) {
    CNSCodecDecompressor<RdpColorRGBA> codec;
    return Decode(codec, stream, width, height, stride, pixels);
}

}  // namespace

// The rows follow R = Y + Co - Cg, G = Y + Cg, B = Y - Co - Cg, with chroma first shifted left by
// level - 1 and read as a signed byte. The first gives 100 + 10 - 20 = 90, 120 and 70. In the
// last, 0x22 << 2 is -120 and 0x37 << 2 is -36, so 99 - 120 + 36 = 15, 63 and 255.
TEST(CNSCodecDecompressor, YCoCgToRgbWithColourLoss) {
    struct Case {
        uint8_t y, co, cg, colorLoss;
        uint8_t r, g, b;
    } cases[] = {
        {100, 10, 20, 1, 90, 120, 70},
        {100, 0x30, 0, 3, 36, 100, 164},    // Co 0x30 << 2 = 0xC0 = -64
        {250, 0, 20, 1, 230, 255, 230},     // green clamps
        {10, 20, 0, 1, 30, 10, 0},          // blue clamps
        {100, 10, 20, 0, 100, 100, 100},    // level 0 carries no chroma
        {100, 0x7F, 0x80, 1, 255, 0, 101},  // Co +127, Cg -128
        {0x63, 0x22, 0x37, 3, 0x0F, 0x3F, 0xFF},
    };
    for (const Case& k : cases) {
        const Result r = Decode(FlatStream(4, 2, k.y, k.co, k.cg, k.colorLoss), 4, 2);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.pixels, std::vector<uint32_t>(8, Rgb(k.r, k.g, k.b)))
            << int(k.y) << " " << int(k.co) << " " << int(k.cg) << " level " << int(k.colorLoss);
    }
    // Levels above 7 do not exist.
    const Result refused = Decode(FlatStream(4, 2, 100, 10, 20, 8), 4, 2);
    // Level 8 is otherwise a well-formed stream, so only the level can cause the refusal.
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.pixels, std::vector<uint32_t>(8, kGarbage));
}

TEST(CNSCodecDecompressor, RunLengthPlanes) {
    // The plane size is what the caller expects after decoding; the coded bytes do not carry it.
    // An empty expected plane means that the case fails or is checked separately below.
    struct Case {
        const char* name;
        Bytes encoded;
        size_t planeBytes;
        bool ok;
        Bytes decoded;
    } cases[] = {
        {"run, then four raw bytes", {5, 5, 3, 'a', 'b', 'c', 'd'}, 9, true, {5, 5, 5, 5, 5, 'a', 'b', 'c', 'd'}},
        {"one literal, then four raw bytes", {9, 'a', 'b', 'c', 'd'}, 5, true, {9, 'a', 'b', 'c', 'd'}},
        {"literal equal to the first raw byte", {1, 2, 2, 'b', 'c', 'd'}, 6, true, {1, 2, 2, 'b', 'c', 'd'}},
        {"long run", {7, 7, 0xFF, 0x2C, 0x01, 0, 0, 1, 2, 3, 4}, 304, true, {}},
        {"run past the plane", {5, 5, 0x10, 'a', 'b', 'c', 'd'}, 9, false, {}},
        {"long-run header cut by the raw tail", {5, 5, 0xFF, 3, 0, 'a', 'b', 'c', 'd'}, 9, false, {}},
        {"run header cut by the raw tail", {1, 5, 5, 'b', 'c', 'd'}, 9, false, {}},
        {"plane left short", {5, 5, 0, 'a', 'b', 'c', 'd'}, 10, false, {}},
        {"bytes left over", {5, 5, 0, 'x', 'a', 'b', 'c', 'd'}, 6, false, {}},
        {"fewer than four bytes", {'a', 'b', 'c'}, 5, false, {}},
    };
    // Two equal bytes start a run, and the next byte plus 2 is its length: 5 5 3 is five fives.
    // The last four bytes of the field are raw and never read as codes, so in 1 2 2 b c d the
    // second 2 belongs to the tail and makes no run. Run and tail must fill the plane exactly: 5 5
    // 0 and four raw bytes give 6, too few for 10.
    for (const Case& k : cases) {
        Bytes in(k.encoded), out(k.planeBytes, 0xEE);
        RdpBuffer cursor(in.data(), in.size());
        EXPECT_EQ(DecompressNSCodecRLE(cursor, static_cast<uint32_t>(in.size()), out.data(), out.size()), k.ok)
            << k.name;
        // After a failure neither the output nor the cursor position is specified here.
        if (!k.ok) continue;
        // The next plane starts where this one ends, so a success must consume the whole field.
        EXPECT_EQ(cursor.remaining(), 0u) << k.name;
        if (!k.decoded.empty()) {
            EXPECT_EQ(out, k.decoded) << k.name;
        }
        // After 0xFF the length is a 32-bit value taken as it is, without the added 2: 2C 01 00 00
        // is 300 sevens, and the raw tail makes 304.
        if (k.planeBytes == 304) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), Bytes(300, 7));
            EXPECT_EQ(Bytes(out.begin() + 300, out.end()), (Bytes{1, 2, 3, 4}));
        }
    }
}

TEST(CNSCodecDecompressor, PublishedExample) {
    const std::string doc = "vectors/ms-rdpnsc.md";
    const Bytes stream = qeltest::ReadHexBlock(doc, "## [MS-RDPNSC] 4 Protocol Examples", 0);
    const Bytes luma = qeltest::ReadHexBlock(doc, "## [MS-RDPNSC] 4 Protocol Examples", 1);
    const Bytes bitmap = qeltest::ReadHexBlock(doc, "## [MS-RDPNSC] 4 Protocol Examples", 5);
    // Sizes are checked first, so a changed document fails here and not as a wrong pixel. The
    // bitmap is 15 * 10 * 4 = 600 bytes.
    ASSERT_EQ(stream.size(), 158u);
    ASSERT_EQ(luma.size(), 113u);
    ASSERT_EQ(bitmap.size(), 600u);
    // The luma plane alone: 113 coded bytes fill the 16 x 10 plane.
    Bytes lumaCopy(luma), plane(160);
    RdpBuffer cursor(lumaCopy.data(), lumaCopy.size());
    ASSERT_TRUE(DecompressNSCodecRLE(cursor, 113, plane.data(), plane.size()));
    // These are the raw tail, which must land in the plane's last four bytes.
    EXPECT_EQ(Bytes(plane.end() - 4, plane.end()), (Bytes{0x64, 0x65, 0x65, 0x65}));
    // The whole bitmap: bytes blue, green, red, alpha, rows in stream order.
    CNSCodecDecompressor<RdpColorBGRA> codec;
    // The image is 15 wide although its luma rows hold 16 bytes; the padding column must not reach
    // the output.
    const Result r = Decode(codec, stream, 15, 10);
    ASSERT_TRUE(r.ok);
    Bytes bytes(600);
    // Copying the pixels out compares their order in memory, not their packed values.
    std::memcpy(bytes.data(), r.pixels.data(), 600);
    EXPECT_EQ(bytes, bitmap);
}

TEST(CNSCodecDecompressor, MalformedStreamsFailWithoutTouchingTheDestination) {
    // Each plane of this 4 x 2 image is 8 bytes; the bad streams below are measured against that.
    const Bytes good = FlatStream(4, 2, 100, 10, 20, 1);
    struct Case {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"header cut", Bytes(good.begin(), good.begin() + 19)},
        {"last plane one byte short", Bytes(good.begin(), good.end() - 1)},
        {"raw plane larger than the plane", [] {
             // All 25 promised bytes are present, so the refusal must come from the count 9
             // exceeding the plane's 8.
             Bytes s = Header(9, 8, 8, 1, 0);
             s.insert(s.end(), 25, 1);
             return s;
         }()},
        {"plane count of 1000 with 999 bytes", [] {
             Bytes s = Header(1000, 8, 8, 1, 0);
             s.insert(s.end(), 999, 1);
             return s;
         }()},
        {"coded plane that decodes short", [] {
             // Seven bytes for a plane of 8 means coded, and they decode to 2 + 4 = 6. The first
             // row of 4 is complete and only the second is short, so a decoder that wrote rows
             // before finding the fault would leave four changed pixels.
             Bytes s = Header(7, 8, 8, 1, 0);
             for (uint8_t b : {5, 5, 0, 1, 2, 3, 4}) s.push_back(b);
             s.insert(s.end(), 16, 1);
             return s;
         }()},
        {"counts whose sum wraps", [] {
             // In 32 bits 8 + 0xFFFFFFF8 + 0x10 comes to 16, which would seem to fit in the 40
             // bytes; the sum needs a wider type or a check for each plane.
             Bytes s = Header(8, 0xFFFFFFF8u, 0x10, 1, 0);
             s.insert(s.end(), 40, 1);
             return s;
         }()},
    };
    for (const Case& k : cases) {
        const Result r = Decode(k.stream, 4, 2);
        EXPECT_FALSE(r.ok) << k.name;
        EXPECT_EQ(r.pixels, std::vector<uint32_t>(8, kGarbage)) << k.name;
    }
    // A destination that cannot hold every row.
    EXPECT_FALSE(Decode(good, 4, 2, 4, 7).ok);
    // The last row needs no gap after it, so two rows of 4 at a distance of 5 take 5 + 4 = 9
    // pixels: 8 are refused and 9 accepted.
    EXPECT_FALSE(Decode(good, 4, 2, -5, 8).ok);
    EXPECT_TRUE(Decode(good, 4, 2, -5, 9).ok);
    // Sizes beyond the image cap are refused before any allocation.
    std::vector<uint32_t> one(1);
    CNSCodecDecompressor<RdpColorRGBA> codec;
    Bytes huge = Header(0, 0, 0, 1, 1);
    // The capacity of SIZE_MAX keeps the destination check from being the cause. With subsampling,
    // rounding this width up to a multiple of 8 would wrap to 0 in 32 bits.
    EXPECT_FALSE(codec.Decompress(RdpBuffer(huge.data(), huge.size()), 0xFFFFFFFFu, 0xFFFFFFFFu, one.data(), SIZE_MAX, 1));
    // This is 2^30 pixels, or 2^32 bytes of output, a size that is 0 in 32 bits.
    EXPECT_FALSE(codec.Decompress(RdpBuffer(huge.data(), huge.size()), 32768, 32768, one.data(), SIZE_MAX, 32768));
    // No row buffer has grown, so the refusals came before that allocation.
    EXPECT_EQ(codec.planes().luma.size(), 0u);
    // An empty image with empty planes is fine and writes nothing.
    EXPECT_TRUE(codec.Decompress(RdpBuffer(huge.data(), huge.size()), 0, 7, one.data(), 0, 0));
}

TEST(CNSCodecDecompressor, StrideSignPlacesTheFirstRow) {
    // Each row has its own luma values and the chroma is zero, so every pixel is grey and tells
    // which row and column it came from.
    Bytes s = Header(6, 6, 6, 1, 0);
    for (uint8_t y : {10, 11, 12, 20, 21, 22}) s.push_back(y);
    s.insert(s.end(), 12, 0);
    // With 3 pixels to a row and a stride of 4, the fourth pixel of each row must stay as it was.
    const Result down = Decode(s, 3, 2, 4, 8);
    ASSERT_TRUE(down.ok);
    EXPECT_EQ(down.pixels, (std::vector<uint32_t>{Rgb(10, 10, 10), Rgb(11, 11, 11), Rgb(12, 12, 12), kGarbage,
                                                  Rgb(20, 20, 20), Rgb(21, 21, 21), Rgb(22, 22, 22), kGarbage}));
    // With a negative stride the first stream row goes to the last row in memory. The caller still
    // passes the start of the buffer, not the address of that row.
    const Result up = Decode(s, 3, 2, -3, 6);
    ASSERT_TRUE(up.ok);
    EXPECT_EQ(up.pixels, (std::vector<uint32_t>{Rgb(20, 20, 20), Rgb(21, 21, 21), Rgb(22, 22, 22), Rgb(10, 10, 10),
                                                Rgb(11, 11, 11), Rgb(12, 12, 12)}));
}

TEST(CNSCodecDecompressor, SubsampledPlanesUsePaddedRows) {
    // Width 10, height 3: luma rows of 16, chroma rows of 8, chroma planes of 8 x 2.
    const unsigned w = 10, h = 3;
    // Luma width is padded from 10 to 16 but its height stays 3. Chroma has half of each, with the
    // height rounded up: 8 x 2 = 16 bytes.
    Bytes s = Header(16 * 3, 16, 16, 1, 1);
    // The padding columns hold values too, so a decoder that ignored the padding would show
    // shifted rows.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < 16; ++x) s.push_back(static_cast<uint8_t>(100 + y * 16 + x));
    for (unsigned i = 0; i < 16; ++i) s.push_back(static_cast<uint8_t>(i));  // Co
    s.insert(s.end(), 16, 0);                                                 // Cg
    const Result r = Decode(s, w, h);
    ASSERT_TRUE(r.ok);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            // One chroma sample serves a 2 x 2 block. At x = 9, y = 2 luma is 100 + 32 + 9 = 141
            // and Co is 8 + 4 = 12, giving 153, 141, 129.
            const int Y = 100 + y * 16 + x, co = (y / 2) * 8 + x / 2;
            EXPECT_EQ(r.pixels[y * w + x], Rgb(Y + co, Y, Y - co)) << x << "," << y;
        }
    // One more byte of luma than the padded plane holds is refused.
    Bytes tooLong = Header(16 * 3 + 1, 16, 16, 1, 1);
    // The 32 bytes after the 49 of luma are both chroma planes, so no data is missing and only the
    // luma count is wrong.
    tooLong.insert(tooLong.end(), 16 * 3 + 1 + 32, 0);
    EXPECT_FALSE(Decode(tooLong, w, h).ok);
}

// The decoder keeps a row of each plane, not the planes: a flat 2048 x 1024 bitmap of 57 bytes kept
// 6 MiB of planes for the session; rows grow only for wider bitmaps.
TEST(CNSCodecDecompressor, RowBuffersGrowOnlyForWiderImages) {
    CNSCodecDecompressor<RdpColorRGBA> codec;
    ASSERT_TRUE(Decode(codec, FlatStream(8, 8, 1, 2, 3, 1), 8, 8).ok);
    // The address is kept to show that the narrower image below reuses the same storage.
    const uint8_t* luma = codec.planes().luma.data();
    ASSERT_TRUE(Decode(codec, FlatStream(4, 2, 1, 2, 3, 1), 4, 2).ok);
    EXPECT_EQ(codec.planes().luma.data(), luma);
    // The size stays at the widest row so far, not the current width.
    EXPECT_EQ(codec.planes().luma.size(), 8u);
    ASSERT_TRUE(Decode(codec, FlatStream(9, 8, 1, 2, 3, 1), 9, 8).ok);
    EXPECT_EQ(codec.planes().luma.size(), 9u);

    // Each plane one run: "v v 0xFF n32" and four raw bytes.
    const unsigned w = 2048, h = 1024;
    Bytes flat = Header(11, 11, 11, 1, 0);
    for (uint8_t v : {100, 10, 20}) {
        for (uint8_t b : {v, v, uint8_t{0xFF}}) flat.push_back(b);
        // The run covers all but the raw tail: 2048 * 1024 - 4 = 2097148 bytes, far beyond the
        // one-byte length.
        PutU32(flat, w * h - 4);
        flat.insert(flat.end(), 4, v);
    }
    const Result r = Decode(codec, flat, w, h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pixels.front(), Rgb(90, 120, 70));
    EXPECT_EQ(r.pixels.back(), Rgb(90, 120, 70));
    // One row of each plane, 3 * 2048 = 6144 bytes, whatever the height.
    const size_t kept = codec.planes().luma.size() + codec.planes().orangeChroma.size() + codec.planes().greenChroma.size();
    EXPECT_EQ(kept, 3u * w) << "bytes of plane buffers kept";
}

// A coded plane read a row at a time gives what the whole plane decodes to and is refused where the
// whole plane is, wherever the rows cut its runs.
TEST(CNSCodecDecompressor, CodedPlaneRowsAsTheWholePlane) {
    // A fixed seed makes a failing plane come back on the next run.
    std::mt19937 rng(3);
    // Coded bytes with the plane size to expect. Where a field is as long as what it decodes to,
    // the size is one more, as in 9 a b c d for 6, since an equal size would mean raw and be
    // skipped; such planes must then fail as short.
    std::vector<std::pair<Bytes, size_t>> planes = {
        {{5, 5, 3, 'a', 'b', 'c', 'd'}, 9},
        {{9, 'a', 'b', 'c', 'd'}, 6},
        {{1, 2, 2, 'b', 'c', 'd'}, 7},
        {{7, 7, 0xFF, 0x2C, 0x01, 0, 0, 1, 2, 3, 4}, 304},
        {{5, 5, 0x10, 'a', 'b', 'c', 'd'}, 9},
        {{5, 5, 0xFF, 3, 0, 'a', 'b', 'c', 'd'}, 9},
        {{1, 5, 5, 'b', 'c', 'd'}, 9},
        {{5, 5, 0, 'a', 'b', 'c', 'd'}, 10},
        {{5, 5, 0, 'x', 'a', 'b', 'c', 'd'}, 6},
        {{'a', 'b', 'c'}, 5},
    };
    for (int i = 0; i < 300; ++i) {
        // At least four bytes, because the coded form ends in four raw ones.
        Bytes plain(4 + rng() % 60);
        // About two thirds of the bytes come from 0 to 2, which makes runs frequent.
        for (uint8_t& b : plain) b = static_cast<uint8_t>(rng() % 3 ? rng() % 3 : rng());
        Bytes coded = qeltest::EncodeNSCodecRle(plain);
        // The mask is never 0, so a byte does change. The result may still decode, so the outcome
        // is compared with the whole-plane decoder and not assumed to be a failure.
        if (i % 3 == 1) coded[rng() % coded.size()] ^= static_cast<uint8_t>(1 + rng() % 255);  // some fault
        planes.emplace_back(coded, i % 5 == 2 ? plain.size() + 1 : plain.size());
    }
    for (const auto& k : planes) {
        if (k.first.size() == k.second) continue;  // a plane of its own size is raw
        Bytes in(k.first), whole(k.second, 0xEE);
        RdpBuffer cursor(in.data(), in.size());
        const bool ok = DecompressNSCodecRLE(cursor, static_cast<uint32_t>(in.size()), whole.data(), whole.size());
        // Short rows split runs and the raw tail at many places; the last size takes the plane as
        // a single row.
        for (size_t rowBytes : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, k.second}) {
            RDP::Codecs::NSCodecDecompressorHelper::PlaneRows rows;
            Bytes field(k.first);
            RdpReader reader(field.data(), field.size());
            bool rowsOk = rows.Begin(reader, static_cast<uint32_t>(field.size()), k.second);
            Bytes got;
            for (size_t at = 0; rowsOk && at < k.second; at += rowBytes) {
                const size_t n = std::min(rowBytes, k.second - at);
                Bytes row(n, 0xEE);
                // The bytes are read through the returned pointer, which need not be the buffer
                // passed in.
                const uint8_t* p = rows.Next(row.data(), n);
                rowsOk = p != nullptr;
                if (p) got.insert(got.end(), p, p + n);
            }
            // A fault may show in Begin or in a later row, so the verdict is compared only after
            // the rows have been read or one has failed.
            ASSERT_EQ(rowsOk, ok) << "plane of " << k.second << " in rows of " << rowBytes;
            if (ok) ASSERT_EQ(got, whole) << "rows of " << rowBytes;
        }
    }
}

namespace {

// Styles: 0 is noise, 1 one flat colour, 2 a gradient that wraps at 256, with a different step for
// each channel, and 3 a checkerboard of 4 x 3 cells in a colour and its complement. They range
// from hardly any runs to very long ones.
Bytes RandomRgb(std::mt19937& rng, unsigned width, unsigned height, int style) {
    Bytes rgb(size_t{width} * height * 3);
    const uint8_t base[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t& v = rgb[(size_t{y} * width + x) * 3 + c];
                switch (style) {
                    case 0: v = static_cast<uint8_t>(rng()); break;
                    case 1: v = base[c]; break;
                    case 2: v = static_cast<uint8_t>(base[c] + x * (c + 1) + y * 2); break;
                    default: v = ((x / 4 + y / 3) & 1) ? base[c] : static_cast<uint8_t>(~base[c]); break;
                }
            }
    return rgb;
}

}  // namespace

TEST(CNSCodecDecompressor, RoundTripsThroughTheFormatEncoder) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        const unsigned width = 1 + rng() % 50, height = 1 + rng() % 12;
        // Subsampling changes each round and the style every second one, so each style meets both.
        // The encoder flag below has a period of 3, so 24 rounds cover all combinations.
        const bool subsampled = round % 2;
        const Bytes rgb = RandomRgb(rng, width, height, round / 2 % 4);
        const qeltest::NSCodecPlanes planes = qeltest::MakeNSCodecPlanes(rgb, width, height, 1, subsampled);
        const Bytes stream = qeltest::EncodeNSCodec(planes, round % 3 != 0);
        const Result r = Decode(stream, width, height);
        ASSERT_TRUE(r.ok) << "round " << round;
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x) {
                uint8_t m[3];
                qeltest::NSCodecModelPixel(planes, x, y, m);
                const uint32_t got = r.pixels[y * width + x];
                // The expected pixel is computed from the planes, not from the source, so it is
                // exact even where the encoding lost colour.
                ASSERT_EQ(got, Rgb(m[0], m[1], m[2])) << "round " << round << " at " << x << "," << y;
                // Without subsampling level 1 loses at most 2 per channel.
                if (subsampled) continue;
                const uint8_t* src = &rgb[(size_t{y} * width + x) * 3];
                ASSERT_LE(std::abs(int(RdpColorRGBA::Red(got)) - src[0]), 2) << round;
                ASSERT_LE(std::abs(int(RdpColorRGBA::Green(got)) - src[1]), 2) << round;
                ASSERT_LE(std::abs(int(RdpColorRGBA::Blue(got)) - src[2]), 2) << round;
            }
    }
}

namespace {

// Decodes a whole-frame stream bottom-up (its first row is the image's bottom row) and compares it
// with the source: the largest channel error and the PSNR.
void CompareWithSource(const std::string& file, int& maxError, double& psnr) {
    // A failed ASSERT returns from this function only, which is why it is void and gives its
    // results through references.
    const Bytes source = qeltest::ReadSharedFile("streams/image-desktop.bgra.gz");
    const Bytes stream = qeltest::ReadSharedFile("streams/" + file);
    ASSERT_EQ(source.size(), size_t{1920} * 1080 * 4);
    ASSERT_FALSE(stream.empty());
    CNSCodecDecompressor<RdpColorBGRA> codec;
    const Result r = Decode(codec, stream, 1920, 1080, -1920);
    ASSERT_TRUE(r.ok);
    maxError = 0;
    double squares = 0;
    for (size_t i = 0; i < r.pixels.size(); ++i) {
        uint8_t got[4];
        std::memcpy(got, &r.pixels[i], 4);
        for (int c = 0; c < 3; ++c) {
            const int e = int(got[c]) - source[i * 4 + c];
            maxError = std::max(maxError, std::abs(e));
            squares += double(e) * e;
        }
        ASSERT_EQ(got[3], 0xFF);
    }
    // The mean is taken over three channels of each pixel, without alpha. A mean squared error
    // near 11 gives about 37.7 dB; identical images would give infinity.
    psnr = 10 * std::log10(255.0 * 255.0 / (squares / (r.pixels.size() * 3.0)));
}

}  // namespace

TEST(CNSCodecDecompressor, IndependentEncoderFramesDecodeWithinTheirError) {
    int maxError = 0;
    double psnr = 0;
    CompareWithSource("nsc-desktop-cll1.bin", maxError, psnr);
    EXPECT_LE(maxError, 2);
    RecordProperty("level1_max_error", maxError);
    CompareWithSource("nsc-desktop-cll3-ss.bin", maxError, psnr);
    // The window has two sides, so a result that is better than expected also fails and shows a
    // changed conversion.
    EXPECT_NEAR(psnr, 37.7, 0.1);
    RecordProperty("level3_subsampled_psnr_centi_db", static_cast<int>(psnr * 100));
}

// The fused row conversion (the target's) against the prepared chroma rows and the conversion
// that x86 vectorises, for every colour-loss shift, with and without subsampling, odd widths too.
TEST(CNSCodecDecompressor, FusedRowConversionMatchesThePreparedRows) {
    namespace H = RDP::Codecs::NSCodecDecompressorHelper;
    std::mt19937 rng(5);
    // The range ends at 8, where a byte of chroma is shifted out completely.
    for (unsigned shift = 0; shift <= 8; ++shift)
        for (bool subsampled : {false, true})
            for (size_t width : {size_t{1}, size_t{2}, size_t{7}, size_t{64}}) {
                Bytes y(width), co(width), cg(width), rowCo(width), rowCg(width);
                for (size_t i = 0; i < width; ++i) {
                    y[i] = static_cast<uint8_t>(rng());
                    co[i] = static_cast<uint8_t>(rng());
                    cg[i] = static_cast<uint8_t>(rng());
                }
                std::vector<uint32_t> fused(width), prepared(width);
                H::ConvertRowFused<RdpColorRGBA>(fused.data(), y.data(), co.data(), cg.data(), width, shift, subsampled);
                // The prepared way applies the shift and spreads subsampled chroma to full width
                // beforehand, so ConvertRow takes neither setting. Both ways must agree on every
                // pixel.
                H::PrepareChromaRow(rowCo.data(), co.data(), width, shift, subsampled);
                H::PrepareChromaRow(rowCg.data(), cg.data(), width, shift, subsampled);
                H::ConvertRow<RdpColorRGBA>(prepared.data(), y.data(), rowCo.data(), rowCg.data(), width);
                ASSERT_EQ(fused, prepared) << "shift " << shift << " subsampled " << subsampled << " width " << width;
            }
}
