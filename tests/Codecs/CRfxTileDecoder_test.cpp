/*
 * Checks the tile decoder first stage by stage and then as one call, against published dumps of a
 * sample tile and against small hand-made inputs. A helper cuts the sample message into the tile
 * and quantiser structures the decoder takes, and the tests then run entropy decoding, LL3
 * reconstruction, dequantisation, the inverse wavelet transform and colour conversion in that
 * order. The stages overwrite the planes of one shared buffer set, so each comparison has to come
 * before the next stage runs. Comparisons go through a helper that returns an empty string for a
 * match, which lets a failure print what differed and where.
 */
#include "Codecs/CRfxTileDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codecs/RfxVectors.h"
#include "Codecs/RlgrTestEncoder.h"

using namespace RDP::Codecs;
using rfxtest::ValuesAfter;
using rfxtest::VectorPath;

namespace {

const std::string kSample = VectorPath("ms-rdprfx-decode-sample.md");

// The published sample tile: one TS_RFX_TILESET with one RLGR3 tile.
struct SampleTile {
    std::vector<uint8_t> msg;
    RfxTile tile;
    RfxQuant quant;

    // The tile's buffers are built on pointers into msg, so the object must stay alive and msg
    // unchanged while the tile is in use. The lengths come straight from the message and are
    // checked by ok(), which a test must ask before decoding.
    SampleTile() {
        msg = rfxtest::HexDumpAfter(VectorPath("ms-rdprfx.md"), "4.2.4.1 Input TS_RFX_TILESET Message");
        // The fixed part is 46 bytes: 27 up to the tile block and 19 of tile header. A shorter
        // message leaves the lengths unread, and ok() then fails because its sum is at least 46.
        if (msg.size() < 46) return;
        quant = RfxQuant::FromBytes(&msg[22]);
        const uint8_t* t = &msg[27];  // the tile block
        tile.quantIdxY = t[6];
        tile.quantIdxCb = t[7];
        tile.quantIdxCr = t[8];
        // Lengths are little-endian: bytes 0x34, 0x12 give 0x1234.
        tile.YLen = static_cast<uint16_t>(t[13] | t[14] << 8);
        tile.CbLen = static_cast<uint16_t>(t[15] | t[16] << 8);
        tile.CrLen = static_cast<uint16_t>(t[17] | t[18] << 8);
        // Y, Cb and Cr data follow the tile header back to back, so each component starts where
        // the previous length ends.
        unsigned char* d = &msg[27 + 19];
        tile.YData = RdpBuffer(d, tile.YLen);
        tile.CbData = RdpBuffer(d + tile.YLen, tile.CbLen);
        tile.CrData = RdpBuffer(d + tile.YLen + tile.CbLen, tile.CrLen);
    }
    bool ok() const { return msg.size() == 27u + 19u + tile.YLen + tile.CbLen + tile.CrLen; }
};

std::vector<int> Slice(const short* p, int n) { return std::vector<int>(p, p + n); }
// Empty when every value is within `tolerance`, else how many differ, the largest difference and
// where the first one is.
std::string Diff(const std::vector<int>& expected, const std::vector<int>& actual, int tolerance = 0) {
    if (expected.size() != actual.size())
        return "size " + std::to_string(expected.size()) + " vs " + std::to_string(actual.size());
    // The start value of first is never printed, since the function returns early when count is 0.
    // With tolerance 1, expected 5, 5, 5 against actual 6, 8, 5 gives count 1, first 1 and worst
    // 3.
    size_t first = expected.size(), count = 0;
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        int d = std::abs(expected[i] - actual[i]);
        if (d > tolerance && !count++) first = i;
        worst = std::max(worst, d);
    }
    if (!count) return "";
    return std::to_string(count) + " differ, largest by " + std::to_string(worst) + ", first at " +
           std::to_string(first) + ": " + std::to_string(expected[first]) + " vs " + std::to_string(actual[first]);
}

