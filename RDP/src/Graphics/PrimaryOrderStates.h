#pragma once
// The primary drawing-order records. The order decoder keeps one of each in its history and fills it
// field by field as orders arrive; a field the server leaves out keeps the value it had in the last
// order of the same type. The execution layer receives them by reference for the one call that draws
// the order and never keeps them.
//
// Coordinates are signed 16-bit. A Multi order's delta rectangles are stored right/bottom exclusive.
// Threads: whoever owns the history (the graphics thread).
#include <cstdint>

namespace RDP {

// A colour as the order carries it: three bytes in arrival order. In palette mode the first one is
// a palette index.
struct tagTS_COLOR {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

struct tagTS_BRUSH {
    uint8_t BrushOrgX;
    uint8_t BrushOrgY;
    uint8_t BrushStyle;
    uint8_t BrushHatch;
    uint8_t BrushExtra[7];
};

// One rectangle of a delta list: right = left + width, bottom = top + height (exclusive).
struct tagTS_RECT {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

// The bounding rectangle of an order; all four edges inclusive.
struct tagTS_BOUNDSRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// nDeltaEntries is one byte on the wire, so the list never needs more room than this; keeping it
// inline spares the history an allocation per order.
static const unsigned kMaxDeltaEntries = 255;

// The delta list of a Multi order: rects[0, nDeltaEntries) are valid. A count received without a
// list in the same order leaves zeroed rectangles.
struct tagDELTA_RECT_LIST {
    uint8_t nDeltaEntries;
    tagTS_RECT rects[kMaxDeltaEntries];
};

struct tagDSTBLT_ORDER_STATE {
    int16_t nLeftRect;
    int16_t nTopRect;
    int16_t nWidth;
    int16_t nHeight;
    uint8_t bRop;
};

struct tagMULTI_DSTBLT_ORDER_STATE : tagDSTBLT_ORDER_STATE, tagDELTA_RECT_LIST {};

struct tagPATBLT_ORDER_STATE {
    int16_t nLeftRect;
    int16_t nTopRect;
    int16_t nWidth;
    int16_t nHeight;
    uint8_t bRop;
    tagTS_COLOR BackColor;
    tagTS_COLOR ForeColor;
    tagTS_BRUSH brush;
};

struct tagMULTI_PATBLT_ORDER_STATE : tagPATBLT_ORDER_STATE, tagDELTA_RECT_LIST {};

struct tagOPAQUERECT_ORDER_STATE {
    int16_t nLeftRect;
    int16_t nTopRect;
    int16_t nWidth;
    int16_t nHeight;
    tagTS_COLOR color;
};

struct tagMULTI_OPAQUERECT_ORDER_STATE : tagOPAQUERECT_ORDER_STATE, tagDELTA_RECT_LIST {};

struct tagSCRBLT_ORDER_STATE {
    int16_t nLeftRect;
    int16_t nTopRect;
    int16_t nWidth;
    int16_t nHeight;
    uint8_t bRop;
    int16_t nXSrc;
    int16_t nYSrc;
};

struct tagMULTI_SCRBLT_ORDER_STATE : tagSCRBLT_ORDER_STATE, tagDELTA_RECT_LIST {};

struct tagMEMBLT_ORDER_STATE {
    uint8_t cacheId;     // bitmap cache id: the low byte of the wire cacheId
    uint8_t colorIndex;  // colour-table cache index: its high byte
    uint16_t cacheIndex;
    int16_t nLeftRect;
    int16_t nTopRect;
    int16_t nWidth;
    int16_t nHeight;
    uint8_t bRop;
    int16_t nXSrc;
    int16_t nYSrc;
};

struct tagMEM3BLT_ORDER_STATE : tagMEMBLT_ORDER_STATE {
    tagTS_COLOR BackColor;
    tagTS_COLOR ForeColor;
    tagTS_BRUSH brush;
};

struct tagSAVEBITMAP_ORDER_STATE {
    uint32_t SavedBitmapPosition;
    int16_t nLeftRect;
    int16_t nTopRect;
    int16_t nRightRect;
    int16_t nBottomRect;
    uint8_t Operation;
};

struct tagLINETO_ORDER_STATE {
    uint16_t BackMode;
    int16_t nXStart;
    int16_t nYStart;
    int16_t nXEnd;
    int16_t nYEnd;
    tagTS_COLOR BackColor;
    uint8_t bRop2;
    uint8_t PenStyle;
    uint8_t PenWidth;
    tagTS_COLOR PenColor;
};

struct tagFASTINDEX_ORDER_STATE {
    uint8_t cacheId;
    uint8_t flAccel;
    uint8_t ulCharInc;
    tagTS_COLOR BackColor;
    tagTS_COLOR ForeColor;
    int16_t BkLeft;
    int16_t BkTop;
    int16_t BkRight;
    int16_t BkBottom;
    int16_t OpLeft;
    int16_t OpTop;
    int16_t OpRight;
    int16_t OpBottom;
    int16_t x;
    int16_t y;
    uint8_t cbData;
    // The glyph-index bytes, data[0, cbData). They are copied out of the update: an order that leaves
    // them out reuses the last ones, which by then no longer lie in any received buffer.
    uint8_t data[255];
};

struct tagGLYPHINDEX_ORDER_STATE {
    uint8_t cacheId;
    uint8_t flAccel;
    uint8_t ulCharInc;
    uint8_t fOpRedundant;
    tagTS_COLOR BackColor;
    tagTS_COLOR ForeColor;
    int16_t BkLeft;
    int16_t BkTop;
    int16_t BkRight;
    int16_t BkBottom;
    int16_t OpLeft;
    int16_t OpTop;
    int16_t OpRight;
    int16_t OpBottom;
    tagTS_BRUSH brush;
    int16_t x;
    int16_t y;
    uint8_t cbData;
    // Copied out of the update, as FastIndex's.
    uint8_t data[255];
};

struct tagDRAWNINEGRID_ORDER_STATE {
    int16_t srcLeft;
    int16_t srcTop;
    int16_t srcRight;
    int16_t srcBottom;
    uint16_t bitmapId;
};

struct tagMULTI_DRAWNINEGRID_ORDER_STATE : tagDRAWNINEGRID_ORDER_STATE, tagDELTA_RECT_LIST {};

// The primary order types (TS_ENC_*_ORDER) this client knows by number.
struct PrimaryOrderType {
    enum xcode_enum : uint8_t {
        DstBlt = 0,
        PatBlt = 1,
        ScrBlt = 2,
        DrawNineGrid = 7,
        MultiDrawNineGrid = 8,
        LineTo = 9,
        OpaqueRect = 10,
        SaveBitmap = 11,
        MemBlt = 13,
        Mem3Blt = 14,
        MultiDstBlt = 15,
        MultiPatBlt = 16,
        MultiScrBlt = 17,
        MultiOpaqueRect = 18,
        FastIndex = 19,
        PolygonSC = 20,
        PolygonCB = 21,
        Polyline = 22,
        FastGlyph = 24,
        EllipseSC = 25,
        EllipseCB = 26,
        GlyphIndex = 27,
    };
};

}  // namespace RDP
