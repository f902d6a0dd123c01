#pragma once
// RecordingOrderHandler: an order handler for tests. It writes every order it is handed as one line
// of text into `calls`, so a test compares what the decoder produced with a table of expected lines.
//
// Line formats (numbers decimal unless shown as 0x..; colours as six hex digits in arrival order):
//   <Order> <bounds> <fields...>      bounds: "-" or "b=(left,top,right,bottom)"
//   rectangles (x,y,w,h); delta lists [(left,top,right,bottom),...]; brush (orgX,orgY,style,hatch,extra)
#include <string>
#include <vector>

#include "Graphics/IRdpOrderHandler.h"

namespace RDPTest {

class RecordingOrderHandler : public RDP::IRdpOrderHandler {
public:
    std::vector<std::string> calls;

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
};

}  // namespace RDPTest
