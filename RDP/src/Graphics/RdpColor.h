#pragma once
// Pixel types. The renderer, the image decoders and the pointer converter are templates over them,
// so a pixel's layout is fixed at compile time and pixel loops are written once.
//
// Each type is one pixel as it lies in memory, held as a little-endian word (`Word`); the static
// members are what pixel loops need: building a pixel from channels, taking it apart, and the
// conversion from the drawing operations' `RDP::CRdpColor`. The 32-bit types keep an alpha byte,
// the 16-bit ones have none. Both target CPUs are little-endian; the word forms below rely on it.
#include <cstdint>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "pixel words assume a little-endian CPU"
#endif

namespace RDP {

// The colour of a fill or a pen, as the drawing operations receive it.
struct CRdpColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;
};

}  // namespace RDP

// Widening of a 5- or 6-bit channel to 8 bits by repeating its top bits: 0 stays 0 and a full
// field becomes 255. Both copy bits only, so they commute with XOR.
constexpr uint8_t RdpExpand5(unsigned x) { return static_cast<uint8_t>((x << 3) | (x >> 2)); }
constexpr uint8_t RdpExpand6(unsigned x) { return static_cast<uint8_t>((x << 2) | (x >> 4)); }

// 4-byte pixels: red at byte RedByte, blue at byte BlueByte, green at byte 1, alpha at byte 3.
template <unsigned RedByte, unsigned BlueByte>
struct RdpColor32 {
    using Word = uint32_t;
    static constexpr unsigned kBytes = 4;
    static constexpr unsigned kRedByte = RedByte;
    static constexpr unsigned kGreenByte = 1;
    static constexpr unsigned kBlueByte = BlueByte;
    static constexpr unsigned kAlphaByte = 3;
    static constexpr Word kAlphaMask = 0xFF000000u;
    static constexpr Word kReset = 0xFF000000u;  // opaque black
    static constexpr Word kWhite = 0xFFFFFFFFu;

    Word value;

    static constexpr Word Make(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF) {
        return (Word{r} << (8 * RedByte)) | (Word{g} << 8) | (Word{b} << (8 * BlueByte)) | (Word{a} << 24);
    }
    static constexpr uint8_t Red(Word w) { return static_cast<uint8_t>(w >> (8 * RedByte)); }
    static constexpr uint8_t Green(Word w) { return static_cast<uint8_t>(w >> 8); }
    static constexpr uint8_t Blue(Word w) { return static_cast<uint8_t>(w >> (8 * BlueByte)); }
    static constexpr uint8_t Alpha(Word w) { return static_cast<uint8_t>(w >> 24); }
    static constexpr Word FromColor(const RDP::CRdpColor& c) { return Make(c.red, c.green, c.blue, c.alpha); }
    static constexpr RDP::CRdpColor ToColor(Word w) { return RDP::CRdpColor{Red(w), Green(w), Blue(w), Alpha(w)}; }
};

// 2-byte pixels: red in bits RedShift.., blue in bits BlueShift.. (5 bits each), green in bits 5-10.
// Alpha is dropped; a pixel read back is opaque.
template <unsigned RedShift, unsigned BlueShift>
struct RdpColor16 {
    using Word = uint16_t;
    static constexpr unsigned kBytes = 2;
    static constexpr Word kReset = 0x0000;
    static constexpr Word kWhite = 0xFFFF;

    Word value;

    static constexpr Word Make(uint8_t r, uint8_t g, uint8_t b, uint8_t /*a*/ = 0xFF) {
        return static_cast<Word>(((r >> 3) << RedShift) | ((g >> 2) << 5) | ((b >> 3) << BlueShift));
    }
    static constexpr uint8_t Red(Word w) { return RdpExpand5((w >> RedShift) & 0x1F); }
    static constexpr uint8_t Green(Word w) { return RdpExpand6((w >> 5) & 0x3F); }
    static constexpr uint8_t Blue(Word w) { return RdpExpand5((w >> BlueShift) & 0x1F); }
    static constexpr uint8_t Alpha(Word) { return 0xFF; }
    static constexpr Word FromColor(const RDP::CRdpColor& c) { return Make(c.red, c.green, c.blue); }
    static constexpr RDP::CRdpColor ToColor(Word w) { return RDP::CRdpColor{Red(w), Green(w), Blue(w), 0xFF}; }
};

struct RdpColorRGBA : RdpColor32<0, 2> {};     // bytes red, green, blue, alpha (an ARGB_8888 bitmap)
struct RdpColorBGRA : RdpColor32<2, 0> {};     // bytes blue, green, red, alpha
struct RdpColorRGB565 : RdpColor16<0, 11> {};  // bits 0-4 red, 5-10 green, 11-15 blue
struct RdpColorBGR565 : RdpColor16<11, 0> {};  // bits 0-4 blue, 5-10 green, 11-15 red

static_assert(sizeof(RdpColorRGBA) == 4 && sizeof(RdpColorBGRA) == 4, "4-byte pixels");
static_assert(sizeof(RdpColorRGB565) == 2 && sizeof(RdpColorBGR565) == 2, "2-byte pixels");
