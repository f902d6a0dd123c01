#pragma once
// IRdpOrderHandler: what the order decoders hand every decoded order to. The decoders only turn bytes
// into records; drawing, caching and flushing are the handler's (the execution layer's) business.
//
// Primary orders: one call per order, with the order's record from the decoder's history and the
// bounds the order carried (null when it carried none; edges inclusive). Both are borrowed for the
// call: the record changes with the next order of its type. Their results are not examined.
//
// Threads: called on the thread that runs the decoder (the graphics thread).
#include "Graphics/PrimaryOrderStates.h"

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
};

}  // namespace RDP
