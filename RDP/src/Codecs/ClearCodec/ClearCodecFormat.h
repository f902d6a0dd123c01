#pragma once
// Numbers of the ClearCodec bitmap stream and the run-length field that its residual layer and its
// RLEX subcodec share.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {
namespace ClearCodec {

// Stream flags.
constexpr uint8_t kFlagGlyphIndex = 0x01;  // CLEARCODEC_FLAG_GLYPH_INDEX: a glyph index follows
constexpr uint8_t kFlagGlyphHit = 0x02;    // CLEARCODEC_FLAG_GLYPH_HIT: the image is that glyph
constexpr uint8_t kFlagCacheReset = 0x04;  // CLEARCODEC_FLAG_CACHE_RESET: both bar cursors to 0

// Cache sizes.
constexpr unsigned kGlyphSlots = 4000;
constexpr unsigned kVBarSlots = 32768;
constexpr unsigned kShortVBarSlots = 16384;

// Published limits: image sides, the area of an image stored as a glyph, the height of a band.
constexpr uint32_t kMaxSide = 65535;
constexpr uint32_t kMaxGlyphPixels = 1024;
constexpr unsigned kMaxBandHeight = 52;

// vBarHeader: bit 15 a bar hit (15-bit index); bits 15-14 01 a short bar hit (14-bit index, a
// yOn byte follows); 00 a short bar miss (yOn in bits 0-7, yOff in bits 8-13, pixels follow).
constexpr uint16_t kVBarHit = 0x8000;
constexpr uint16_t kShortVBarHit = 0x4000;

constexpr size_t kBandHeaderBytes = 11;      // xStart, xEnd, yStart, yEnd, blue, green, red
constexpr size_t kSubcodecHeaderBytes = 13;  // xStart, yStart, width, height, byte count, id

enum SubcodecId : uint8_t {
    kSubcodecRaw = 0,
    kSubcodecNSCodec = 1,
    kSubcodecRlex = 2,
};

// runLengthFactor1 (1 byte); after 0xFF runLengthFactor2 (2 bytes); after 0xFFFF runLengthFactor3
// (4 bytes). The last factor read is the length. False when a factor is cut off.
inline bool ReadRunLength(RdpReader& in, uint32_t& run) {
    if (!in.has(1)) return false;
    run = in.in_uint8();
    if (run < 0xFF) return true;
    if (!in.has(2)) return false;
    run = in.in_uint16_le();
    if (run < 0xFFFF) return true;
    if (!in.has(4)) return false;
    run = in.in_uint32_le();
    return true;
}

}  // namespace ClearCodec
}  // namespace Codecs
}  // namespace RDP
