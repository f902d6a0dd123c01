#pragma once
// Test-only writer of RemoteFX message blocks, for hand-made streams.
#include <cstdint>
#include <vector>

namespace rfxtest {

class RfxMessageBuilder {
public:
    std::vector<uint8_t> bytes;

    RfxMessageBuilder& Sync(uint32_t magic = 0xCACCACCA, uint16_t version = 0x0100);
    RfxMessageBuilder& CodecVersions(uint8_t numCodecs = 1);
    RfxMessageBuilder& Channels(const std::vector<std::pair<int16_t, int16_t>>& sizes);
    RfxMessageBuilder& Context(uint16_t properties, uint8_t codecId = 1);
    RfxMessageBuilder& FrameBegin(uint32_t frameIdx, uint16_t numRegions);
    RfxMessageBuilder& FrameEnd();
    // Rectangles {x, y, width, height}.
    RfxMessageBuilder& Region(const std::vector<std::vector<uint16_t>>& rects, uint8_t channelId = 0,
                              uint16_t regionType = 0xCAC1, uint16_t numTilesets = 1);
    struct Tile {
        uint8_t qy = 0, qcb = 0, qcr = 0;
        uint16_t x = 0, y = 0;
        std::vector<uint8_t> yData, cbData, crData;
        uint32_t extra = 0;  // bytes of padding after the data, counted in blockLen
    };
    // quant: 5-byte entries; et goes to bits 10-13 of the properties.
    RfxMessageBuilder& TileSet(const std::vector<std::vector<uint8_t>>& quant, const std::vector<Tile>& tiles,
                               unsigned et = 4);
    // Any block: type, body (after the 6-byte header), optional codec channel header.
    RfxMessageBuilder& Raw(uint16_t type, const std::vector<uint8_t>& body);

    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
};

}  // namespace rfxtest
