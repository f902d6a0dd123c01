#pragma once
// CRdpImage: one bitmap as received (encoded, with its codec) or as decoded (for Blt: `height` packed
// rows of `width` pixels of the surface's pixel type). `data` never owns its bytes.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct CRdpImage {
    enum Codec : uint16_t {
        kCodecUncompressed = 0,
        kCodecNSCodec = 1,
        kCodecRemoteFX = 2,
        kCodecClassic = 0xFFFF,  // interleaved RLE, or planar at 32 bits per pixel
    };
    enum Flags : uint16_t { kCompressed = 0x0001 };

    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bpp = 0;  // bits per pixel of the encoded data
    uint16_t flags = 0;
    uint16_t codecId = kCodecClassic;
    uint32_t dataLength = 0;
    RdpReader data;
};

}  // namespace RDP
