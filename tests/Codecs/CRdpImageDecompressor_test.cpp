/*
 * Checks how one decompressor object turns NSCodec, uncompressed, palette-based and planar bitmaps
 * into 32-bit pixels in a buffer the caller owns. A test builds or loads a small source, prefills
 * the output with a marker value, decodes, and compares both the 1 or 0 result and the pixels. The
 * object carries state between calls: the set of decoders it has created, which later Init calls
 * extend, and the palette that 8-bit bitmaps need before they decode. Much of the checking is
 * about refusals, where a wrong length, a short destination or a missing decoder or palette must
 * give 0.
 */
#include "Codecs/CRdpImageDecompressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/TestSupport/SharedData.h"

using RDP::CRdpImageDecompressor;

namespace {

using Bytes = std::vector<uint8_t>;
// Marker for pixels not yet written: a buffer that still equals it after a refused call shows that
// the decoder wrote nothing.
constexpr uint32_t kGarbage = 0x5A5A5A5Au;

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return RdpColorRGBA::Make(r, g, b); }

// Builds an NSCodec stream with one luma value per row. The three colour planes are n bytes long,
// one byte per pixel, and the fourth has length 0. Width 10 with {1, 2} gives n = 20 and a stream
// of 16 + 4 + 20 + 40 = 80 bytes. Both chroma planes are zero, so a row decodes to a grey whose
// red, green and blue equal its luma.
Bytes NSCodecRows(unsigned width, const std::vector<uint8_t>& lumaPerRow) {
    const uint32_t n = width * static_cast<uint32_t>(lumaPerRow.size());
    Bytes s;
    // Lengths go out low byte first, so 20 becomes 14 00 00 00 in hex.
    for (uint32_t v : {n, n, n, 0u})
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<uint8_t>(v >> (8 * k)));
    for (uint8_t b : {1, 0, 0, 0}) s.push_back(b);
    for (uint8_t y : lumaPerRow) s.insert(s.end(), width, y);
    s.insert(s.end(), 2 * n, 0);
    return s;
}

}  // namespace

// A default-constructed object has the RemoteFX tile decoder and NSCodec, but neither ClearCodec
// nor the progressive decoder. An explicit mask replaces that default set rather than adding to
// it.
TEST(CRdpImageDecompressor, InitCreatesTheDecodersAskedFor) {
    Bytes stream = NSCodecRows(10, {1, 2});
    std::vector<uint32_t> out(20, kGarbage);
    const RdpBuffer source(stream.data(), stream.size());

    CRdpImageDecompressor<RdpColorRGBA> standard;
    EXPECT_NE(standard.GetRfxTileDecoder(), nullptr);
    EXPECT_EQ(standard.GetClearCodecDecoder(), nullptr);
    EXPECT_EQ(standard.GetRfxProgressiveTileDecoder(), nullptr);
    EXPECT_EQ(standard.DecompressNScodec(source, 10, 2, out.data(), out.size() * 4, 0), 1);

    CRdpImageDecompressor<RdpColorRGBA> clearOnly(CRdpImageDecompressor<RdpColorRGBA>::kClearCodec);
    EXPECT_EQ(clearOnly.GetRfxTileDecoder(), nullptr);
    RDP::Codecs::IClearCodecDecoder* clear = clearOnly.GetClearCodecDecoder();
    EXPECT_NE(clear, nullptr);
    EXPECT_EQ(clearOnly.GetRfxProgressiveTileDecoder(), nullptr);
    // The successful decode above filled this buffer, so it must be reset before it can show that
    // the next call leaves it alone.
    std::fill(out.begin(), out.end(), kGarbage);
    EXPECT_EQ(clearOnly.DecompressNScodec(source, 10, 2, out.data(), out.size() * 4, 0), 0);
    EXPECT_EQ(out, std::vector<uint32_t>(20, kGarbage));
    // NSCodec was refused just before; adding it afterwards makes the same call succeed, while the
    // ClearCodec pointer fetched earlier must still be the one returned.
    clearOnly.Init(CRdpImageDecompressor<RdpColorRGBA>::kNSCodec);
    EXPECT_EQ(clearOnly.DecompressNScodec(source, 10, 2, out.data(), out.size() * 4, 0), 1);
    EXPECT_EQ(clearOnly.GetRfxTileDecoder(), nullptr);
    EXPECT_EQ(clearOnly.GetClearCodecDecoder(), clear);
    // Init only adds: the decoders that exist stay the same objects.
    RDP::Codecs::IRfxTileDecoder* tiles = standard.GetRfxTileDecoder();
    standard.Init(CRdpImageDecompressor<RdpColorRGBA>::kRemoteFX | CRdpImageDecompressor<RdpColorRGBA>::kNSCodec);
    EXPECT_EQ(standard.GetRfxTileDecoder(), tiles);
}

