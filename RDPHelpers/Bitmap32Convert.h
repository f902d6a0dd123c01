#pragma once
// Uncompressed 32-bit bitmaps (bytes blue, green, red, x per pixel) into the surface's pixels.
// Both functions expect width x height x 4 bytes at source and destination (the caller checks);
// the destination must be 4-byte aligned.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Graphics/RdpColor.h"

namespace RDPHelpers {

namespace bitmap32 {

template <class P>
inline uint32_t Pixel(const uint8_t* s) {
    return P::Make(s[2], s[1], s[0]);
}

template <class P>
void ConvertRow(uint32_t* dst, const uint8_t* src, unsigned width) {
    for (unsigned x = 0; x < width; ++x) dst[x] = Pixel<P>(src + 4 * size_t{x});
}

}  // namespace bitmap32

// Vertical flip: source row 0 becomes destination row height - 1. Every pixel is opaque.
// Source and destination may be the same buffer (rows are then exchanged pairwise).
template <class P>
void BitmapInvert32(uint8_t* destination, unsigned width, unsigned height, const uint8_t* source) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(destination);
    const size_t rowBytes = size_t{width} * 4;
    if (destination != source) {
        for (unsigned y = 0; y < height; ++y)
            bitmap32::ConvertRow<P>(dst + size_t{height - 1 - y} * width, source + y * rowBytes, width);
        return;
    }
    for (unsigned top = 0; top < height / 2; ++top) {
        const unsigned bottom = height - 1 - top;
        uint8_t* a = destination + top * rowBytes;
        uint8_t* b = destination + bottom * rowBytes;
        for (unsigned x = 0; x < width; ++x) {
            const uint32_t pa = bitmap32::Pixel<P>(a + 4 * size_t{x});
            const uint32_t pb = bitmap32::Pixel<P>(b + 4 * size_t{x});
            std::memcpy(a + 4 * size_t{x}, &pb, 4);
            std::memcpy(b + 4 * size_t{x}, &pa, 4);
        }
    }
    if (height & 1) {
        uint8_t* middle = destination + (height / 2) * rowBytes;
        bitmap32::ConvertRow<P>(reinterpret_cast<uint32_t*>(middle), middle, width);
    }
}

// The same conversion without the flip. For RdpColorBGRA the bytes are already in place and are
// moved as they are, the fourth byte included.
template <class P>
void BitmapBGRAToNative(uint8_t* destination, unsigned width, unsigned height, const uint8_t* source) {
    const size_t count = size_t{width} * height;
    if (P::kBlueByte == 0 && P::kRedByte == 2) {
        if (destination != source) std::memmove(destination, source, count * 4);
        return;
    }
    uint32_t* dst = reinterpret_cast<uint32_t*>(destination);
    for (size_t i = 0; i < count; ++i) dst[i] = bitmap32::Pixel<P>(source + 4 * i);
}

}  // namespace RDPHelpers
