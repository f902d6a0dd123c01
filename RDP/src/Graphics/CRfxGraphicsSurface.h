#pragma once
// CRfxGraphicsSurface: binds the RemoteFX message decoder to the connection's drawing surface. The
// tile decoder is asked of the surface's image decompressor for every payload, so a decompressor the
// platform re-creates between payloads is never used through a stale pointer.
//
// Threads: the graphics thread ("gfx_loop") only, like the decoder.
#include "Codecs/IRfxStreamSurface.h"

namespace RDP {

class CRdpConnecter;

class CRfxGraphicsSurface : public Codecs::IRfxStreamSurface {
public:
    static const int kTileSize = 64;

    explicit CRfxGraphicsSurface(CRdpConnecter* connecter) : m_connecter(connecter) {}

    Codecs::IRfxTileDecoder* GetRfxTileDecoder() override;
    // The work area when auto-fit is on.
    bool GetAutoFitArea(Codecs::RfxRect& area) override;
    // The desktop's size from the settings, which follow the primary surface.
    bool GetDesktopArea(Codecs::RfxRect& area) override;
    // ClipToRect(clip), then Blt of the 64 x 64 tile image at `tile`.
    void DrawTile(const Codecs::RfxRect& tile, const Codecs::RfxRect& clip, const uint32_t* pixels) override;

private:
    CRdpConnecter* m_connecter;  // not owned
};

}  // namespace RDP
