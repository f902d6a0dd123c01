#pragma once
// CRdpPrimaryOrderDecoder: decodes primary drawing orders into the order history and hands each one
// to the order handler.
//
// The history outlives orders and updates: the type of the last primary order, the last bounds and
// one record per order type. A field that an order leaves out keeps its value from the last order of
// the same type; coordinates may come as signed one-byte deltas to those values. Every field is read
// through the update's bounded cursor: an order that runs past the end of the update fails, and the
// history keeps what the failing order had stored so far.
//
// Threads: the graphics thread only (or whoever owns the decoder); no locks.
#include <cstdint>

#include "Graphics/IRdpOrderHandler.h"
#include "Graphics/OrderResult.h"
#include "Graphics/PrimaryOrderStates.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

// Bits of an order's control byte (TS_*).
struct OrderControlFlags {
    enum xcode_enum : uint8_t {
        Standard = 0x01,
        Secondary = 0x02,
        Bounds = 0x04,
        TypeChange = 0x08,
        DeltaCoordinates = 0x10,
        ZeroBoundsDeltas = 0x20,
        ZeroFieldByteBit0 = 0x40,
        ZeroFieldByteBit1 = 0x80,
    };
};

class CRdpPrimaryOrderDecoder {
public:
    // The state that survives from order to order. Zeroed with orderType PatBlt at construction and
    // by ClearOrdersHistory.
    struct History {
        uint8_t orderType;
        tagTS_BOUNDSRECT bounds;
        tagDSTBLT_ORDER_STATE dstBlt;
        tagMULTI_DSTBLT_ORDER_STATE multiDstBlt;
        tagPATBLT_ORDER_STATE patBlt;
        tagMULTI_PATBLT_ORDER_STATE multiPatBlt;
        tagOPAQUERECT_ORDER_STATE opaqueRect;
        tagMULTI_OPAQUERECT_ORDER_STATE multiOpaqueRect;
        tagSCRBLT_ORDER_STATE scrBlt;
        tagMULTI_SCRBLT_ORDER_STATE multiScrBlt;
        tagMEMBLT_ORDER_STATE memBlt;
        tagMEM3BLT_ORDER_STATE mem3Blt;
        tagSAVEBITMAP_ORDER_STATE saveBitmap;
        tagLINETO_ORDER_STATE lineTo;
        tagFASTINDEX_ORDER_STATE fastIndex;
        tagGLYPHINDEX_ORDER_STATE glyphIndex;
        tagDRAWNINEGRID_ORDER_STATE drawNineGrid;
        tagMULTI_DRAWNINEGRID_ORDER_STATE multiDrawNineGrid;
    };

    // The handler is borrowed and must outlive the decoder.
    explicit CRdpPrimaryOrderDecoder(IRdpOrderHandler& handler);

    // Decodes one primary order whose control byte has just been read from `cursor` (the rest of the
    // update) and, when it decoded, hands it to the handler; the cursor ends after the order.
    // Unsupported for the order types this client refuses or did not announce (nothing more is read),
    // Failed for a type without a decoder or a truncated or malformed order.
    OrderResult::xcode_enum ProcessPrimaryOrder(uint8_t controlFlags, RdpReader& cursor);
    // Which field the last order that was not Ok failed on (static text); null after an Ok.
    const char* getFailureReason() const { return failure_; }

    // The order types the client announced, bit n for type n; every type until set.
    void setAnnouncedTypes(uint32_t types) { announced_ = types; }

    // Back to the state after construction (on every new connection and when the server deactivates
    // the session).
    void ClearOrdersHistory();

    const History& getHistory() const { return history_; }

    // Decodes a DELTA_RECTS_FIELD of `count` rectangles from `cursor` into out[0, count). False when
    // the bytes run out.
    static bool in_delta_rects(RdpReader& cursor, uint8_t count, tagTS_RECT* out);
    // Reads the brush fields that brushFlags names (0x01 BrushOrgX .. 0x10 BrushExtra); the others keep
    // their values.
    static bool in_brush(uint8_t brushFlags, RdpReader& cursor, tagTS_BRUSH& brush);

    class FieldReader;  // the order's field flags and coordinate mode over the update's cursor

private:
    using Decoder = bool (CRdpPrimaryOrderDecoder::*)(FieldReader&);
    struct TypeEntry {
        uint8_t fieldFlagBytes;  // 0: refused or without decoder
        Decoder decode;          // null: no decoder
        bool refused;            // a known order this client does not implement
    };
    static const TypeEntry kTypes[28];

    // The order's field-flag bytes (1 to 3, fewer when the control byte says the top ones are zero).
    static uint32_t ProcessFieldFlags(unsigned flagBytes, uint8_t controlFlags, RdpReader& cursor);
    // Reads (or, with zeroBoundsDeltas, reuses) the bounds and makes them the current order's.
    void ProcessBounds(RdpReader& cursor, bool zeroBoundsDeltas);

    bool ProcessDstBlt(FieldReader& fields);
    bool ProcessPatBlt(FieldReader& fields);
    bool ProcessScrBlt(FieldReader& fields);
    bool ProcessDrawNineGrid(FieldReader& fields);
    bool ProcessMultiDrawNineGrid(FieldReader& fields);
    bool ProcessLineTo(FieldReader& fields);
    bool ProcessOpaqueRect(FieldReader& fields);
    bool ProcessSaveBitmap(FieldReader& fields);
    bool ProcessMemBlt(FieldReader& fields);
    bool ProcessMem3Blt(FieldReader& fields);
    bool ProcessMultiDstBlt(FieldReader& fields);
    bool ProcessMultiPatBlt(FieldReader& fields);
    bool ProcessMultiScrBlt(FieldReader& fields);
    bool ProcessMultiOpaqueRect(FieldReader& fields);
    bool ProcessFastIndex(FieldReader& fields);
    bool ProcessGlyphIndex(FieldReader& fields);

    // Hands the current order to the handler with the current bounds, then forgets the bounds: they
    // apply to the one order that carried them.
    void DrawOrder();

    IRdpOrderHandler& handler_;
    History history_;
    const tagTS_BOUNDSRECT* currentBounds_ = nullptr;
    uint32_t announced_ = 0xFFFFFFFFu;
    const char* failure_ = nullptr;
};

}  // namespace RDP
