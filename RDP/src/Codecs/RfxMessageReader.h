#pragma once
// RfxMessageReader: turns the blocks of a RemoteFX message (sync, codec versions, channels, context,
// frame begin/end, region, tile set, tile) into plain records. It reads through bounded cursors only:
// every field is checked against the block it belongs to, and a block, a table or a tile that does not
// fit its data is a failure. What the records mean for the decoder is CRfxStreamDecoder's business.
//
// Threads: any; no state.
#include <cstdint>
#include <vector>

#include "Codecs/IRfxTileDecoder.h"
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

struct RfxBlockType {
    enum xcode_enum : uint16_t {
        Sync = 0xCCC0,
        CodecVersions = 0xCCC1,
        Channels = 0xCCC2,
        Context = 0xCCC3,
        FrameBegin = 0xCCC4,
        FrameEnd = 0xCCC5,
        Region = 0xCCC6,
        TileSet = 0xCCC7,  // the extension block that carries a tile set
    };
};

// {x, y, width, height}; right and bottom edges exclusive.
struct RfxRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct RfxChannel {
    uint8_t channelId = 0;
    int16_t width = 0, height = 0;
};

// One block: its header, the codec channel header of the types from Context up, and its body.
struct RfxBlock {
    uint16_t blockType = 0;
    uint32_t blockLen = 0;
    uint8_t codecId = 0;
    uint8_t channelId = 0xFF;  // 0xFF for the types below Context, which have no channel header
    RdpReader body;            // after the block and channel headers, to the block's end
};

struct RfxRegion {
    uint16_t numRects = 0;
    uint16_t regionType = 0;
    uint16_t numTilesets = 0;
};

struct RfxTileSet {
    uint16_t subtype = 0;
    uint16_t properties = 0;
    uint8_t numQuant = 0;
    uint16_t numTiles = 0;
    uint32_t tilesDataSize = 0;
    bool rlgr1 = false;  // the et field (bits 10-13) is 1; every other value means RLGR3
    RdpReader tiles;     // from the first tile to the end of the block
};

struct RfxMessageReader {
    static const uint32_t kBlockHeaderSize = 6;
    static const uint32_t kTileHeaderSize = 19;
    static const uint32_t kSyncMagic = 0xCACCACCA;
    static const uint16_t kSyncVersion = 0x0100;
    static const uint16_t kRegionType = 0xCAC1;   // CBT_REGION
    static const uint16_t kTileSetType = 0xCAC2;  // CBT_TILESET

    // Reads the next block and moves `data` past it. Fails when fewer than 6 bytes are left, when
    // blockLen is below its headers or beyond the data, or when a block from Context up has a codecId
    // other than 1.
    static bool ReadBlock(RdpReader& data, RfxBlock& block);

    static bool ReadSync(RdpReader& body);
    // numCodecs must be 1; the entry itself is not examined.
    static bool ReadCodecVersions(RdpReader& body);
    static bool ReadChannels(RdpReader& body, std::vector<RfxChannel>& channels);
    // The properties word of a context block.
    static bool ReadContext(RdpReader& body, uint16_t& properties);
    static bool ReadFrameBegin(RdpReader& body, uint32_t& frameIdx, uint16_t& numRegions);
    // Reads the rectangles (none when numRects is 0) and checks regionType and numTilesets == 1.
    static bool ReadRegion(RdpReader& body, RfxRegion& region, std::vector<RfxRect>& rects);
    // Reads the tile set header and its quantisation table; `tiles` then covers the tiles.
    static bool ReadTileSet(RdpReader& body, RfxTileSet& tileSet, std::vector<RfxQuant>& quants);
    // Reads one tile and moves `tiles` past it (by its blockLen). The three component ranges must fit
    // the tile's block.
    static bool ReadTile(RdpReader& tiles, RfxTile& tile);
};

}  // namespace Codecs
}  // namespace RDP
