#pragma once
// The size limit of a decoded image. Dimensions arrive from the network; their product is taken in
// 64 bits and compared with this cap before anything is allocated or written, so no size can wrap
// to a small number (32768 x 4 x 32768 is 2^32).
#include <cstdint>

namespace RDP {

// 64 MiB: a 4096 x 4096 image of 4-byte pixels, well above any desktop this client shows.
constexpr uint64_t kMaxImageBytes = uint64_t{64} << 20;

// True when width x height pixels of bytesPerPixel bytes stay within the cap and within
// `capacity` bytes. Each factor is bounded first, so the product cannot wrap.
constexpr bool ImageFits(uint64_t width, uint64_t height, uint64_t bytesPerPixel, uint64_t capacity) {
    if (width > kMaxImageBytes || height > kMaxImageBytes || bytesPerPixel > 16) return false;
    const uint64_t bytes = width * height * bytesPerPixel;
    return bytes <= kMaxImageBytes && bytes <= capacity;
}

// The same for rows `stride` pixels apart (0: packed, stride = width), as when an image is decoded
// into its place on a larger one: the last row ends (height - 1) x stride + width pixels in.
constexpr bool ImageFitsStrided(uint64_t width, uint64_t height, uint64_t stride, uint64_t bytesPerPixel,
                                uint64_t capacity) {
    if (stride == 0) return ImageFits(width, height, bytesPerPixel, capacity);
    if (stride < width || !ImageFits(width, height, bytesPerPixel, capacity) || stride > kMaxImageBytes) return false;
    if (height == 0 || width == 0) return true;
    const uint64_t bytes = ((height - 1) * stride + width) * bytesPerPixel;
    return bytes <= capacity;
}

}  // namespace RDP
