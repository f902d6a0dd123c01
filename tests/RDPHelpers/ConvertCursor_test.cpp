#include "RDPHelpers/ConvertCursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kT = 0x00000000;  // transparent
constexpr uint32_t kB = 0xFF000000;  // opaque black
constexpr uint32_t kW = 0xFFFFFFFF;  // opaque white
constexpr uint32_t kMarkBGRA = 0xBF654321;
constexpr uint32_t kMarkRGBA = 0xBF214365;

struct Shape {
    std::vector<uint8_t> xorBytes, andBytes;
    RDP::CRdpCursor cursor;

    Shape(uint16_t w, uint16_t h, uint16_t bpp, std::vector<uint8_t> x, std::vector<uint8_t> a)
        : xorBytes(std::move(x)), andBytes(std::move(a)) {
        cursor.width = w;
        cursor.height = h;
        cursor.xorBpp = bpp;
        cursor.xorLength = static_cast<uint16_t>(xorBytes.size());
        cursor.andLength = static_cast<uint16_t>(andBytes.size());
        cursor.xorMask = RdpBuffer(xorBytes.data(), xorBytes.size());
        cursor.andMask = RdpBuffer(andBytes.data(), andBytes.size());
    }
    // Converts into an output pre-filled with a value nobody writes.
    std::vector<uint32_t> Bgra(int* result = nullptr, const uint32_t* palette = nullptr) {
        std::vector<uint32_t> out(size_t{cursor.width} * cursor.height, 0xDEADBEEF);
        const int r = RDPHelpers::ConvertCursorBGRA(&cursor, out.data(), palette);
        if (result) *result = r;
        return out;
    }
};

}  // namespace

TEST(ConvertCursor, OneBitShapeMapsAndXorPairs) {
    // Rows of one byte are padded to two.
    Shape s(8, 1, 1, {0xCC, 0x00}, {0xF0, 0x00});
    int r = 0;
    EXPECT_EQ(s.Bgra(&r), (std::vector<uint32_t>{kMarkBGRA, kMarkBGRA, kT, kT, kW, kW, kB, kB}));
    EXPECT_EQ(r, 1);
    std::vector<uint32_t> out(8);
    EXPECT_EQ(RDPHelpers::ConvertCursorRGBA(&s.cursor, out.data(), nullptr), 1);
    EXPECT_EQ(out[0], kMarkRGBA);
}

// 1-bit shapes are read top row first; 17 pixels need 3 bytes, padded to 4.
TEST(ConvertCursor, OneBitRowsRunTopDownWithEvenStrides) {
    Shape s(17, 2, 1, {0x80, 0, 0, 0, 0, 0, 0x80, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
    const auto out = s.Bgra();
    EXPECT_EQ(out[0], kW);
    EXPECT_EQ(out[1], kB);
    EXPECT_EQ(out[17 + 16], kW);
    EXPECT_EQ(out[17], kB);
}

// The last rows of the data are the top rows of the output; three 24-bit pixels take 9 bytes and a
// pad byte.
TEST(ConvertCursor, TwentyFourBitShapeIsReadBottomUp) {
    Shape two(2, 2, 24,
              {0x01, 0x02, 0x03, 0, 0, 0,        // bottom row: colour, black
               0x10, 0x20, 0x30, 0x40, 0x50, 0x60},  // top row
              {0x00, 0x00, 0xC0, 0x00});           // top row AND 1 1, bottom row 0 0
    EXPECT_EQ(two.Bgra(), (std::vector<uint32_t>{kMarkBGRA, kMarkBGRA, 0xFF030201, kB}));

    Shape three(3, 1, 24, {0x01, 0x02, 0x03, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xEE}, {0x40, 0x00});
    EXPECT_EQ(three.Bgra(), (std::vector<uint32_t>{0xFF030201, kT, kW}));
}

TEST(ConvertCursor, ThirtyTwoBitShapeKeepsItsAlphaAndIgnoresTheAndMask) {
    Shape s(2, 1, 32, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00}, {});
    int r = 0;
    EXPECT_EQ(s.Bgra(&r), (std::vector<uint32_t>{0x04030201, 0x00070605}));
    EXPECT_EQ(r, 1);
    std::vector<uint32_t> out(2);
    RDPHelpers::ConvertCursorRGBA(&s.cursor, out.data(), nullptr);
    EXPECT_EQ(out[0], 0x04010203u);
}

TEST(ConvertCursor, SixteenBitColoursWidenByRepeatingTheirTopBits) {
    // 0xF800 red, 0x07E0 green, 0x001F blue, 0x0821 the lowest step of each; then an inverted pixel
    // and a transparent one.
    Shape s(6, 1, 16, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0x21, 0x08, 0x01, 0x00, 0x00, 0x00}, {0x0C, 0x00});
    EXPECT_EQ(s.Bgra(), (std::vector<uint32_t>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF080408, kMarkBGRA, kT}));
}

