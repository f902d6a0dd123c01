#pragma once
// IRdpOrderHandler: what the order decoders hand every decoded order to. The decoders only turn bytes
// into records; drawing, caching and flushing are the handler's (the execution layer's) business.
//
// Primary orders: one call per order, with the order's record from the decoder's history and the
// bounds the order carried (null when it carried none; edges inclusive). Both are borrowed for the
// call: the record changes with the next order of its type. Their results are not examined.
//
// Secondary and alternate-secondary orders: the records are views for the call (see
// SecondaryOrderRecords.h). The handler owns every platform object it makes from them (images, colour
// tables, nine-grid entries), also when it fails. A result other than Ok fails the update: Unsupported
// for what this client does not implement, Failed otherwise. The defaults give this client's answer
// for the orders it parses but does not use.
//
// Threads: called on the thread that runs the decoder (the graphics thread).
#include <cstdint>

#include "Graphics/CRdpImage.h"
#include "Graphics/OrderResult.h"
#include "Graphics/PrimaryOrderStates.h"
#include "Graphics/SecondaryOrderRecords.h"

namespace RDP {

class IRdpOrderHandler {
public:
    virtual ~IRdpOrderHandler() = default;

    // ---- primary orders ----
    virtual void DstBlt(const tagTS_BOUNDSRECT* bounds, const tagDSTBLT_ORDER_STATE& order) = 0;
    virtual void PatBlt(const tagTS_BOUNDSRECT* bounds, const tagPATBLT_ORDER_STATE& order) = 0;
    virtual void ScrBlt(const tagTS_BOUNDSRECT* bounds, const tagSCRBLT_ORDER_STATE& order) = 0;
    virtual void NineGrid(const tagTS_BOUNDSRECT* bounds, const tagDRAWNINEGRID_ORDER_STATE& order) = 0;
    virtual void MultiNineGrid(const tagTS_BOUNDSRECT* bounds, const tagMULTI_DRAWNINEGRID_ORDER_STATE& order) = 0;
    virtual void LineTo(const tagTS_BOUNDSRECT* bounds, const tagLINETO_ORDER_STATE& order) = 0;
    virtual void OpaqueRect(const tagTS_BOUNDSRECT* bounds, const tagOPAQUERECT_ORDER_STATE& order) = 0;
    virtual void SaveBitmap(const tagTS_BOUNDSRECT* bounds, const tagSAVEBITMAP_ORDER_STATE& order) = 0;
    virtual void MemBlt(const tagTS_BOUNDSRECT* bounds, const tagMEMBLT_ORDER_STATE& order) = 0;
    virtual void Mem3Blt(const tagTS_BOUNDSRECT* bounds, const tagMEM3BLT_ORDER_STATE& order) = 0;
    virtual void MultiDstBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_DSTBLT_ORDER_STATE& order) = 0;
    virtual void MultiPatBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_PATBLT_ORDER_STATE& order) = 0;
    virtual void MultiScrBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_SCRBLT_ORDER_STATE& order) = 0;
    virtual void MultiOpaqueRect(const tagTS_BOUNDSRECT* bounds, const tagMULTI_OPAQUERECT_ORDER_STATE& order) = 0;
    virtual void FastIndex(const tagTS_BOUNDSRECT* bounds, const tagFASTINDEX_ORDER_STATE& order) = 0;
    virtual void GlyphIndex(const tagTS_BOUNDSRECT* bounds, const tagGLYPHINDEX_ORDER_STATE& order) = 0;

    // ---- secondary orders ----
    // A Cache Bitmap order of any revision. image.data is the encoded bitmap (its compression header
    // already stepped over), dataLength bytes that are all there. flags: revision 1: 0; revision 2: its
    // CBR2_* flags (0x10 do not cache: the waiting list); revision 3: 0x12 when it must not be cached,
    // else 0x02. key: the persistent key, 0 when the order has none.
    virtual OrderResult::xcode_enum CacheImage(const CRdpImage& image, uint16_t cacheId, uint16_t cacheIndex,
                                               uint32_t flags, uint64_t key) = 0;
    virtual OrderResult::xcode_enum CacheColorTable(const tagCACHE_COLOR_TABLE_ORDER& order) = 0;
    virtual OrderResult::xcode_enum CacheGlyph(const tagCACHE_GLYPH_ORDER& order) { return OrderResult::Unsupported; }
    virtual OrderResult::xcode_enum CacheBrush(const tagCACHE_BRUSH_ORDER& order) { return OrderResult::Unsupported; }

    // ---- alternate secondary orders ----
    // Only the primary surface exists here: surface switches and offscreen bitmaps are read and let be.
    virtual void SwitchSurface(uint16_t bitmapId) {}
    virtual void CreateOffscreenBitmap(const tagCREATE_OFFSCR_BITMAP_ORDER& order) {}
    // A complete streamed bitmap (image.data spans all of it) with the order that names its entry.
    virtual OrderResult::xcode_enum CacheNineGrid(const CRdpImage& image, const CCreateNineGridOrder& order) = 0;
    // TS_FRAME_START (0) begins a frame; any other action ends it.
    virtual void FrameMarker(uint32_t action) = 0;

    // True once nothing more of this update is handled (its drawing budget is spent, or the session is
    // ending): the decoder stops the update after the order in hand. A held drawing draws nothing but
    // is not stopped: the orders still go to the handler for what later ones draw from.
    virtual bool isDrawingStopped() const { return false; }
};

}  // namespace RDP