// Trims a dump that holds more values than the band under test. A dump that is too short is left
// as it is, so Diff reports the size mismatch.
std::vector<int> First(std::vector<int> v, size_t n) {
    if (v.size() > n) v.resize(n);
    return v;
}

}  // namespace

TEST(CRfxTileDecoder, PublishedSampleDecodesStageByStage) {
    SampleTile s;
    ASSERT_TRUE(s.ok()) << "sample tile not found in the vectors";
    EXPECT_EQ(6, s.quant.LL3);
    EXPECT_EQ(9, s.quant.HH1);
    EXPECT_EQ(7, s.quant.LH2);

    auto buffers = std::make_unique<CRfxDecodingBufferSet>();
    CRfxTileDecoder<RdpColorRGBA>::EntropyDecode(s.tile, 0, *buffers);
    EXPECT_EQ("", Diff(ValuesAfter(kSample, "4.2.4.2.1 Y Component Data"), Slice(buffers->Y(), 4096)));
    EXPECT_EQ("", Diff(ValuesAfter(kSample, "4.2.4.2.2 Cb Component Data"), Slice(buffers->Cb(), 4096)));
    EXPECT_EQ("", Diff(ValuesAfter(kSample, "4.2.4.2.3 Cr Component Data"), Slice(buffers->Cr(), 4096)));

    // Y: differential LL3 and dequantisation, sub-band by sub-band.
    short* y = buffers->Y();
    std::vector<short> yCopy(y, y + 4096);
    RfxTransform::ReconstructLL3(y);
    RfxTransform::Dequantise(y, s.quant);
    struct Band {
        const char* section;
        int offset, size;
    };
    // Offsets run from the finest level to the coarsest: level 1 starts at 0, level 2 at 3072,
    // level 3 at 3840, and LL3 fills the last 64 places up to 4096.
    const Band bands[] = {
        {"4.2.4.3.1.1 LL3", 4032, 64},   {"4.2.4.3.1.2 HL3", 3840, 64},  {"4.2.4.3.1.3 LH3", 3904, 64},
        {"4.2.4.3.1.4 HH3", 3968, 64},   {"4.2.4.3.2.2 HL2", 3072, 256}, {"4.2.4.3.2.3 LH2", 3328, 256},
        {"4.2.4.3.2.4 HH2", 3584, 256},  {"4.2.4.3.3.2 HL1", 0, 1024},   {"4.2.4.3.3.3 LH1", 1024, 1024},
        {"4.2.4.3.3.4 HH1", 2048, 1024},
    };
    for (const Band& b : bands) {
        EXPECT_EQ(
            "", Diff(First(ValuesAfter(kSample, b.section), static_cast<size_t>(b.size)), Slice(y + b.offset, b.size)))
            << b.section;
    }

    // The three levels through the reference, with the horizontal halves the temporary plane holds.
    // The published dumps are exact through the level-2 halves. From the level-2 vertical pass on they
    // were rounded differently in places: their own odd rows disagree with their even rows under the
    // lifting rule by 1 (16 values of LL1, hundreds at level 1). There the values must agree within
    // `tolerance` (2 is 1/16 of a pixel step).
    std::vector<short> plane(y, y + 4096);
    short* temp = buffers->Temp();
    struct Level {
        int base, n;
        const char* l;
        const char* h;
        const char* out;
        int tolL, tolH, tolOut;
    };
    const Level levels[] = {
        {3840, 8, "4.2.4.3.1.5 ", "4.2.4.3.1.6 ", "4.2.4.3.1.7 ", 0, 0, 0},
        {3072, 16, "4.2.4.3.2.5 ", "4.2.4.3.2.6 ", "4.2.4.3.2.7 ", 0, 0, 1},
        {0, 32, "4.2.4.3.3.5 ", "4.2.4.3.3.6 ", "4.2.4.3.3.7 ", 1, 0, 2},
    };
    // Coarse to fine is required, because each level's output is the next one's low-pass input.
    // Level 3 writes 4 * 64 = 256 values from 3840 on, exactly where level 2 expects its LL band
    // after HH2 (3584 + 256).
    for (const Level& lv : levels) {
        int nn = lv.n * lv.n;
        RfxTransform::RefDWTInverseBand(plane.data() + lv.base, lv.n, temp);
        // The low half fills the first 2 * nn values of temp and the high half the next 2 * nn:
        // for n = 8, 0 to 127 and 128 to 255. The next level reuses temp, so both are compared
        // here.
        EXPECT_EQ("", Diff(ValuesAfter(kSample, lv.l), Slice(temp, 2 * nn), lv.tolL)) << lv.l;
        EXPECT_EQ("", Diff(ValuesAfter(kSample, lv.h), Slice(temp + 2 * nn, 2 * nn), lv.tolH)) << lv.h;
        EXPECT_EQ("", Diff(First(ValuesAfter(kSample, lv.out), static_cast<size_t>(4 * nn)),
                           Slice(plane.data() + lv.base, 4 * nn), lv.tolOut))
            << lv.out;
    }
    // The reference levels worked on the copy in plane, so y still holds the dequantised
    // coefficients and both transforms start from equal input.
    RfxTransform::DWTInverse(y, temp);
    EXPECT_EQ("", Diff(Slice(plane.data(), 4096), Slice(y, 4096))) << "fast transform";

    // The sample carries a single five-byte quantiser entry, at bytes 22 to 26, so the chroma
    // planes use the same one as Y.
    RfxTransform::ReconstructLL3(buffers->Cb());
    RfxTransform::Dequantise(buffers->Cb(), s.quant);
    RfxTransform::DWTInverse(buffers->Cb(), temp);
    RfxTransform::ReconstructLL3(buffers->Cr());
    RfxTransform::Dequantise(buffers->Cr(), s.quant);
    RfxTransform::DWTInverse(buffers->Cr(), temp);
    EXPECT_EQ("", Diff(ValuesAfter(kSample, "4.2.4.3.5 Reconstructed Cb"), Slice(buffers->Cb(), 4096), 2));
    EXPECT_EQ("", Diff(ValuesAfter(kSample, "4.2.4.3.6 Reconstructed Cr"), Slice(buffers->Cr(), 4096), 2));

    // The published image was converted in floating point; the fixed-point conversion lands within 1.
    CRfxTileDecoder<RdpColorRGBA>::ColorConvert_YCbCr_to_RGB(y, buffers->Cb(), buffers->Cr(), 4096, buffers->Output());
    std::vector<uint32_t> xrgb = rfxtest::WordsAfter(kSample, "4.2.4.4 Inverse Color Conversion");
    ASSERT_EQ(4096u, xrgb.size());
    int worst = 0;
    for (int i = 0; i < 4096; ++i) {
        // Pixels are read byte by byte in memory order, red first and alpha last, while the
        // published words hold red in bits 16 to 23.
        const uint8_t* px = reinterpret_cast<const uint8_t*>(buffers->Output() + i);
        int dr = std::abs(px[0] - static_cast<int>((xrgb[i] >> 16) & 0xFF));
        int dg = std::abs(px[1] - static_cast<int>((xrgb[i] >> 8) & 0xFF));
        int db = std::abs(px[2] - static_cast<int>(xrgb[i] & 0xFF));
        ASSERT_EQ(0xFF, px[3]);
        worst = std::max(worst, std::max(dr, std::max(dg, db)));
    }
    EXPECT_LE(worst, 1);

    // The whole pipeline in one call gives the same pixels.
    std::vector<uint32_t> staged(buffers->Output(), buffers->Output() + 4096);
    // Cleared so that leftovers of the staged run cannot pass for the output of DecodeTile.
    std::memset(buffers->Output(), 0, 4096 * 4);
    CRfxTileDecoder<RdpColorRGBA> decoder;
    IRfxTileDecoder& iface = decoder;
    EXPECT_TRUE(iface.DecodeTile(s.tile, &s.quant, 0, *buffers));
    EXPECT_EQ(staged, std::vector<uint32_t>(buffers->Output(), buffers->Output() + 4096));
}