// The palette is the surface's RGBA colour table; a BGRA output still gets the right colours.
TEST(ConvertCursor, EightBitShapeTakesColoursFromAnRgbaTable) {
    std::vector<uint32_t> palette(256, RdpColorRGBA::Make(0, 0, 0));
    palette[1] = RdpColorRGBA::Make(0x11, 0x22, 0x33, 0x00);  // alpha is forced
    palette[2] = RdpColorRGBA::Make(0xFF, 0x00, 0x00);
    // Width 3: rows of 3 bytes padded to 4. Bottom row first in the data.
    Shape s(3, 2, 8, {0, 1, 2, 0x99, /* top: */ 2, 1, 0, 0x99}, {0x00, 0x00, 0x80, 0x00});
    int r = 0;
    EXPECT_EQ(s.Bgra(&r, palette.data()),
              (std::vector<uint32_t>{kMarkBGRA, 0xFF112233, kB, /* bottom */ kB, 0xFF112233, 0xFFFF0000}));
    EXPECT_EQ(r, 1);
    std::vector<uint32_t> out(6);
    RDPHelpers::ConvertCursorRGBA(&s.cursor, out.data(), palette.data());
    EXPECT_EQ(out[1], 0xFF332211u);
    // Without a table every entry is black.
    EXPECT_EQ(s.Bgra(), (std::vector<uint32_t>{kT, kB, kB, kB, kB, kB}));
}

// Unsupported depths and masks shorter than the shape are refused: result 0 and a transparent
// output, never a read past the masks.
TEST(ConvertCursor, RefusedShapesLeaveTransparentOutput) {
    struct Case {
        uint16_t bpp;
        size_t xorBytes, andBytes;
        uint16_t declaredXor, declaredAnd;
    } cases[] = {
        {4, 64, 8, 64, 8},    // depth 4
        {15, 64, 8, 64, 8},   // depth 15
        {24, 47, 8, 47, 8},   // XOR mask one byte short (4 rows of 12)
        {24, 48, 7, 48, 7},   // AND mask short
        {24, 48, 8, 40, 8},   // bytes there, declared length short
        {32, 63, 0, 64, 0},   // declared longer than the cursor spans
        {1, 8, 8, 8, 7},
    };
    for (const Case& c : cases) {
        Shape s(4, 4, c.bpp, std::vector<uint8_t>(c.xorBytes, 0x55), std::vector<uint8_t>(c.andBytes, 0));
        s.cursor.xorLength = c.declaredXor;
        s.cursor.andLength = c.declaredAnd;
        int r = 1;
        EXPECT_EQ(s.Bgra(&r), std::vector<uint32_t>(16, kT)) << c.bpp << " " << c.xorBytes << " " << c.andBytes;
        EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(RDPHelpers::ConvertCursorBGRA(nullptr, nullptr, nullptr), 0);
}

TEST(ConvertCursor, MarkerValues) {
    EXPECT_EQ(RDPHelpers::GetInvertedColorAsInt<RdpColorBGRA>(), kMarkBGRA);
    EXPECT_EQ(RDPHelpers::GetInvertedColorAsInt<RdpColorRGBA>(), kMarkRGBA);
}
