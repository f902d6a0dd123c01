#pragma once
// RecordingOrderHandler: an order handler for tests. It writes every order it is handed as one line
// of text into `calls`, so a test compares what the decoder produced with a table of expected lines.
//
// Line formats (numbers decimal unless shown as 0x..; colours as six hex digits in arrival order):
//   <Order> <bounds> <fields...>      bounds: "-" or "b=(left,top,right,bottom)"
//   rectangles (x,y,w,h); delta lists [(left,top,right,bottom),...]; brush (orgX,orgY,style,hatch,extra)
//   byte ranges as hex, long ones as their first and last four bytes and their length: 0a0b0c0d..1c1d1e1f(40)
// The cache calls answer `answer`; glyphs and brushes answer `glyphAnswer` (by default as this client
// does: Unsupported). The bytes of the last image handed over are kept in `lastImage`.
#include <cstdint>
#include <string>
#include <vector>

#include "Graphics/IRdpOrderHandler.h"

namespace RDPTest {

// The published drawing-order vectors.
constexpr char kGdi[] = "ms-rdpegdi.md";

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RecordingOrderHandler : public RDP::IRdpOrderHandler {
public:
    std::vector<std::string> calls;
    std::vector<uint8_t> lastImage;
    RDP::OrderResult::xcode_enum answer = RDP::OrderResult::Ok;
    RDP::OrderResult::xcode_enum glyphAnswer = RDP::OrderResult::Unsupported;

    // The byte form used in the lines.
    static std::string Bytes(const RdpReader& range);

    void DstBlt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagDSTBLT_ORDER_STATE& order) override;
    void PatBlt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagPATBLT_ORDER_STATE& order) override;
    void ScrBlt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagSCRBLT_ORDER_STATE& order) override;
    void NineGrid(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagDRAWNINEGRID_ORDER_STATE& order) override;
    void MultiNineGrid(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagMULTI_DRAWNINEGRID_ORDER_STATE& order) override;
    void LineTo(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagLINETO_ORDER_STATE& order) override;
    void OpaqueRect(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagOPAQUERECT_ORDER_STATE& order) override;
    void SaveBitmap(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagSAVEBITMAP_ORDER_STATE& order) override;
    void MemBlt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagMEMBLT_ORDER_STATE& order) override;
    void Mem3Blt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagMEM3BLT_ORDER_STATE& order) override;
    void MultiDstBlt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagMULTI_DSTBLT_ORDER_STATE& order) override;
    void MultiPatBlt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagMULTI_PATBLT_ORDER_STATE& order) override;
    void MultiScrBlt(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagMULTI_SCRBLT_ORDER_STATE& order) override;
    void MultiOpaqueRect(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagMULTI_OPAQUERECT_ORDER_STATE& order) override;
    void FastIndex(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagFASTINDEX_ORDER_STATE& order) override;
    void GlyphIndex(const RDP::tagTS_BOUNDSRECT* bounds, const RDP::tagGLYPHINDEX_ORDER_STATE& order) override;

    RDP::OrderResult::xcode_enum CacheImage(const RDP::CRdpImage& image, uint16_t cacheId, uint16_t cacheIndex,
                                            uint32_t flags, uint64_t key) override;
    RDP::OrderResult::xcode_enum CacheColorTable(const RDP::tagCACHE_COLOR_TABLE_ORDER& order) override;
    RDP::OrderResult::xcode_enum CacheGlyph(const RDP::tagCACHE_GLYPH_ORDER& order) override;
    RDP::OrderResult::xcode_enum CacheBrush(const RDP::tagCACHE_BRUSH_ORDER& order) override;
    void SwitchSurface(uint16_t bitmapId) override;
    void CreateOffscreenBitmap(const RDP::tagCREATE_OFFSCR_BITMAP_ORDER& order) override;
    RDP::OrderResult::xcode_enum CacheNineGrid(const RDP::CRdpImage& image,
                                               const RDP::CCreateNineGridOrder& order) override;
    void FrameMarker(uint32_t action) override;
};

}  // namespace RDPTest
