#pragma once
// Test surface that composes drawn RemoteFX tiles into one RGBA frame, honouring each clip, and a
// loader for the independent encoder's streams.
#include <cstdint>
#include <string>
#include <vector>

#include "Codecs/CRfxStreamDecoder.h"
#include "Codecs/CRfxTileDecoder.h"

namespace rfxtest {

class FrameSurface : public RDP::Codecs::IRfxStreamSurface {
public:
    FrameSurface(int width, int height)
        : width(width), height(height), frame(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

    RDP::Codecs::IRfxTileDecoder* GetRfxTileDecoder() override { return &decoder; }
    bool GetAutoFitArea(RDP::Codecs::RfxRect&) override { return false; }
    void DrawTile(const RDP::Codecs::RfxRect& tile, const RDP::Codecs::RfxRect& clip, const uint32_t* pixels) override;

    int width, height;
    std::vector<uint32_t> frame;
    int draws = 0;
    RDP::Codecs::CRfxTileDecoder<RdpColorRGBA> decoder;
};

std::vector<uint8_t> ReadStream(const char* name);  // from QEL_SHARED_DATA_DIR/streams; throws when missing

}  // namespace rfxtest
