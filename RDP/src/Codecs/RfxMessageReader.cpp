/*
 * Splits a RemoteFX message into blocks and copies their little-endian fields into plain records.
 * ReadBlock frames one block and leaves its payload in the block's body, which is the cursor the
 * other readers consume. ReadTileSet in turn leaves a cursor over the tiles, from which each
 * ReadTile call takes one. No state is kept between calls beyond the caller's cursors and records.
 * A false return can leave a cursor moved and a record partly filled, so results count only after
 * true.
 */
#include "Codecs/RfxMessageReader.h"

#include "PAL/RdpTrace.h"

namespace RDP {
namespace Codecs {

namespace {

// The type and length of a block, and its remaining bytes as `body`; `data` moves to the block's end.
bool readHeader(RdpReader& data, uint16_t& type, uint32_t& length, RdpReader& body) {
    if (!data.has(RfxMessageReader::kBlockHeaderSize)) return false;
    type = data.in_uint16_le();
    length = data.in_uint32_le();
    // blockLen counts its own 6 header bytes: a length of 20 needs 14 more. Testing for less than
    // 6 first keeps the unsigned subtraction from wrapping, as 4 - 6 would give 4294967294.
    if (length < RfxMessageReader::kBlockHeaderSize || length - RfxMessageReader::kBlockHeaderSize > data.remaining()) {
        RdpTrace::print(1, "RFX block 0x%04X: blockLen %u does not fit the %u bytes left", type, length,
                        static_cast<unsigned>(data.remaining() + RfxMessageReader::kBlockHeaderSize));
        return false;
    }
    return data.in_sub(body, length - RfxMessageReader::kBlockHeaderSize);
}

}  // namespace

bool RfxMessageReader::ReadBlock(RdpReader& data, RfxBlock& block) {
    block = RfxBlock();
    if (!readHeader(data, block.blockType, block.blockLen, block.body)) return false;
    // The test is numeric, so an unknown type above Context also needs the two channel header
    // bytes; a blockLen of 6 or 7 fails here.
    if (block.blockType >= RfxBlockType::Context) {
        if (!block.body.has(2)) return false;
        block.codecId = block.body.in_uint8();
        block.channelId = block.body.in_uint8();
        if (block.codecId != 1) {
            RdpTrace::print(1, "RFX block 0x%04X: codecId %u", block.blockType, block.codecId);
            return false;
        }
    }
    return true;
}

bool RfxMessageReader::ReadSync(RdpReader& body) {
    if (!body.has(6)) return false;
    uint32_t magic = body.in_uint32_le();
    uint16_t version = body.in_uint16_le();
    return magic == kSyncMagic && version == kSyncVersion;
}

bool RfxMessageReader::ReadCodecVersions(RdpReader& body) { return body.has(1) && body.in_uint8() == 1; }

bool RfxMessageReader::ReadChannels(RdpReader& body, std::vector<RfxChannel>& channels) {
    if (!body.has(1)) return false;
    unsigned count = body.in_uint8();
    // An entry takes 1 + 2 + 2 bytes. Checking the whole table first lets the loop read unchecked
    // and leaves `channels` untouched on failure.
    if (!body.has(static_cast<size_t>(count) * 5)) return false;
    channels.resize(count);
    for (RfxChannel& c : channels) {
        c.channelId = body.in_uint8();
        c.width = body.in_sint16_le();
        c.height = body.in_sint16_le();
    }
    return true;
}

bool RfxMessageReader::ReadContext(RdpReader& body, uint16_t& properties) {
    if (!body.has(5)) return false;
    body.in_skip(3);  // ctxId, tileSize
    properties = body.in_uint16_le();
    return true;
}

bool RfxMessageReader::ReadFrameBegin(RdpReader& body, uint32_t& frameIdx, uint16_t& numRegions) {
    if (!body.has(6)) return false;
    frameIdx = body.in_uint32_le();
    numRegions = body.in_uint16_le();
    return true;
}

bool RfxMessageReader::ReadRegion(RdpReader& body, RfxRegion& region, std::vector<RfxRect>& rects) {
    region = RfxRegion();
    rects.clear();
    if (!body.has(3)) return false;
    body.in_skip(1);  // regionFlags
    region.numRects = body.in_uint16_le();
    // 8 bytes a rectangle plus the two trailing words: 3 rectangles need 28 bytes.
    if (!body.has(static_cast<size_t>(region.numRects) * 8 + 4)) {
        RdpTrace::print(1, "RFX region: %u rectangles do not fit the block", region.numRects);
        return false;
    }
    rects.resize(region.numRects);
    for (RfxRect& r : rects) {
        r.x = body.in_uint16_le();
        r.y = body.in_uint16_le();
        r.width = body.in_uint16_le();
        r.height = body.in_uint16_le();
    }
    region.regionType = body.in_uint16_le();
    region.numTilesets = body.in_uint16_le();
    // `rects` is already filled when this check fails.
    return region.regionType == kRegionType && region.numTilesets == 1;
}

bool RfxMessageReader::ReadTileSet(RdpReader& body, RfxTileSet& ts, std::vector<RfxQuant>& quants) {
    ts = RfxTileSet();
    // The fixed fields, skipped ones included: 2 + 2 + 2 + 1 + 1 + 2 + 4 bytes.
    if (!body.has(14)) return false;
    ts.subtype = body.in_uint16_le();
    if (ts.subtype != kTileSetType) return false;
    body.in_skip(2);  // idx
    ts.properties = body.in_uint16_le();
    ts.numQuant = body.in_uint8();
    body.in_skip(1);  // tileSize
    ts.numTiles = body.in_uint16_le();
    ts.tilesDataSize = body.in_uint32_le();
    // Properties 0x0400 give 1, so RLGR1; 0x1000 gives 4, so RLGR3.
    ts.rlgr1 = ((ts.properties & 0x3C00) >> 10) == 1;
    if (!body.has(static_cast<size_t>(ts.numQuant) * 5)) {
        RdpTrace::print(1, "RFX tile set: %u quantisation entries do not fit the block", ts.numQuant);
        return false;
    }
    quants.resize(ts.numQuant);
    for (RfxQuant& q : quants) {
        unsigned char bytes[5];
        body.in_copy(bytes, 5);
        q = RfxQuant::FromBytes(bytes);
    }
    if (ts.tilesDataSize > body.remaining()) {
        RdpTrace::print(1, "RFX tile set: tilesDataSize %u exceeds the block", ts.tilesDataSize);
        return false;
    }
    // tilesDataSize is only an upper-bound check: with 100 declared and 120 bytes left, the cursor
    // covers 120.
    ts.tiles = body;
    return true;
}

bool RfxMessageReader::ReadTile(RdpReader& tiles, RfxTile& tile) {
    tile = RfxTile();
    uint16_t type = 0;
    uint32_t length = 0;
    RdpReader t;
    if (!readHeader(tiles, type, length, t)) return false;
    // 19 is the 6-byte block header plus three index bytes and five 16-bit words, so this one test
    // covers the eight reads below.
    if (length < kTileHeaderSize) return false;
    tile.quantIdxY = t.in_uint8();
    tile.quantIdxCb = t.in_uint8();
    tile.quantIdxCr = t.in_uint8();
    tile.xIdx = t.in_uint16_le();
    tile.yIdx = t.in_uint16_le();
    tile.YLen = t.in_uint16_le();
    tile.CbLen = t.in_uint16_le();
    tile.CrLen = t.in_uint16_le();
    // Summed as size_t; a smaller sum passes and the spare bytes are ignored. A blockLen of 319
    // leaves 300 bytes, which 120 + 100 + 80 just fill.
    if (static_cast<size_t>(tile.YLen) + tile.CbLen + tile.CrLen > t.remaining()) {
        RdpTrace::print(1, "RFX tile: component lengths %u + %u + %u exceed its block of %u", tile.YLen, tile.CbLen,
                        tile.CrLen, length);
        return false;
    }
    // The components lie back to back, so these calls must stay in Y, Cb, Cr order.
    t.in_sub(tile.YData, tile.YLen);
    t.in_sub(tile.CbData, tile.CbLen);
    t.in_sub(tile.CrData, tile.CrLen);
    return t.ok();
}

}  // namespace Codecs
}  // namespace RDP
