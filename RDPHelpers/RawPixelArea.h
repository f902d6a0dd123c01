#pragma once
// The pixels of a locked image as the renderer sees them, and the lock that gives them.
//
// A lock is only drawn into when its pixels are usable: a non-null pointer aligned for the pixel
// word, a stride that is a whole number of pixels and holds a row, and a cursor end that covers
// every row. Anything else counts as an image without pixels: nothing is drawn, the lock is still
// released once.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Graphics/CRdpRect.h"
#include "Graphics/INativeImage.h"
#include "PAL/RdpTrace.h"
#include "Utils/RdpBuffer.h"

namespace RDPHelpers {

template <class P>
struct PixelArea {
    using Word = typename P::Word;

    unsigned char* bits = nullptr;
    size_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;

    bool valid() const { return bits != nullptr; }
    Word* Row(int32_t y) const { return reinterpret_cast<Word*>(bits + static_cast<size_t>(y) * stride); }
    Word* At(int32_t x, int32_t y) const { return Row(y) + x; }
    RDP::CRdpRect Bounds() const { return RDP::CRdpRect{0, 0, width, height}; }

    // The pixels behind a successful lock of `image`, or an invalid area when they are not usable.
    static PixelArea FromLock(const RDP::INativeImage& image, const RdpBuffer& bytes) {
        PixelArea a;
        if (!bytes.p || image.width == 0 || image.height == 0) return a;
        if (image.width > INT32_MAX || image.height > INT32_MAX) return a;
        if (reinterpret_cast<uintptr_t>(bytes.p) % alignof(Word) != 0 || image.stride % sizeof(Word) != 0) return a;
        const uint64_t rowBytes = uint64_t{image.width} * sizeof(Word);
        if (image.stride < rowBytes) return a;
        const uint64_t needed = uint64_t{image.stride} * (image.height - 1) + rowBytes;
        if (bytes.remaining() < needed) return a;
        a.bits = bytes.out_ptr();
        a.stride = image.stride;
        a.width = static_cast<int32_t>(image.width);
        a.height = static_cast<int32_t>(image.height);
        return a;
    }
};

// Holds one lock of an image for its lifetime. `locked()` tells whether LockImageBytes succeeded
// (and so an unlock is due); `area()` is valid only when the pixels are usable.
template <class P>
class CImageLock {
public:
    explicit CImageLock(RDP::INativeImage* image) : m_image(image) {
        if (!image) return;
        RdpBuffer bytes;
        m_locked = image->LockImageBytes(bytes);
        if (m_locked) m_area = PixelArea<P>::FromLock(*image, bytes);
    }
    ~CImageLock() {
        if (m_locked) m_image->UnlockImageBytes();
    }
    CImageLock(const CImageLock&) = delete;
    CImageLock& operator=(const CImageLock&) = delete;

    bool locked() const { return m_locked; }
    bool usable() const { return m_area.valid(); }
    const PixelArea<P>& area() const { return m_area; }

private:
    RDP::INativeImage* m_image;
    bool m_locked = false;
    PixelArea<P> m_area;
};

// Moves rect's top-left corner inside [0, w) x [0, h) and shortens it accordingly; the point
// (sx, sy) that belongs to the corner moves with it. Returns the cut rectangle, (0, 0, 0, 0) when
// nothing of it lies inside.
inline RDP::CRdpRect CutWithPoint(const RDP::CRdpRect& rect, int32_t w, int32_t h, int64_t& sx, int64_t& sy) {
    const RDP::CRdpRect cut = RDP::CRdpRect::Intersect(rect, RDP::CRdpRect{0, 0, w, h});
    sx += int64_t{cut.x} - rect.x;
    sy += int64_t{cut.y} - rect.y;
    return cut;
}

// Cuts a blit so that its source area (sx, sy, rect's size) lies inside a w x h source: what falls
// outside the source is removed from both sides. An empty result is (0, 0, 0, 0).
inline RDP::CRdpRect ClampToSource(const RDP::CRdpRect& rect, int64_t& sx, int64_t& sy, int32_t w, int32_t h) {
    if (rect.isEmpty()) return RDP::CRdpRect{};
    int64_t left = rect.x, top = rect.y, width = rect.width, height = rect.height;
    if (sx < 0) {
        left -= sx;
        width += sx;
        sx = 0;
    }
    if (sy < 0) {
        top -= sy;
        height += sy;
        sy = 0;
    }
    if (sx + width > w) width = w - sx;
    if (sy + height > h) height = h - sy;
    if (width <= 0 || height <= 0) return RDP::CRdpRect{};
    return RDP::CRdpRect{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(width),
                         static_cast<int32_t>(height)};
}

// The rows that narrow copies take without a library call: a call to memcpy or memmove costs the
// target a few dozen instructions, many times a narrow row's own bytes.
constexpr size_t kNarrowRowBytes = 32;

// Moves a row of at most kNarrowRowBytes (a whole number of 2-byte units) through registers: every
// byte is read before any is written, so the two may overlap. Fixed-size copies compile to plain
// (unaligned-safe) loads and stores.
inline void MoveNarrowRow(unsigned char* dst, const unsigned char* src, size_t bytes) {
    uint32_t words[kNarrowRowBytes / 4];
    uint16_t half = 0;
    const size_t whole = bytes / 4;
    for (size_t i = 0; i < whole; ++i) std::memcpy(&words[i], src + 4 * i, 4);
    if (bytes & 2) std::memcpy(&half, src + 4 * whole, 2);
    for (size_t i = 0; i < whole; ++i) std::memcpy(dst + 4 * i, &words[i], 4);
    if (bytes & 2) std::memcpy(dst + 4 * whole, &half, 2);
}

// Copies `rows` rows of `rowBytes` bytes; the areas do not overlap. Pointers step by their strides
// in locals, so nothing is reloaded around the copies.
inline void CopyRows(unsigned char* dst, size_t dstStride, const unsigned char* src, size_t srcStride, size_t rowBytes,
                     int32_t rows) {
    if (rowBytes <= kNarrowRowBytes && rowBytes % 2 == 0) {
        for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) MoveNarrowRow(dst, src, rowBytes);
        return;
    }
    for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride) std::memcpy(dst, src, rowBytes);
}

// Every pixel of rect (inside the area) becomes value.
template <class P>
void FillArea(const PixelArea<P>& a, const RDP::CRdpRect& rect, typename P::Word value) {
    // Locals, not the rectangle's fields: a store through a pixel word may alias an int32_t field,
    // which would keep the loop from being widened. Rows step by the stride.
    const int32_t width = rect.width, height = rect.height;
    const size_t stride = a.stride;
    unsigned char* row = reinterpret_cast<unsigned char*>(a.At(rect.x, rect.y));
    for (int32_t y = 0; y < height; ++y, row += stride) {
        typename P::Word* d = reinterpret_cast<typename P::Word*>(row);
        for (int32_t i = 0; i < width; ++i) d[i] = value;
    }
}

}  // namespace RDPHelpers
