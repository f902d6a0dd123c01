/*
 * Walks a RemoteFX message block by block and draws the tiles of its tile sets on a surface.
 * Channel sizes, the region, the quantisation tables and the codec mode are members, so a block
 * works with what earlier blocks left, including those of earlier calls. A region that means the
 * whole channel therefore needs the channels block before it, and a tile set draws through the
 * latest region. Each tile is decoded into one shared buffer set and drawn before the next is
 * read. A failure ends the call with false, but tiles already drawn stay drawn.
 */
#include "Codecs/CRfxStreamDecoder.h"

#include <new>

#include "PAL/RdpTrace.h"

namespace RDP {
namespace Codecs {

namespace {

// Intersection with edges compared in 64 bits; false when the rectangles do not even touch
// (a rectangle that only touches still counts, and comes out empty).
bool intersect(const RfxRect& a, const RfxRect& b, RfxRect& out) {
    // All edges are computed before out is written, so out may be the same object as a or b, as
    // the auto-fit call relies on. Columns 0..64 and 64..128 give true with a width of 0. On
    // false, out is left unchanged.
    int64_t left = a.x > b.x ? a.x : b.x;
    int64_t top = a.y > b.y ? a.y : b.y;
    int64_t ar = static_cast<int64_t>(a.x) + a.width, br = static_cast<int64_t>(b.x) + b.width;
    int64_t ab = static_cast<int64_t>(a.y) + a.height, bb = static_cast<int64_t>(b.y) + b.height;
    int64_t right = ar < br ? ar : br;
    int64_t bottom = ab < bb ? ab : bb;
    if (right < left || bottom < top) return false;
    out.x = static_cast<int32_t>(left);
    out.y = static_cast<int32_t>(top);
    out.width = static_cast<int32_t>(right - left);
    out.height = static_cast<int32_t>(bottom - top);
    return true;
}

// Rectangles a region may have before its table is held at its size (see FitLarge).
const size_t kKeptRects = 4096;

}  // namespace

// A failed allocation does not throw; ProcessRfxStream tests the buffers and refuses the stream
// instead.
CRfxStreamDecoder::CRfxStreamDecoder(IRfxStreamSurface& surface)
    : surface_(surface), buffers_(new (std::nothrow) CRfxDecodingBufferSet) {}

CRfxStreamDecoder::~CRfxStreamDecoder() {}

bool CRfxStreamDecoder::ProcessRfxStream(const RfxRect& dest, RdpReader& data) {
    IRfxTileDecoder* decoder = surface_.GetRfxTileDecoder();
    if (!decoder || !buffers_) return false;
    while (!data.empty()) {
        RfxBlock block;
        if (!RfxMessageReader::ReadBlock(data, block)) return false;
        switch (block.blockType) {
            case RfxBlockType::Sync:
                if (!RfxMessageReader::ReadSync(block.body)) return false;
                break;
            case RfxBlockType::CodecVersions:
                if (!RfxMessageReader::ReadCodecVersions(block.body)) return false;
                break;
            case RfxBlockType::Channels:
                if (!RfxMessageReader::ReadChannels(block.body, channels_)) return false;
                break;
            case RfxBlockType::Context: {
                uint16_t properties = 0;
                if (!RfxMessageReader::ReadContext(block.body, properties)) return false;
                // Only the low three bits count: 0x2A gives 2 and turns image mode on, 0x28 gives
                // 0 and turns it off. The mode holds until the next context block.
                imageMode_ = (properties & 0x7) == 2;  // CODEC_MODE
                break;
            }
            case RfxBlockType::FrameBegin: {
                uint32_t frameIdx = 0;
                if (!RfxMessageReader::ReadFrameBegin(block.body, frameIdx, regionCount_)) return false;
                // In image mode the index is read but not stored, so frameIndex_ keeps its
                // previous value; regionCount_ is handed to the reader in both modes.
                if (!imageMode_) frameIndex_ = frameIdx;
                break;
            }
            case RfxBlockType::FrameEnd:
                break;
            case RfxBlockType::Region:
                if (!ProcessRegion(block.body, block.channelId)) return false;
                break;
            case RfxBlockType::TileSet:
                if (!ProcessTileSet(dest, block.body, *decoder)) return false;
                break;
            default:
                break;  // other blocks are skipped by their length
        }
    }
    return true;
}

bool CRfxStreamDecoder::ProcessRegion(RdpReader& body, uint8_t channelId) {
    RfxRegion region;
    // A region that fails to read still replaces the rectangles (with what was read), as it always did.
    bool ok = RfxMessageReader::ReadRegion(body, region, rects_);
    // No rectangles stands for everything: on a 1920 x 1080 channel the region becomes one
    // rectangle of that size. An unknown channel is no error: the region stays empty, and later
    // tiles are decoded but not drawn.
    if (ok && region.numRects == 0) {
        // The whole channel. Without a channels block naming this index there is nothing to draw.
        if (channelId < channels_.size()) {
            RfxRect all;
            all.width = channels_[channelId].width;
            all.height = channels_[channelId].height;
            rects_.push_back(all);
        } else {
            RdpTrace::print(1, "RFX region: channel %u is not in the channel table; nothing is drawn", channelId);
        }
    }
    // Built even after a failed read, so that region_ always matches rects_ and never keeps the
    // bands of an older region.
    const bool built = region_.Build(rects_);
    if (!built) {
        // Printed before the table is cleared, because both numbers come from its size: 1000
        // rectangles allow 4096 + 4000 = 8096 spans.
        RdpTrace::print(1, "RFX region: %u rectangles fold into more than %u pieces", static_cast<unsigned>(rects_.size()),
                        static_cast<unsigned>(CRfxRegionBands::MaxSpans(rects_.size())));
        rects_.clear();
    }
    // A large region's table goes once an ordinary one replaces it.
    FitLarge(rects_, kKeptRects);
    return built && ok;
}

namespace {

// The surface's answer to a tile's content, kept for the decoder.
struct ContentStep : IRfxTileCharge {
    explicit ContentStep(IRfxStreamSurface& surface) : surface(surface) {}
    bool ChargeContent(const RfxTileContent& content) override {
        // The decoder only learns yes or no, so the full answer is kept here for the caller to
        // tell Skip from Stop after a refusal.
        step = surface.ChargeTileContent(content);
        return step == IRfxStreamSurface::TileStep::Decode;
    }
    IRfxStreamSurface& surface;
    // Starting at Decode means that a refusal without any charge skips just that tile and does not
    // stop the stream.
    IRfxStreamSurface::TileStep step = IRfxStreamSurface::TileStep::Decode;
};

}  // namespace

bool CRfxStreamDecoder::ProcessTileSet(const RfxRect& dest, RdpReader& body, IRfxTileDecoder& decoder) {
    RfxTileSet ts;
    if (!RfxMessageReader::ReadTileSet(body, ts, quants_)) return false;
    RfxRect workArea;
    // Both areas are fetched once, so every tile in the set is cut against the same rectangles.
    bool autoFit = surface_.GetAutoFitArea(workArea);
    RfxRect desktop;
    const bool hasDesktop = surface_.GetDesktopArea(desktop);
    for (unsigned i = 0; i < ts.numTiles; ++i) {
        RfxTile tile;
        // The tile is read before any check that may skip it, since the reader has to be moved on
        // to the next tile.
        if (!RfxMessageReader::ReadTile(ts.tiles, tile)) return false;
        if (tile.quantIdxY >= ts.numQuant || tile.quantIdxCb >= ts.numQuant || tile.quantIdxCr >= ts.numQuant) {
            RdpTrace::print(1, "RFX tile: quantisation index out of the table of %u", ts.numQuant);
            return false;
        }
        RfxRect tileRect;
        // Computed in 64 bits before narrowing: with dest.x = 100, tile column 3 starts at 100 +
        // 192 = 292.
        tileRect.x = static_cast<int32_t>(dest.x + 64 * static_cast<int64_t>(tile.xIdx));
        tileRect.y = static_cast<int32_t>(dest.y + 64 * static_cast<int64_t>(tile.yIdx));
        tileRect.width = 64;
        tileRect.height = 64;
        // Tiles fully outside the work area are dropped before BeginTile, so the surface is never
        // asked about them. For the others, tileRect itself is cut and goes on to DrawTile in that
        // form.
        if (autoFit && !intersect(tileRect, workArea, tileRect)) continue;
        const IRfxStreamSurface::TileStep step = surface_.BeginTile();
        // Stop fails the whole stream, while Skip drops this tile alone; a refusal during decoding
        // is split the same way.
        if (step == IRfxStreamSurface::TileStep::Stop) return false;
        if (step == IRfxStreamSurface::TileStep::Skip) continue;
        ContentStep content(surface_);
        const IRfxTileDecoder::Outcome outcome =
            decoder.DecodeCharged(tile, quants_.data(), ts.rlgr1 ? 1 : 0, *buffers_, content);
        if (outcome == IRfxTileDecoder::Outcome::Failed) {
            RdpTrace::print(1, "Failed to decode RFX Tile");
            return false;
        }
        if (outcome == IRfxTileDecoder::Outcome::Refused) {
            if (content.step == IRfxStreamSurface::TileStep::Stop) return false;
            continue;
        }
        RfxRect area;
        // Tested only after decoding, so bad data in a tile that would not be shown still fails
        // the stream. Without a desktop the intersection is not run and area is still unset, which
        // the next line makes up for.
        if (region_.empty() || (hasDesktop && !intersect(tileRect, desktop, area))) continue;
        if (!hasDesktop) area = tileRect;
        // The region is relative to the destination; the pieces come back cut to the tile's area.
        area.x = static_cast<int32_t>(area.x - static_cast<int64_t>(dest.x));
        area.y = static_cast<int32_t>(area.y - static_cast<int64_t>(dest.y));
        // With dest.x = 100, a tile at 292 is looked up at 192 and its pieces are moved back by
        // 100. DrawTile runs once per piece with the same pixels, which the next tile's decoding
        // reuses.
        region_.ForEachPiece(area, [&](RfxRect clip) {
            clip.x = static_cast<int32_t>(clip.x + static_cast<int64_t>(dest.x));
            clip.y = static_cast<int32_t>(clip.y + static_cast<int64_t>(dest.y));
            surface_.DrawTile(tileRect, clip, buffers_->Output());
        });
    }
    return true;
}

}  // namespace Codecs
}  // namespace RDP
