#pragma once
// CRfxGraphicsSurface: binds the RemoteFX message decoder to the connection's drawing surface. The
// tile decoder is asked of the surface's image decompressor for every payload, so a decompressor the
// platform re-creates between payloads is never used through a stale pointer.
//
// Threads: the graphics thread ("gfx_loop") only, like the decoder.
#include "Codecs/IRfxStreamSurface.h"
#include "Graphics/CDrawingBudget.h"

namespace RDP {

class CRdpConnecter;

class CRfxGraphicsSurface : public Codecs::IRfxStreamSurface {
public:
    static const int kTileSize = 64;
    // A tile's decode, in budget units a pixel: even a tile of zeros takes about 67 instructions a
    // pixel on the 32-bit target (entropy decode, inverse transform, colour conversion of all 4,096),
    // eight times a pixel of a fill; charged at less, a few bytes of minimal tiles would make the
    // engine work many times what the update's budget lets a fill do.
    static const int kDecodeWorkPerPixel = 8;

    // The budget is borrowed (the dispatcher's); without one nothing is counted.
    explicit CRfxGraphicsSurface(CRdpConnecter* connecter, CDrawingBudget* budget = nullptr)
        : m_connecter(connecter), m_budget(budget) {}

    Codecs::IRfxTileDecoder* GetRfxTileDecoder() override;
    // The work area when auto-fit is on.
    bool GetAutoFitArea(Codecs::RfxRect& area) override;
    // The desktop's size from the settings, which follow the primary surface.
    bool GetDesktopArea(Codecs::RfxRect& area) override;
    // Charges the tile's decode to the budget (kDecodeWorkPerPixel for each of its pixels); a held
    // drawing skips the tile.
    TileStep BeginTile() override;
    // ClipToRect(clip), then Blt of the 64 x 64 tile image at `tile`, once the budget took the pixels
    // it writes.
    void DrawTile(const Codecs::RfxRect& tile, const Codecs::RfxRect& clip, const uint32_t* pixels) override;

private:
    CRdpConnecter* m_connecter;  // not owned
    CDrawingBudget* m_budget;    // not owned; may be null
};

}  // namespace RDP
