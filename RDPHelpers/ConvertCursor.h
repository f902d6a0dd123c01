#pragma once
// Pointer shape conversion. A shape arrives as an XOR mask of 1, 8, 16, 24 or 32 bits per pixel and a
// 1-bit AND mask; a platform cannot show pixels that invert what lies beneath them, so the two masks
// become one array of 32-bit colours with alpha (width x height values, top row first), every
// inverting pixel marked with one recognisable colour (GetInvertedColorAsInt).
//
// The masks are read only within their declared lengths and their cursors; a shape whose masks are
// shorter than its size, or of another depth, is refused: the result is 0 and every output value is
// transparent, so the caller never shows uninitialised pixels.
//
// 8-bit shapes take their colours from the surface's colour table, whose words are pixels of type
// PaletteP (RdpColorRGBA for this system's surface); the converter lays them out in the output's
// byte order, so a table in one order and an output in the other still give the right colours.
#include <cstdint>

#include "Graphics/CRdpCursor.h"
#include "Graphics/RdpColor.h"

namespace RDPHelpers {

// The marker of inverting pixels: red 0x65, green 0x43, blue 0x21, alpha 0xBF as a pixel of type P.
template <class P>
uint32_t GetInvertedColorAsInt() {
    static const uint32_t marker = P::Make(0x65, 0x43, 0x21, 0xBF);
    return marker;
}

// Whether the shape can be converted: a depth of 1, 8, 16, 24 or 32 bits, a size within the image
// cap, and masks that hold every row of that size. A shape that fails this is not worth keeping.
bool CursorConvertible(const RDP::CRdpCursor& cursor);

// Writes cursor->width x cursor->height pixels of type P into out; palette holds 256 words of type
// PaletteP or is null (every entry black). 1 when converted, 0 when refused.
template <class P, class PaletteP = RdpColorRGBA>
int ConvertCursor(RDP::CRdpCursor* cursor, uint32_t* out, const uint32_t* palette);

extern template int ConvertCursor<RdpColorRGBA, RdpColorRGBA>(RDP::CRdpCursor*, uint32_t*, const uint32_t*);
extern template int ConvertCursor<RdpColorBGRA, RdpColorRGBA>(RDP::CRdpCursor*, uint32_t*, const uint32_t*);

// The two outputs a platform asks for, both from an RdpColorRGBA colour table: RGBA words
// (alpha << 24 | blue << 16 | green << 8 | red) and BGRA words (0xAARRGGBB).
int ConvertCursorRGBA(RDP::CRdpCursor* cursor, unsigned* out, const unsigned* palette);
int ConvertCursorBGRA(RDP::CRdpCursor* cursor, unsigned* out, const unsigned* palette);

}  // namespace RDPHelpers
