#pragma once
// IRfxStreamSurface: what the RemoteFX message decoder needs from the graphics side, kept this small
// so that the graphics pipeline can bind it to its drawing surface (ClipToRect + Blt of a 64 x 64
// tile image) and image decompressor without the codec knowing either.
//
// Threads: the graphics thread ("gfx_loop") only, like the decoder.
#include <cstdint>

#include "Codecs/IRfxTileDecoder.h"
#include "Codecs/RfxMessageReader.h"

namespace RDP {
namespace Codecs {

class IRfxStreamSurface {
public:
    virtual ~IRfxStreamSurface() {}

    // The image decompressor's tile decoder, or null when it has none. Asked once per payload, so a
    // decompressor re-created between payloads never leaves the decoder with a stale pointer.
    virtual IRfxTileDecoder* GetRfxTileDecoder() = 0;

    // When tiles are to be cut to the work area (auto-fit), fills `area` and returns true.
    virtual bool GetAutoFitArea(RfxRect& area) = 0;

    // When the surface knows its size, fills `area` with it and returns true: nothing outside is drawn.
    virtual bool GetDesktopArea(RfxRect& area) {
        (void)area;
        return false;
    }

    // What becomes of a tile about to be decoded. Stop ends the message: the graphics side draws
    // nothing more of this update (its drawing budget is spent, or the session is ending). Skip reads
    // past the tile undecoded and goes on with the message: the graphics side draws nothing for now
    // but keeps the stream's state for later messages.
    enum class TileStep { Decode, Skip, Stop };
    virtual TileStep BeginTile() { return TileStep::Decode; }
    // What becomes of the tile once its content is known (after its entropy decode, before the rest):
    // as BeginTile's answer.
    virtual TileStep ChargeTileContent(const RfxTileContent& content) {
        (void)content;
        return TileStep::Decode;
    }

    // Draws a decoded tile: its 64 x 64 pixels (rows of 64, top row first) belong at `tile`; only the
    // part inside `clip` is drawn (ClipToRect(clip), then Blt(tile, image)).
    virtual void DrawTile(const RfxRect& tile, const RfxRect& clip, const uint32_t* pixels) = 0;
};

}  // namespace Codecs
}  // namespace RDP