// The destination size is in bytes, 20 pixels x 4 = 80, and the last argument is the stride. The
// row with luma 1 comes first in the stream and lands in out[10] to out[19].
TEST(CRdpImageDecompressor, NSCodecStrideZeroPutsTheFirstRowAtTheBottom) {
    CRdpImageDecompressor<RdpColorRGBA> d;
    Bytes stream = NSCodecRows(10, {1, 2});
    std::vector<uint32_t> out(20, kGarbage);
    ASSERT_EQ(d.DecompressNScodec(RdpBuffer(stream.data(), stream.size()), 10, 2, out.data(), out.size() * 4, 0), 1);
    EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 10), std::vector<uint32_t>(10, Rgb(2, 2, 2)));
    EXPECT_EQ(std::vector<uint32_t>(out.begin() + 10, out.end()), std::vector<uint32_t>(10, Rgb(1, 1, 1)));
    // The caller's cursor does not move.
    RdpBuffer cursor(stream.data(), stream.size());
    d.DecompressNScodec(cursor, 10, 2, out.data(), out.size() * 4, 0);
    EXPECT_EQ(cursor.p, stream.data());
}

TEST(CRdpImageDecompressor, NullCodecConvertsAndFlips) {
    CRdpImageDecompressor<RdpColorRGBA> d;
    // Published: an uncompressed 5 x 2 32-bit bitmap of a cache-bitmap order, bytes blue, green, red, x.
    Bytes source = qeltest::ReadHexBlock("vectors/ms-rdpegdi.md", "4.2.7 Cache Bitmap (Revision 3)", 0);
    ASSERT_EQ(source.size(), 68u);
    // Drops the 28 bytes ahead of the pixels, leaving 68 - 28 = 40, which is exactly 5 x 2 x 4.
    source.erase(source.begin(), source.begin() + 28);
    std::vector<uint32_t> out(10, kGarbage);
    ASSERT_EQ(d.DecompressNullCodec(reinterpret_cast<uint8_t*>(out.data()), 40, 5, 2, source.data(), 40, true), 1);
    const uint32_t first = Rgb(0x45, 0x4F, 0x5B), second = Rgb(0x45, 0x50, 0x5B);
    EXPECT_EQ(out, (std::vector<uint32_t>{second, second, second, second, second, first, first, first, first, first}));

    // Blue comes first in the source, so 10 20 30 gives red 0x30, green 0x20 and blue 0x10; the
    // fourth byte, 0x40, does not reach the result.
    const Bytes pixel = {0x10, 0x20, 0x30, 0x40};
    ASSERT_EQ(d.DecompressNullCodec(reinterpret_cast<uint8_t*>(out.data()), 4, 1, 1, pixel.data(), 4, false), 1);
    EXPECT_EQ(out[0], Rgb(0x30, 0x20, 0x10));
}

TEST(CRdpImageDecompressor, NullCodecLengthMustMatchExactly) {
    CRdpImageDecompressor<RdpColorRGBA> d;
    struct Case {
        unsigned width, height;
        uint32_t length;
        int result;
    } cases[] = {
        {64, 64, 16384, 1},
        {64, 64, 16383, 0},
        {64, 64, 16385, 0},
        {128, 128, 65536, 1},  // lengths are 32-bit: images of 64 KB and more decode
        {0, 5, 0, 1},
    };
    for (const Case& k : cases) {
        Bytes source(k.length, 0x77);
        // The extra pixel keeps the buffer non-empty for the zero-width case. It also makes the
        // destination larger than the image, which is accepted: only the source length has to
        // match exactly.
        std::vector<uint32_t> out(size_t{k.width} * k.height + 1, kGarbage);
        EXPECT_EQ(d.DecompressNullCodec(reinterpret_cast<uint8_t*>(out.data()), out.size() * 4, k.width, k.height,
                                        source.data(), k.length, true),
                  k.result)
            << k.width << " x " << k.height << " from " << k.length;
        if (!k.result) {
            EXPECT_EQ(out, std::vector<uint32_t>(out.size(), kGarbage));
        }
    }
    // 32768 x 4 x 32768 is 2^32: no 32-bit length matches it, and the image cap refuses it anyway.
    std::vector<uint32_t> small(4, kGarbage);
    Bytes source(16, 0);
    // Length 0 is what the 2^32 product would wrap to in 32-bit arithmetic, so a wrapped
    // comparison would accept this call. The SIZE_MAX capacity keeps the destination check from
    // being the reason for the refusal.
    EXPECT_EQ(d.DecompressNullCodec(reinterpret_cast<uint8_t*>(small.data()), SIZE_MAX, 32768, 32768, source.data(),
                                    0, true),
              0);
    // The destination must hold the image.
    EXPECT_EQ(d.DecompressNullCodec(reinterpret_cast<uint8_t*>(small.data()), 12, 2, 2, source.data(), 16, true), 0);
    EXPECT_EQ(small, std::vector<uint32_t>(4, kGarbage));
}

