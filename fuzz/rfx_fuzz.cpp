// RemoteFX message stream: the input is handed to one decoder as two payloads (split at the position
// named by its first two bytes), so that tables carried from one payload to the next are exercised.
// Every drawn clip must lie inside its tile, and no pixel of a decoded tile may be drawn twice.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Codecs/CRfxStreamDecoder.h"
#include "Codecs/CRfxTileDecoder.h"

using namespace RDP::Codecs;

namespace {

class CheckingSurface : public IRfxStreamSurface, public IRfxTileDecoder {
public:
    CRfxTileDecoder<RdpColorRGBA> decoder;
    bool autoFit = false;
    uint8_t written[64 * 64];  // the pixels of the tile decoded last that were drawn

    IRfxTileDecoder* GetRfxTileDecoder() override { return this; }
    bool DecodeTile(RfxTile& tile, RfxQuant* quant, int rlgr1, CRfxDecodingBufferSet& buffers) override {
        std::memset(written, 0, sizeof written);
        return decoder.DecodeTile(tile, quant, rlgr1, buffers);
    }
    Outcome DecodeCharged(RfxTile& tile, RfxQuant* quant, int rlgr1, CRfxDecodingBufferSet& buffers,
                          IRfxTileCharge& charge) override {
        std::memset(written, 0, sizeof written);
        return decoder.DecodeCharged(tile, quant, rlgr1, buffers, charge);
    }
    // Every other tile's content is refused, so both ways out of a tile are taken.
    TileStep ChargeTileContent(const RfxTileContent&) override {
        return (++contents & 1) ? TileStep::Decode : TileStep::Skip;
    }
    unsigned contents = 0;
    bool GetAutoFitArea(RfxRect& area) override {
        area.x = area.y = 0;
        area.width = 800;
        area.height = 600;
        return autoFit;
    }
    void DrawTile(const RfxRect& tile, const RfxRect& clip, const uint32_t* pixels) override {
        if (clip.width < 0 || clip.height < 0 || clip.x < tile.x || clip.y < tile.y ||
            static_cast<int64_t>(clip.x) + clip.width > static_cast<int64_t>(tile.x) + tile.width ||
            static_cast<int64_t>(clip.y) + clip.height > static_cast<int64_t>(tile.y) + tile.height ||
            tile.width > 64 || tile.height > 64)
            __builtin_trap();
        for (int32_t y = clip.y - tile.y; y < clip.y - tile.y + clip.height; ++y)
            for (int32_t x = clip.x - tile.x; x < clip.x - tile.x + clip.width; ++x)
                if (written[y * 64 + x]++) __builtin_trap();
        volatile uint32_t sink = pixels[4095];
        (void)sink;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t split = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) % (size - 1);
    data += 2;
    size -= 2;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);

    CheckingSurface surface;
    surface.autoFit = split & 1;
    CRfxStreamDecoder decoder(surface);
    RfxRect dest;
    dest.x = 16;
    dest.y = 8;
    RdpBuffer first(copy.get(), split);
    RdpBuffer second(copy.get() + split, size - split);
    decoder.ProcessRfxStream(dest, first);
    decoder.ProcessRfxStream(dest, second);
    return 0;
}
