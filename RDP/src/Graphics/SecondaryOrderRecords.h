#pragma once
// The records of the secondary and alternate-secondary orders that carry something for the handler:
// colour tables, glyphs, brushes, offscreen bitmaps and nine-grid bitmaps. (The bitmap cache orders
// hand over an RDP::CRdpImage.) Byte ranges in them are views into the update being decoded, or into
// the decoder's streamed bitmap, and are valid only for the call they are handed to; whatever the
// handler keeps, it copies or decodes into objects of its own.
//
// Threads: the graphics thread, for one call.
#include <cstdint>

#include "Graphics/RdpColorTableEntries.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

// TS_CACHE_COLOR_TABLE_ORDER.
struct tagCACHE_COLOR_TABLE_ORDER {
    uint8_t cacheIndex;
    uint16_t numberColors;
    const CRdpColorQuad* colorTable;  // numberColors entries
};

// One glyph of a Cache Glyph order (TS_CACHE_GLYPH_DATA, or its revision-2 form).
struct tagCACHE_GLYPH_DATA {
    uint16_t cacheIndex;
    int16_t x;
    int16_t y;
    uint16_t cx;
    uint16_t cy;
    RdpReader aj;  // the 1-bit mask: rows of (cx + 7) / 8 bytes, cy of them, padded to 4 bytes
};

// TS_CACHE_GLYPH_ORDER and TS_CACHE_GLYPH_ORDER_REV2.
struct tagCACHE_GLYPH_ORDER {
    uint8_t revision;  // 1 or 2
    uint8_t cacheId;
    uint8_t cGlyphs;
    tagCACHE_GLYPH_DATA glyphData[255];
    RdpReader unicodeCharacters;  // cGlyphs UTF-16LE units, or empty when the order has none
};

// TS_CACHE_BRUSH_ORDER.
struct tagCACHE_BRUSH_ORDER {
    uint8_t cacheEntry;
    uint8_t iBitmapFormat;
    uint8_t cx;
    uint8_t cy;
    uint8_t style;
    uint8_t iBytes;
    RdpReader brushData;  // iBytes bytes
};

// TS_CREATE_OFFSCR_BITMAP_ORDER.
struct tagCREATE_OFFSCR_BITMAP_ORDER {
    uint16_t offscreenBitmapId;
    uint16_t cx;
    uint16_t cy;
    uint16_t cIndices;  // the delete list; 0 when absent
    RdpReader indices;  // cIndices 16-bit ids
};

// The decoded Create Nine-Grid Bitmap order (TS_CREATE_NINEGRID_BITMAP_ORDER with its
// TS_NINEGRID_BITMAP_INFO).
struct CCreateNineGridOrder {
    uint16_t bitmapId;
    uint32_t flFlags;
    uint16_t cy;
    uint16_t cx;
    uint16_t ulLeftWidth;
    uint16_t ulRightWidth;
    uint16_t ulTopHeight;
    uint16_t ulBottomHeight;
    uint32_t crTransparent;
};

// Secondary order types (TS_CACHE_*).
struct SecondaryOrderType {
    enum xcode_enum : uint8_t {
        CacheBitmap = 0,
        CacheColorTable = 1,
        CacheBitmapCompressed = 2,
        CacheGlyph = 3,
        CacheBitmapRev2 = 4,
        CacheBitmapCompressedRev2 = 5,
        CacheBrush = 7,
        CacheBitmapRev3 = 8,
    };
};

// Alternate secondary order types (TS_ALTSEC_*).
struct AltSecOrderType {
    enum xcode_enum : uint8_t {
        SwitchSurface = 0,
        CreateOffscrBitmap = 1,
        StreamBitmapFirst = 2,
        StreamBitmapNext = 3,
        CreateNinegridBitmap = 4,
        GdipFirst = 5,
        GdipNext = 6,
        GdipEnd = 7,
        GdipCacheFirst = 8,
        GdipCacheNext = 9,
        GdipCacheEnd = 10,
        Window = 11,
        Compdesk = 12,
        FrameMarker = 13,
    };
};

}  // namespace RDP
