/*
 * Pins down the pixel formats by packing known colours and comparing both the integer value and,
 * for 32-bit formats, the bytes in memory. The two views agree only on a little-endian host, where
 * 0x44332211 is stored as 11 22 33 44.
 */
#include "Graphics/RdpColor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// P cannot be deduced from P::Word, so callers name the format explicitly. The list must not be
// longer than the word.
template <class P>
void ExpectBytes(typename P::Word w, std::initializer_list<uint8_t> bytes) {
    uint8_t mem[sizeof w];
    std::memcpy(mem, &w, sizeof w);
    size_t i = 0;
    for (uint8_t b : bytes) EXPECT_EQ(mem[i++], b) << "byte " << i - 1;
}

}  // namespace

TEST(RdpColor, ThirtyTwoBitPixelsLieInMemoryInTheirNamedOrder) {
    const RDP::CRdpColor c{0x11, 0x22, 0x33, 0x44};
    ExpectBytes<RdpColorRGBA>(RdpColorRGBA::FromColor(c), {0x11, 0x22, 0x33, 0x44});
    ExpectBytes<RdpColorBGRA>(RdpColorBGRA::FromColor(c), {0x33, 0x22, 0x11, 0x44});
    EXPECT_EQ(RdpColorRGBA::FromColor(c), 0x44332211u);
    EXPECT_EQ(RdpColorBGRA::FromColor(c), 0x44112233u);  // 0xAARRGGBB
    const RDP::CRdpColor back = RdpColorBGRA::ToColor(RdpColorBGRA::FromColor(c));
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
    EXPECT_EQ(RdpColorRGBA::kReset, 0xFF000000u);
    EXPECT_EQ(RdpColorBGRA::kReset, 0xFF000000u);
}

// Red and blue lose three low bits and green two. {0x08,0x04,0x08} leaves 1 in each field: 1 + (1
// << 5) + (1 << 11) = 0x0821.
TEST(RdpColor, SixteenBitPixelsPackTheTopBitsAndDropAlpha) {
    struct Case {
        RDP::CRdpColor in;
        uint16_t rgb565, bgr565;
    } cases[] = {
        {{0xFF, 0x00, 0x00, 0xFF}, 0x001F, 0xF800},
        {{0x00, 0xFF, 0x00, 0x00}, 0x07E0, 0x07E0},
        {{0x00, 0x00, 0xFF, 0xFF}, 0xF800, 0x001F},
        {{0x08, 0x04, 0x08, 0xFF}, 0x0821, 0x0821},
        {{0x07, 0x03, 0x07, 0xFF}, 0x0000, 0x0000},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(RdpColorRGB565::FromColor(k.in), k.rgb565);
        EXPECT_EQ(RdpColorBGR565::FromColor(k.in), k.bgr565);
    }
    // Reading back widens each field so that its full value is 255 and alpha is opaque.
    const RDP::CRdpColor w = RdpColorRGB565::ToColor(0xFFFF);
    EXPECT_EQ(w.red, 0xFF);
    EXPECT_EQ(w.green, 0xFF);
    EXPECT_EQ(w.blue, 0xFF);
    EXPECT_EQ(w.alpha, 0xFF);
    // 0x0841 holds 1, 2 and 1 in its 5, 6 and 5 bit fields, and each widens to 0x08.
    EXPECT_EQ(RdpColorBGR565::ToColor(0x0841).blue, 0x08);
    EXPECT_EQ(RdpColorBGR565::ToColor(0x0841).green, 0x08);
    EXPECT_EQ(RdpColorBGR565::ToColor(0x0841).red, 0x08);
    EXPECT_EQ(RdpColorRGB565::kReset, 0);
}
