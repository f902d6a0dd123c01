/*
 * Connects the RemoteFX stream decoder to the session: it supplies the tile decoder, the areas
 * that may show, the drawing budget's verdicts and the final drawing. A tile can be charged three
 * times: in BeginTile before its decode, in ChargeTileContent once its content is known, and in
 * DrawTile for the pixels that show. The first two answer Skip or Stop on a refusal, while
 * DrawTile simply draws nothing. Surface and settings are looked up through the connecter on each
 * call, so none of them is held from one tile to the next.
 */
#include "Graphics/CRfxGraphicsSurface.h"

#include "Codecs/IRdpImageDecompressor.h"
#include "Graphics/CRdpImage.h"
#include "Graphics/IRdpGraphics.h"
#include "Session/CRdpConnecter.h"

namespace RDP {

namespace {

CRdpRect ToRect(const Codecs::RfxRect& r) { return CRdpRect(r.x, r.y, r.width, r.height); }

}  // namespace

Codecs::IRfxTileDecoder* CRfxGraphicsSurface::GetRfxTileDecoder() {
    IRdpGraphics* surface = m_connecter->getUserGraphics();
    IRdpImageDecompressor* decompressor = surface ? surface->GetImageDecompressor() : nullptr;
    return decompressor ? decompressor->GetRfxTileDecoder() : nullptr;
}

bool CRfxGraphicsSurface::GetAutoFitArea(Codecs::RfxRect& area) {
    const CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    if (!advanced.isAutoFit()) return false;
    const CRdpRect work = advanced.getWorkAreaRect();
    area.x = work.x;
    area.y = work.y;
    area.width = work.width;
    area.height = work.height;
    return true;
}

bool CRfxGraphicsSurface::GetDesktopArea(Codecs::RfxRect& area) {
    const CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    area.x = 0;
    area.y = 0;
    area.width = advanced.getDesktopWidth();
    area.height = advanced.getDesktopHeight();
    return area.width > 0 && area.height > 0;  // before the size is known, the surface clips alone
}

// Beside the call cost this is 2048 + 8 * 64 * 64 = 34,816 units. A refusal is Stop once the
// budget has ended the update, else Skip.
Codecs::IRfxStreamSurface::TileStep CRfxGraphicsSurface::BeginTile() {
    const uint64_t work = CDrawingBudget::kCallCost + kTileDecodeWork + kDecodeWorkPerPixel * kTileSize * kTileSize;
    if (!m_budget || m_budget->Charge(work)) return TileStep::Decode;
    return m_budget->isUpdateStopped() ? TileStep::Stop : TileStep::Skip;
}

// The casts make each product 64 bits wide. For example, 100 codes, 3 components, 640 low-row and
// 320 high-row pixels cost 1,400 + 6,144 + 640 + 640 = 8,824.
uint64_t CRfxGraphicsSurface::ContentWork(const Codecs::RfxTileContent& content) {
    return uint64_t(kCodeWork) * content.codes + uint64_t(kComponentWork) * content.components +
           uint64_t(kLowRowPixelWork) * content.lowRowPixels + uint64_t(kHighRowPixelWork) * content.highRowPixels;
}

Codecs::IRfxStreamSurface::TileStep CRfxGraphicsSurface::ChargeTileContent(const Codecs::RfxTileContent& content) {
    if (!m_budget || m_budget->Charge(ContentWork(content))) return TileStep::Decode;
    return m_budget->isUpdateStopped() ? TileStep::Stop : TileStep::Skip;
}

void CRfxGraphicsSurface::DrawTile(const Codecs::RfxRect& tile, const Codecs::RfxRect& clip, const uint32_t* pixels) {
    IRdpGraphics* surface = m_connecter->getUserGraphics();
    if (!surface || !pixels) return;
    if (m_budget) {
        // The rows and pixels of the tile inside its clip and the desktop.
        const CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
        CRdpRect shown = CRdpRect::Intersect(ToRect(tile), ToRect(clip));
        shown = CRdpRect::Intersect(shown, CRdpRect(0, 0, advanced.getDesktopWidth(), advanced.getDesktopHeight()));
        const uint64_t written =
            shown.isEmpty() ? 0 : (uint64_t(shown.width) + CDrawingBudget::kRowCost) * uint64_t(shown.height);
        if (!m_budget->Charge(CDrawingBudget::kCallCost + CDrawingBudget::kTileCallCost + CDrawingBudget::kRectCost +
                              written))
            return;
    }
    CRdpImage image;
    image.width = kTileSize;
    image.height = kTileSize;
    image.bpp = 32;
    image.codecId = CRdpImage::kCodecRemoteFX;
    image.dataLength = kTileSize * kTileSize * 4;
    // The image only points at the caller's pixels, which must stay valid until Blt returns.
    image.data = RdpReader(pixels, image.dataLength);
    // Set only after the charge went through, directly before the Blt that uses it.
    surface->ClipToRect(ToRect(clip));
    surface->Blt(ToRect(tile), image);
}

}  // namespace RDP
