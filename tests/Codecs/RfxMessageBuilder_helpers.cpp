/*
 * Serialises RemoteFX blocks byte by byte, low byte first, into one growing message. A block
 * writer fills a scratch builder with its body and hands it to Raw, which puts type and length in
 * front and appends the result. Calls chain, and their order is the order of the blocks; nothing
 * checks it, so a test can also write sequences that a decoder has to refuse.
 */
#include "Codecs/RfxMessageBuilder.h"

namespace rfxtest {

namespace {

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

RfxMessageBuilder& RfxMessageBuilder::Raw(uint16_t type, const std::vector<uint8_t>& body) {
    u16(type);
    // The length counts its own 6-byte header: FrameEnd's 2-byte body gives 8.
    u32(static_cast<uint32_t>(body.size() + 6));
    append(bytes, body);
    return *this;
}

RfxMessageBuilder& RfxMessageBuilder::Sync(uint32_t magic, uint16_t version) {
    RfxMessageBuilder b;
    b.u32(magic);
    b.u16(version);
    return Raw(0xCCC0, b.bytes);
}

RfxMessageBuilder& RfxMessageBuilder::CodecVersions(uint8_t numCodecs) { return Raw(0xCCC1, {numCodecs, 1, 0, 1}); }

RfxMessageBuilder& RfxMessageBuilder::Channels(const std::vector<std::pair<int16_t, int16_t>>& sizes) {
    RfxMessageBuilder b;
    b.u8(static_cast<uint8_t>(sizes.size()));
    uint8_t id = 0;
    for (auto& s : sizes) {
        // Ids follow the position in the list, starting at 0.
        b.u8(id++);
        b.u16(static_cast<uint16_t>(s.first));
        b.u16(static_cast<uint16_t>(s.second));
    }
    return Raw(0xCCC2, b.bytes);
}

RfxMessageBuilder& RfxMessageBuilder::Context(uint16_t properties, uint8_t codecId) {
    RfxMessageBuilder b;
    b.u8(codecId);
    b.u8(0xFF);
    b.u8(0);
    b.u16(64);
    b.u16(properties);
    return Raw(0xCCC3, b.bytes);
}

RfxMessageBuilder& RfxMessageBuilder::FrameBegin(uint32_t frameIdx, uint16_t numRegions) {
    RfxMessageBuilder b;
    b.u8(1);
    b.u8(0);
    b.u32(frameIdx);
    b.u16(numRegions);
    return Raw(0xCCC4, b.bytes);
}

RfxMessageBuilder& RfxMessageBuilder::FrameEnd() { return Raw(0xCCC5, {1, 0}); }

RfxMessageBuilder& RfxMessageBuilder::Region(const std::vector<std::vector<uint16_t>>& rects, uint8_t channelId,
                                             uint16_t regionType, uint16_t numTilesets) {
    RfxMessageBuilder b;
    b.u8(1);
    b.u8(channelId);
    b.u8(0x01);  // lrf
    b.u16(static_cast<uint16_t>(rects.size()));
    for (auto& r : rects)
        for (uint16_t v : r) b.u16(v);
    b.u16(regionType);
    b.u16(numTilesets);
    return Raw(0xCCC6, b.bytes);
}

RfxMessageBuilder& RfxMessageBuilder::TileSet(const std::vector<std::vector<uint8_t>>& quant,
                                              const std::vector<Tile>& tiles, unsigned et) {
    RfxMessageBuilder t;
    for (const Tile& tile : tiles) {
        // 19 is the fixed part: type 2, length 4, three quant indices, position 4, three data
        // lengths 6. Three components of 10 bytes give 49; extra raises this length but none of
        // the data lengths.
        uint32_t len =
            static_cast<uint32_t>(19 + tile.yData.size() + tile.cbData.size() + tile.crData.size()) + tile.extra;
        t.u16(0xCAC3);
        t.u32(len);
        t.u8(tile.qy);
        t.u8(tile.qcb);
        t.u8(tile.qcr);
        t.u16(tile.x);
        t.u16(tile.y);
        t.u16(static_cast<uint16_t>(tile.yData.size()));
        t.u16(static_cast<uint16_t>(tile.cbData.size()));
        t.u16(static_cast<uint16_t>(tile.crData.size()));
        append(t.bytes, tile.yData);
        append(t.bytes, tile.cbData);
        append(t.bytes, tile.crData);
        t.bytes.insert(t.bytes.end(), tile.extra, 0xEE);
    }
    RfxMessageBuilder b;
    b.u8(1);
    b.u8(0);
    b.u16(0xCAC2);
    b.u16(0);
    // The default et of 4 gives 0x1011, an et of 1 gives 0x0411.
    b.u16(static_cast<uint16_t>(0x0011 | (et << 10)));  // lt, cct/xft bits left as they come
    b.u8(static_cast<uint8_t>(quant.size()));
    b.u8(64);
    b.u16(static_cast<uint16_t>(tiles.size()));
    // Covers the tile blocks alone, not the quant entries that come before them, which is why the
    // tiles are serialised first.
    b.u32(static_cast<uint32_t>(t.bytes.size()));
    for (auto& q : quant) append(b.bytes, q);
    append(b.bytes, t.bytes);
    return Raw(0xCCC7, b.bytes);
}

}  // namespace rfxtest