// Source and destination share the byte order here, so an unflipped decode reproduces the input,
// fourth bytes 4 and 8 included. The flipped decode sets them to 0xFF.
TEST(CRdpImageDecompressor, NullCodecForBgraKeepsTheFourthByteOnlyWithoutFlip) {
    CRdpImageDecompressor<RdpColorBGRA> d;
    const Bytes source = {1, 2, 3, 4, 5, 6, 7, 8};  // 1 x 2
    Bytes out(8);
    ASSERT_EQ(d.DecompressNullCodec(out.data(), 8, 1, 2, source.data(), 8, false), 1);
    EXPECT_EQ(out, source);
    ASSERT_EQ(d.DecompressNullCodec(out.data(), 8, 1, 2, source.data(), 8, true), 1);
    EXPECT_EQ(out, (Bytes{5, 6, 7, 0xFF, 1, 2, 3, 0xFF}));
    // In place: the rows are exchanged.
    std::vector<uint32_t> inPlace = {0x04030201, 0x08070605, 0x0C0B0A09};
    CRdpImageDecompressor<RdpColorRGBA> rgba;
    ASSERT_EQ(rgba.DecompressNullCodec(reinterpret_cast<uint8_t*>(inPlace.data()), 12, 1, 3,
                                       reinterpret_cast<uint8_t*>(inPlace.data()), 12, true),
              1);
    EXPECT_EQ(inPlace, (std::vector<uint32_t>{Rgb(11, 10, 9), Rgb(7, 6, 5), Rgb(3, 2, 1)}));
}

// Both sources describe one pixel of palette index 3, raw and run-length coded. Without a palette
// both are refused.
TEST(CRdpImageDecompressor, ClassicBitmapsUseThePalette) {
    CRdpImageDecompressor<RdpColorRGBA> d;
    const Bytes raw = {3}, rle = {0x61, 3};
    std::vector<uint32_t> out(1, kGarbage);
    d.SetPalette(nullptr);
    EXPECT_EQ(d.DecompressRLEBitmapStream(reinterpret_cast<uint8_t*>(out.data()), 4, 1, 1, raw.data(), 1, 8, 0), 0);
    EXPECT_EQ(d.DecompressRLEBitmapStream(reinterpret_cast<uint8_t*>(out.data()), 4, 1, 1, rle.data(), 2, 8, 1), 0);
    // The other entries stay 0, so a pixel looked up under a wrong index cannot match the expected
    // colour.
    std::vector<uint32_t> palette(256, 0);
    palette[3] = Rgb(9, 8, 7);
    d.SetPalette(palette.data());
    EXPECT_EQ(d.DecompressRLEBitmapStream(reinterpret_cast<uint8_t*>(out.data()), 4, 1, 1, raw.data(), 1, 8, 0), 1);
    EXPECT_EQ(out[0], Rgb(9, 8, 7));
    // Clears the pixel from the raw decode, which has the same expected value and would otherwise
    // hide a run-length decode that wrote nothing.
    out[0] = kGarbage;
    EXPECT_EQ(d.DecompressRLEBitmapStream(reinterpret_cast<uint8_t*>(out.data()), 4, 1, 1, rle.data(), 2, 8, 0x40), 1);
    EXPECT_EQ(out[0], Rgb(9, 8, 7));
}

TEST(CRdpImageDecompressor, PlanarTakesItsBoundsFromTheCursors) {
    CRdpImageDecompressor<RdpColorRGBA> d;
    // After the leading byte come one-byte planes in the order alpha, red, green, blue, and then a
    // closing zero byte, 6 bytes in all.
    Bytes source = {0x00, 0x44, 0x11, 0x22, 0x33, 0x00};  // raw with alpha, 1 x 1
    std::vector<uint32_t> out(1, kGarbage);
    RdpBuffer dst(reinterpret_cast<uint8_t*>(out.data()), 4);
    EXPECT_EQ(d.DecompressPlanarCodec(dst, 1, 1, RdpBuffer(source.data(), source.size()), 6, true), 1);
    EXPECT_EQ(out[0], RdpColorRGBA::Make(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(d.DecompressPlanarCodec(dst, 1, 1, RdpBuffer(source.data(), 5), 6, true), 0);  // length past the source
    // One pixel needs 4 bytes; the size comes from the cursor, so 3 is refused although the memory
    // behind it holds 4.
    RdpBuffer tooSmall(reinterpret_cast<uint8_t*>(out.data()), 3);
    EXPECT_EQ(d.DecompressPlanarCodec(tooSmall, 1, 1, RdpBuffer(source.data(), source.size()), 6, true), 0);
}
