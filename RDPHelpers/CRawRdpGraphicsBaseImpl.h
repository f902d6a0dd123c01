#pragma once
// Definitions of CRawRdpGraphicsBase<P>. The library instantiates the RdpColorRGBA form in
// CRawRdpGraphicsBase.cpp; a surface of another pixel type includes this header.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PAL/RdpTrace.h"
#include "RDPHelpers/CRawRdpGraphicsBase.h"
#include "RDPHelpers/Rop3Impl.h"

namespace RDPHelpers {

template <class P>
CRawRdpGraphicsBase<P>::CRawRdpGraphicsBase(RDP::INativeImage* destination)
    : m_destination(destination), m_cacheManager(new RDP::ICacheManager(this)) {}

template <class P>
CRawRdpGraphicsBase<P>::~CRawRdpGraphicsBase() {
    m_cacheManager.reset();
    RDP::INativeImage* destination = m_destination;
    m_destination = nullptr;
    RDP::DisposeNativeObject(destination);
}

template <class P>
void CRawRdpGraphicsBase<P>::SetDestinationImage(RDP::INativeImage* image) {
    if (image == m_destination) return;
    RDP::INativeImage* previous = m_destination;
    m_destination = image;
    RDP::DisposeNativeObject(previous);
}

template <class P>
bool CRawRdpGraphicsBase<P>::LockDestImage(RdpBuffer& bytes) {
    if (!m_destination || !m_destination->LockImageBytes(bytes)) {
        RDP::RdpTrace::print(3, "Could not lock the destination image bytes");
        return false;
    }
    if (bytes.p) return true;
    m_destination->UnlockImageBytes();
    return false;
}

template <class P>
void CRawRdpGraphicsBase<P>::UnlockDestImage() {
    if (m_destination) m_destination->UnlockImageBytes();
}

template <class P>
bool CRawRdpGraphicsBase<P>::DestinationUsable(const CImageLock<P>& lock) {
    if (!lock.locked()) RDP::RdpTrace::print(3, "Could not lock the destination image bytes");
    return lock.usable();
}

template <class P>
void CRawRdpGraphicsBase<P>::Pat_ResetParams() {
    m_clipActive = false;
    m_fill = P::kReset;
    m_stroke = P::kReset;
    std::memset(m_brush, 0, sizeof m_brush);
    m_originX = 0;
    m_originY = 0;
}

template <class P>
void CRawRdpGraphicsBase<P>::ClipToRect(const RDP::CRdpRect& rect) {
    m_clip = rect;
    m_clipActive = true;
}

template <class P>
void CRawRdpGraphicsBase<P>::SetPattern(const RDP::CRdpPattern& pattern) {
    for (int i = 0; i < 8; ++i) m_brush[7 - i] = pattern.rows[i];
}

template <class P>
void CRawRdpGraphicsBase<P>::SetPatternOrigin(int x, int y) {
    m_originX = x;
    m_originY = y;
}

template <class P>
Rop3Brush<P> CRawRdpGraphicsBase<P>::Brush() const {
    Rop3Brush<P> b;
    b.fill = m_fill;
    b.stroke = m_stroke;
    std::memcpy(b.rows, m_brush, sizeof b.rows);
    b.originX = m_originX;
    b.originY = m_originY;
    return b;
}

template <class P>
void CRawRdpGraphicsBase<P>::ApplyClip(RDP::CRdpRect& rect, int64_t& sx, int64_t& sy) const {
    if (!m_clipActive) return;
    const RDP::CRdpRect cut = RDP::CRdpRect::Intersect(rect, m_clip);
    sx += int64_t{cut.x} - rect.x;
    sy += int64_t{cut.y} - rect.y;
    rect = cut;
}

// The dirty rectangle takes the first rectangle after a Flush as it is (even an empty one) and grows
// to the bounding box of every later non-empty one. The drawing operations hand it rectangles already
// cut to the destination image, so a platform presenting it reads only pixels that exist.
template <class P>
void CRawRdpGraphicsBase<P>::AddDirty(const RDP::CRdpRect& rect) {
    const bool empty = rect.isEmpty();
    AddDirty(rect, empty ? 0 : static_cast<uint64_t>(rect.width) * static_cast<uint64_t>(rect.height));
}

template <class P>
void CRawRdpGraphicsBase<P>::AddDirty(const RDP::CRdpRect& rect, uint64_t pixels) {
    const RDP::CRdpRect r = (rect.width < 0 || rect.height < 0) ? RDP::CRdpRect{} : rect;
    m_pixelsDrawn += pixels;
    if (m_dirty.isEmpty())
        m_dirty = r;
    else if (!r.isEmpty())
        m_dirty = RDP::CRdpRect::Union(m_dirty, r);
}

template <class P>
void CRawRdpGraphicsBase<P>::FillRects(const RDP::CRdpRectList& rects, unsigned rop) {
    if (rop != Rop3::kBlackness && rop != Rop3::kPatCopy) {
        std::memset(m_brush, 0xFF, sizeof m_brush);
        PatternFillRects(rects, rop);
        return;
    }
    CImageLock<P> lock(m_destination);
    if (!DestinationUsable(lock)) return;
    const Word value = rop == Rop3::kBlackness ? P::kReset : m_fill;
    if (rop == Rop3::kBlackness)
        RDP::RdpTrace::print(6, "FillRects: performing BLACKNESS");
    else
        RDP::RdpTrace::print(6, "FillRects: performing PATCOPY with color 0x%x", static_cast<unsigned>(value));
    const PixelArea<P>& area = lock.area();
    // The list grows the dirty rectangle once, by the box of what it filled, as each rectangle in
    // turn would: a list of many small rectangles (the runs of text) costs a fill per rectangle and
    // not a union too. The cuts lie inside the destination, so their edges fit 32 bits.
    RDP::CRdpRect cut, box;
    uint64_t pixels = 0;
    for (unsigned i = 0; i < rects.count; ++i) {
        RDP::CRdpRect rect = rects.rects[i];
        int64_t sx = 0, sy = 0;
        ApplyClip(rect, sx, sy);
        cut = RDP::CRdpRect::Intersect(rect, area.Bounds());
        if (cut.isEmpty()) continue;
        FillArea<P>(area, cut, value);
        if (!pixels) {
            box = cut;
        } else {
            const int32_t right = std::max(box.x + box.width, cut.x + cut.width);
            const int32_t bottom = std::max(box.y + box.height, cut.y + cut.height);
            box.x = std::min(box.x, cut.x);
            box.y = std::min(box.y, cut.y);
            box.width = right - box.x;
            box.height = bottom - box.y;
        }
        pixels += static_cast<uint64_t>(cut.width) * static_cast<uint64_t>(cut.height);
    }
    // Nothing filled: the last (empty) cut leaves the dirty rectangle as AddDirty of it would.
    if (rects.count) AddDirty(pixels ? box : cut, pixels);
    Pat_ResetParams();
}

template <class P>
void CRawRdpGraphicsBase<P>::PatternFillRects(const RDP::CRdpRectList& rects, unsigned rop) {
    if (rop == Rop3::kBlackness) {
        m_fill = P::kReset;
        FillRects(rects, Rop3::kBlackness);
        return;
    }
    RopEachRect(rects, rop);
}

template <class P>
void CRawRdpGraphicsBase<P>::StrokeRects(const RDP::CRdpRectList& rects, unsigned rop) {
    RopEachRect(rects, rop);
}

template <class P>
void CRawRdpGraphicsBase<P>::RopEachRect(const RDP::CRdpRectList& rects, unsigned rop) {
    // One lock and one brush for the whole list: a list of many small rectangles costs a few
    // instructions a rectangle beyond its pixels, as each rectangle drawn on its own would draw.
    if (!rects.count) {
        Pat_ResetParams();
        return;
    }
    CImageLock<P> lock(m_destination);
    const bool usable = DestinationUsable(lock);
    Rop3Brush<P> brush = Brush();
    // Each rectangle makes the brush pixels it reads (up to 8 x 8) until the list has made as many as
    // the whole brush holds; the rest read the brush made once.
    typename Rop3Brush<P>::Grid grid;
    uint32_t made = Rop3::UsesPattern(rop) ? 0 : UINT32_MAX;
    for (unsigned i = 0; i < rects.count; ++i) {
        RDP::CRdpRect rect = rects.rects[i];
        int64_t sx = 0, sy = 0;
        ApplyClip(rect, sx, sy);
        // Nothing can be drawn: nothing becomes dirty either.
        if (!usable && !rect.isEmpty()) rect = RDP::CRdpRect{};
        if (!rect.isEmpty()) {
            if (made >= 64 && made != UINT32_MAX && !brush.grid) {
                brush.MakeGrid(grid);
                brush.grid = &grid;
            }
            DrawWithoutSource(lock.area(), rect, rop, brush);
            if (!brush.grid && made != UINT32_MAX)
                made += uint32_t(std::min(rect.width, 8)) * uint32_t(std::min(rect.height, 8));
        }
        AddDirty(rect);
    }
    Pat_ResetParams();
}

template <class P>
void CRawRdpGraphicsBase<P>::DrawWithoutSource(const PixelArea<P>& area, RDP::CRdpRect& rect, unsigned rop,
                                               const Rop3Brush<P>& brush) {
    int64_t sx = 0, sy = 0;
    rect = CutWithPoint(rect, area.width, area.height, sx, sy);
    if (rect.isEmpty()) return;
    if (!Rop3::IsSupported(rop)) {
        RDP::RdpTrace::print(0, "Unimplemented ROP3 with id %x", rop);
        return;
    }
    // A source operation without a source draws nothing (the cut stays what was drawn).
    if (!Rop3::UsesSource(rop)) Rop3Fill<P>(area, rect, nullptr, 0, 0, brush, rop);
}

template <class P>
void CRawRdpGraphicsBase<P>::BitBlt(const RDP::CRdpRect& dst, RDP::INativeObject* src, const RDP::CRdpPoint& srcPoint,
                                    unsigned rop) {
    if (!src) return;
    RDP::CRdpRect rect = dst;
    int64_t sx = srcPoint.x, sy = srcPoint.y;
    ApplyClip(rect, sx, sy);
    m_clipActive = false;
    // Images are the only objects the caches hand to a blit.
    RDP::INativeImage* image = static_cast<RDP::INativeImage*>(src);
    // The clip moves the source point by less than the rectangle's size, so it stays an int once
    // the rectangle is inside an image; a point beyond that range lies outside any source anyway.
    const int64_t kFar = INT32_MAX;
    PerformROP3(rect, rop, image, static_cast<int>(sx > kFar ? kFar : sx < -kFar ? -kFar : sx),
                static_cast<int>(sy > kFar ? kFar : sy < -kFar ? -kFar : sy));
    AddDirty(rect);
}

template <class P>
void CRawRdpGraphicsBase<P>::PerformROP3(RDP::CRdpRect& rect, unsigned rop, RDP::INativeImage* source, int srcX,
                                         int srcY) {
    if (rect.isEmpty()) {
        RDP::RdpTrace::print(8, "PerformROP3: nothing to do as the rectangle is empty!");
        return;
    }
    CImageLock<P> dst(m_destination);
    // Nothing can be drawn: nothing becomes dirty either.
    if (!DestinationUsable(dst)) {
        rect = RDP::CRdpRect{};
        return;
    }
    if (!Rop3::UsesSource(rop)) {
        DrawWithoutSource(dst.area(), rect, rop, Brush());
        return;
    }
    int64_t sx = srcX, sy = srcY;
    rect = CutWithPoint(rect, dst.area().width, dst.area().height, sx, sy);
    if (rect.isEmpty()) return;
    if (!Rop3::IsSupported(rop)) {
        RDP::RdpTrace::print(0, "Unimplemented ROP3 with id %x", rop);
        return;
    }
    // A source operation without a usable source draws nothing; the destination itself is never a
    // source here (that would be a second lock of one image).
    if (!source || source == m_destination) return;
    CImageLock<P> src(source);
    if (!src.locked()) {
        RDP::RdpTrace::print(3, "Failed to lock source image bytes");
        return;
    }
    if (!src.usable()) return;
    rect = ClampToSource(rect, sx, sy, src.area().width, src.area().height);
    if (rect.isEmpty()) return;
    Rop3Fill<P>(dst.area(), rect, &src.area(), static_cast<int32_t>(sx), static_cast<int32_t>(sy), Brush(), rop);
}

template <class P>
bool CRawRdpGraphicsBase<P>::LockDecodeArea(const RDP::CRdpRect& dst, RdpBuffer& pixels, uint32_t& stride) {
    // A pending clip would cut the bitmap: that one goes through Blt.
    if (!m_decodeInPlace || m_clipActive || dst.isEmpty() || dst.x < 0 || dst.y < 0) return false;
    RdpBuffer bytes;
    if (!LockDestImage(bytes)) return false;
    const PixelArea<P> area = PixelArea<P>::FromLock(*m_destination, bytes);
    if (!area.valid() || int64_t{dst.x} + dst.width > area.width || int64_t{dst.y} + dst.height > area.height) {
        UnlockDestImage();
        return false;
    }
    const size_t offset = size_t(dst.y) * area.stride + size_t(dst.x) * sizeof(Word);
    pixels = RdpBuffer(bytes.out_ptr() + offset, bytes.remaining() - offset);
    stride = area.stride / sizeof(Word);
    return true;
}

template <class P>
void CRawRdpGraphicsBase<P>::UnlockDecodeArea(const RDP::CRdpRect& dst, bool drawn) {
    UnlockDestImage();
    if (drawn) AddDirty(dst);
}

template <class P>
void CRawRdpGraphicsBase<P>::Blt(const RDP::CRdpRect& dst, const RDP::CRdpImage& image) {
    RDP::CRdpRect rect = dst;
    int64_t ox = 0, oy = 0;
    ApplyClip(rect, ox, oy);
    m_clipActive = false;
    if (image.height < rect.height)
        RDP::RdpTrace::print(6, "blt :: image height {%d} is not equal to the destination rectangle's height {%d}",
                             image.height, rect.height);
    if (image.width != rect.width)
        RDP::RdpTrace::print(6, "blt :: image width {%d} is not equal to the destination rectangle's width {%d}",
                             image.width, rect.width);
    CImageLock<P> lock(m_destination);
    if (!DestinationUsable(lock)) return;
    const PixelArea<P>& area = lock.area();
    rect = CutWithPoint(rect, area.width, area.height, ox, oy);
    // Only whole rows that the data really holds are read.
    const size_t rowBytes = size_t{image.width} * sizeof(Word);
    const size_t rows = rowBytes ? image.data.remaining() / rowBytes : 0;
    rect = ClampToSource(rect, ox, oy, image.width, static_cast<int32_t>(rows < image.height ? rows : image.height));
    if (!rect.isEmpty())
        CopyRows<Word>(reinterpret_cast<unsigned char*>(area.At(rect.x, rect.y)), area.stride,
                 image.data.p + (static_cast<size_t>(oy) * image.width + static_cast<size_t>(ox)) * sizeof(Word), rowBytes,
                 size_t(rect.width) * sizeof(Word), rect.height);
    AddDirty(rect);
}

template <class P>
void CRawRdpGraphicsBase<P>::CopyArea(const RDP::CRdpRect& dst, const RDP::CRdpRect& src, unsigned rop) {
    if (rop != Rop3::kSrcCopy) return;
    RDP::CRdpRect rect = dst;
    int64_t sx = src.x, sy = src.y;
    ApplyClip(rect, sx, sy);
    m_clipActive = false;
    CImageLock<P> lock(m_destination);
    if (!DestinationUsable(lock)) return;
    const PixelArea<P>& area = lock.area();
    rect = CutWithPoint(rect, area.width, area.height, sx, sy);
    rect = ClampToSource(rect, sx, sy, area.width, area.height);
    const size_t bytes = size_t(rect.width) * sizeof(Word);
    const int32_t fromX = static_cast<int32_t>(sx), fromY = static_cast<int32_t>(sy);
    // Rows move in the order that never overwrites a row still to be read; the row's move handles
    // the overlap within a row.
    if (rect.isEmpty()) {
        AddDirty(rect);
        return;
    }
    const bool upward = fromY < rect.y;
    const ptrdiff_t step = upward ? -static_cast<ptrdiff_t>(area.stride) : static_cast<ptrdiff_t>(area.stride);
    const int32_t first = upward ? rect.height - 1 : 0;
    unsigned char* to = reinterpret_cast<unsigned char*>(area.At(rect.x, rect.y + first));
    const unsigned char* from = reinterpret_cast<const unsigned char*>(area.At(fromX, fromY + first));
    if (bytes <= kNarrowRowBytes) {
        const size_t count = size_t(rect.width);
        for (int32_t r = 0; r < rect.height; ++r, to += step, from += step)
            MoveNarrowRow(reinterpret_cast<Word*>(to), reinterpret_cast<const Word*>(from), count);
    } else {
        for (int32_t r = 0; r < rect.height; ++r, to += step, from += step) std::memmove(to, from, bytes);
    }
    AddDirty(rect);
}

template <class P>
void CRawRdpGraphicsBase<P>::CopyAreaToImage(const RDP::CRdpRect& rect, RDP::INativeImage* image) {
    if (!image || image == m_destination || rect.isEmpty()) return;
    if (image->width < uint32_t(rect.width) || image->height < uint32_t(rect.height)) return;
    CImageLock<P> target(image);
    if (!target.locked()) return;
    CImageLock<P> screen(m_destination);
    if (!screen.locked()) {
        RDP::RdpTrace::print(3, "Could not lock the destination image bytes");
        return;
    }
    if (!target.usable() || !screen.usable()) return;
    // Screen pixel (x, y) goes to image pixel (x - rect.x, y - rect.y).
    int64_t ix = 0, iy = 0;
    const RDP::CRdpRect cut = CutWithPoint(rect, screen.area().width, screen.area().height, ix, iy);
    if (!cut.isEmpty())
        CopyRows<Word>(reinterpret_cast<unsigned char*>(target.area().At(static_cast<int32_t>(ix), static_cast<int32_t>(iy))),
                 target.area().stride, reinterpret_cast<const unsigned char*>(screen.area().At(cut.x, cut.y)),
                 screen.area().stride, size_t(cut.width) * sizeof(Word), cut.height);
}

}  // namespace RDPHelpers
