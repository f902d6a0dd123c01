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
// target about ninety instructions, many times a narrow row's own bytes (sixteen 32-bit pixels
// move through registers in about as many).
constexpr size_t kNarrowRowBytes = 64;

// Moves a row of at most kNarrowRowBytes through registers: every word is read before any is
// written, so the two may overlap. Both loops unroll to plain loads and stores that stop at the row's
// end (no loop of its own nor a spill), about a fill's cost a pixel.
template <class Word>
inline void MoveNarrowRow(Word* dst, const Word* src, size_t count) {
    constexpr size_t kMost = kNarrowRowBytes / sizeof(Word);
    Word words[kMost];
    for (size_t i = 0; i < kMost; ++i) {
        if (i == count) break;
        words[i] = src[i];
    }
    for (size_t i = 0; i < kMost; ++i) {
        if (i == count) break;
        dst[i] = words[i];
    }
}

// Copies `rows` rows of `rowBytes` bytes; the areas do not overlap. Pointers step by their strides
// in locals, so nothing is reloaded around the copies. Narrow rows go word by word where both sides
// are aligned for Word (a locked image always is).
template <class Word>
inline void CopyRows(unsigned char* dst, size_t dstStride, const unsigned char* src, size_t srcStride, size_t rowBytes,
                     int32_t rows) {
    const uintptr_t layout = reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src) | dstStride |
                             srcStride | rowBytes;
    if (rowBytes <= kNarrowRowBytes && layout % alignof(Word) == 0) {
        const size_t count = rowBytes / sizeof(Word);
        for (int32_t r = 0; r < rows; ++r, dst += dstStride, src += srcStride)
            MoveNarrowRow(reinterpret_cast<Word*>(dst), reinterpret_cast<const Word*>(src), count);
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
    if (width < 8) {
        // A narrow row is one jump into its stores: the wide loop's set-up would cost more than them.
        for (int32_t y = 0; y < height; ++y, row += stride) {
            typename P::Word* d = reinterpret_cast<typename P::Word*>(row);
            switch (width) {
            case 7: d[6] = value; [[fallthrough]];
            case 6: d[5] = value; [[fallthrough]];
            case 5: d[4] = value; [[fallthrough]];
            case 4: d[3] = value; [[fallthrough]];
            case 3: d[2] = value; [[fallthrough]];
            case 2: d[1] = value; [[fallthrough]];
            case 1: d[0] = value; [[fallthrough]];
            default: break;
            }
        }
        return;
    }
    for (int32_t y = 0; y < height; ++y, row += stride) {
        typename P::Word* d = reinterpret_cast<typename P::Word*>(row);
        for (int32_t i = 0; i < width; ++i) d[i] = value;
    }
}

}  // namespace RDPHelpers
