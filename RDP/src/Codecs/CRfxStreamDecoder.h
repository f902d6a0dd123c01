#pragma once
// CRfxStreamDecoder: decodes the RemoteFX messages of Surface Bits commands (codec id 2) and has
// their tiles drawn. It walks the blocks in the order they arrive, keeps the channel, region and
// quantisation tables from one payload to the next, decodes each tile with the tile decoder the
// surface hands out for that payload, and draws it through the pieces of the region that meet it:
// the region's rectangles are reduced to their disjoint union when they arrive, so each pixel of a
// tile is written at most once however the server repeats or overlaps them.
//
// Parsing is RfxMessageReader's; this class only acts on the records. Drawing goes through
// IRfxStreamSurface, which the graphics pipeline binds to its surface.
//
// Threads: the graphics thread ("gfx_loop") only; no locks.
#include <memory>
#include <vector>

#include "Codecs/CRfxDecodingBufferSet.h"
#include "Codecs/CRfxRegionBands.h"
#include "Codecs/IRfxStreamSurface.h"
#include "Codecs/RfxMessageReader.h"

namespace RDP {
namespace Codecs {

class CRfxStreamDecoder {
public:
    // `surface` is borrowed and must outlive the decoder.
    explicit CRfxStreamDecoder(IRfxStreamSurface& surface);
    ~CRfxStreamDecoder();
    CRfxStreamDecoder(const CRfxStreamDecoder&) = delete;
    CRfxStreamDecoder& operator=(const CRfxStreamDecoder&) = delete;

    // Decodes one payload whose tiles are placed relative to dest's x and y. True when every block
    // was handled; false at the first fault (what was drawn or replaced before it stays).
    bool ProcessRfxStream(const RfxRect& dest, RdpReader& data);

    bool isImageMode() const { return imageMode_; }
    uint32_t getFrameIndex() const { return frameIndex_; }
    uint16_t getRegionCount() const { return regionCount_; }
    const std::vector<RfxRect>& getRects() const { return rects_; }

private:
    bool ProcessRegion(RdpReader& body, uint8_t channelId);
    bool ProcessTileSet(const RfxRect& dest, RdpReader& body, IRfxTileDecoder& decoder);

    IRfxStreamSurface& surface_;
    std::vector<RfxChannel> channels_;
    bool imageMode_ = true;
    uint32_t frameIndex_ = 0;
    uint16_t regionCount_ = 0;
    std::vector<RfxRect> rects_;  // of the last region, relative to the destination's origin
    CRfxRegionBands region_;      // their union, which the tiles are drawn through
    std::vector<RfxQuant> quants_;
    std::unique_ptr<CRfxDecodingBufferSet> buffers_;
};

}  // namespace Codecs
}  // namespace RDP
