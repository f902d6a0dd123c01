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
    // A tile's decode, in budget units a pixel, charged before it: even a tile of zeros takes about
    // 68 instructions a pixel on the 32-bit target (entropy decode, inverse transform, colour
    // conversion of all 4,096), eight times a pixel of a fill; charged at less, a few bytes of
    // minimal tiles would make the engine work many times what the update's budget lets a fill do.
    static const int kDecodeWorkPerPixel = 8;
    // Beside them, what a tile's decode costs whether or not any of it is drawn (about 8,000
    // instructions: its planes cleared, the rows of its sub-bands looked at).
    static const int kTileDecodeWork = 2048;
    // What the content adds, charged once its coefficients are decoded and before the rest (see
    // RfxTileContent), so that a tile costs about what its budget lets a fill do whichever shortcuts
    // it defeats: an entropy code (up to about 100 instructions: a value of a dense plane); a
    // component that is not all zeros (its low-pass rows lifted at every level and the colour
    // conversion's clamping: up to about 17,000); and each output pixel of a row lifted in full
    // rather than skipped as zeros, a pixel of a row from an HL row or from an LH or HH row (which
    // also takes the vertical pass's slower way). A real desktop's tile comes to about 17 units a
    // pixel with its drawing.
    static const int kCodeWork = 14;
    static const int kComponentWork = 2048;
    static const int kLowRowPixelWork = 1;
    static const int kHighRowPixelWork = 2;

    // The budget is borrowed (the dispatcher's); without one nothing is counted.
    explicit CRfxGraphicsSurface(CRdpConnecter* connecter, CDrawingBudget* budget = nullptr)
        : m_connecter(connecter), m_budget(budget) {}

    Codecs::IRfxTileDecoder* GetRfxTileDecoder() override;
    // The work area when auto-fit is on.
    bool GetAutoFitArea(Codecs::RfxRect& area) override;
    // The desktop's size from the settings, which follow the primary surface.
    bool GetDesktopArea(Codecs::RfxRect& area) override;
    // Charges the tile's decode to the budget (kDecodeWorkPerPixel for each of its pixels and
    // kTileDecodeWork), before its content is known; a held drawing skips the tile.
    TileStep BeginTile() override;
    // Charges what the tile's content adds (the k*Work constants).
    TileStep ChargeTileContent(const Codecs::RfxTileContent& content) override;
    static uint64_t ContentWork(const Codecs::RfxTileContent& content);
    // ClipToRect(clip), then Blt of the 64 x 64 tile image at `tile`, once the budget took the pixels
    // it writes.
    void DrawTile(const Codecs::RfxRect& tile, const Codecs::RfxRect& clip, const uint32_t* pixels) override;

private:
    CRdpConnecter* m_connecter;  // not owned
    CDrawingBudget* m_budget;    // not owned; may be null
};

}  // namespace RDP