TEST(CRfxTileDecoder, StageOperations) {
    auto buffers = std::make_unique<CRfxDecodingBufferSet>();
    short* p = buffers->Y();
    for (int i = 0; i < 4096; ++i) p[i] = 1;
    // Reconstruction is a running sum: 64 ones become 1, 2, up to 64 at index 4095, and index
    // 4031, just before the band, keeps its 1.
    CRfxTileDecoder<RdpColorRGBA>::ReconstructSubBands(p, 4032, 64);
    EXPECT_EQ(64, p[4095]);
    EXPECT_EQ(1, p[4031]);
    // 4090 + 7 is 4097, one past the plane. Had the sum run within the plane, index 4095 would
    // hold 59 + 60 + 61 + 62 + 63 + 64 = 369 instead of 64.
    CRfxTileDecoder<RdpColorRGBA>::ReconstructSubBands(p, 4090, 7);  // past the plane: refused
    EXPECT_EQ(64, p[4095]);
    // One level over a 16 x 16 band equals the level-3 step of the whole transform.
    std::vector<short> a(p, p + 4096);
    // The size means different things in the two calls: here the side of the whole band, 16, and
    // in the reference the side of one sub-band, 8. Both cover 256 values from 3840, and comparing
    // the full planes also shows that nothing before them changed.
    CRfxTileDecoder<RdpColorRGBA>::DWTInverseBand(p + 3840, 16, buffers->Temp());
    RfxTransform::RefDWTInverseBand(a.data() + 3840, 8, buffers->Temp());
    EXPECT_EQ(0, std::memcmp(a.data(), p, 4096 * sizeof(short)));
}

TEST(CRfxTileDecoder, AllZeroTileIsMidGreyAndPixelOrderFollowsTheType) {
    std::vector<short> zeros(4096, 0);
    for (int rlgr1 : {0, 1}) {
        // The encoder's flag selects RLGR3 and the decoder's selects RLGR1, hence the inversion.
        // One encoded buffer serves all three components and has to outlive the decode calls.
        std::vector<uint8_t> enc = rfxtest::RlgrEncode(zeros.data(), 4096, rlgr1 == 0);
        RfxTile tile;
        tile.YData = tile.CbData = tile.CrData = RdpBuffer(enc.data(), enc.size());
        RfxQuant q;
        auto buffers = std::make_unique<CRfxDecodingBufferSet>();
        CRfxTileDecoder<RdpColorRGBA> rgba;
        ASSERT_TRUE(rgba.DecodeTile(tile, &q, rlgr1, *buffers));
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(RdpColorRGBA::Make(128, 128, 128), buffers->Output()[i]);
        // A missing quantiser table must be reported as a failure, even for a tile that has just
        // decoded.
        EXPECT_FALSE(rgba.DecodeTile(tile, nullptr, rlgr1, *buffers));
    }
    // One pixel through both byte orders.
    short y = 0, cb = -500, cr = 1000;
    // Red is about 171.8 before the shift drops the fraction, so 171 also pins truncation;
    // rounding would give 172.
    uint32_t rgba = 0, bgra = 0;
    CRfxTileDecoder<RdpColorRGBA>::ColorConvert_YCbCr_to_RGB(&y, &cb, &cr, 1, &rgba);
    CRfxTileDecoder<RdpColorBGRA>::ColorConvert_YCbCr_to_RGB(&y, &cb, &cr, 1, &bgra);
    // R = (2^28 + 91914000) >> 21 = 171; G = (2^28 + 11263000 - 46818000) >> 21 = 111;
    // B = (2^28 - 57995500) >> 21 = 100.
    EXPECT_EQ(RdpColorRGBA::Make(171, 111, 100), rgba);
    EXPECT_EQ(RdpColorBGRA::Make(171, 111, 100), bgra);
}
