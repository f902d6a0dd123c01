#pragma once
// CRawRdpGraphicsBase<P>: the drawing half of RDP::IRdpGraphics for a surface that is a plain pixel
// array of type P behind an RDP::INativeImage. It keeps the drawing state the execution layer sets
// before each order (one-shot clip, fill and stroke colours, 8 x 8 brush and its origin), draws
// fills, pattern fills, destination-only operations and blits, grows the dirty rectangle the
// platform presents on Flush, and owns the cache manager and the capabilities block. The platform's
// surface derives from it and supplies what is left pure.
//
// Every drawing writes only inside the destination image and reads only inside its source: source
// areas the server chose are cut to the source image, and what is cut from the source is cut from
// the destination too. Drawing calls allocate nothing.
//
// Thread: one at a time, the graphics thread (or the receive thread when no graphics loop runs).
// The destination image is locked only for the duration of one operation.
#include <cstdint>
#include <memory>

#include "Graphics/ICacheManager.h"
#include "Graphics/IRdpGraphics.h"
#include "Graphics/RdpColor.h"
#include "RDPHelpers/RawPixelArea.h"
#include "RDPHelpers/Rop3.h"

namespace RDPHelpers {

template <class P>
class CRawRdpGraphicsBase : public RDP::IRdpGraphics {
public:
    using Word = typename P::Word;

    // Takes ownership of destination (null allowed: the platform installs its image later).
    explicit CRawRdpGraphicsBase(RDP::INativeImage* destination);
    ~CRawRdpGraphicsBase() override;
    CRawRdpGraphicsBase(const CRawRdpGraphicsBase&) = delete;
    CRawRdpGraphicsBase& operator=(const CRawRdpGraphicsBase&) = delete;

    RDP::ICacheManager* getCacheManager() override { return m_cacheManager.get(); }
    const RDP::CRdpPlatformCapabilities* getPlatformCapabilities() const override { return &m_capabilities; }

    void ClipToRect(const RDP::CRdpRect& rect) override;
    void SetStrokeColor(const RDP::CRdpColor& color) override { m_stroke = P::FromColor(color); }
    void SetFillColor(const RDP::CRdpColor& color) override { m_fill = P::FromColor(color); }
    void SetStrokeWidth(unsigned char) override {}
    void SetStrokeStyle(RDP::RdpStrokeStyle) override {}
    void StrokeLine(int, int, int, int, unsigned) override {}
    void StrokeRects(const RDP::CRdpRectList& rects, unsigned rop) override;
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override;
    void CreateColorPattern(const RDP::CRdpColorPattern&) override {}
    void SetColorPattern(unsigned) override {}
    void SetHorizontalPattern() override {}
    void SetVerticalPattern() override {}
    void SetForwardDiagonalPattern() override {}
    void SetBackDiagonalPattern() override {}
    void SetCrossPattern() override {}
    void SetDiagonalCrossPattern() override {}
    void SetPattern(const RDP::CRdpPattern& pattern) override;
    void SetPatternOrigin(int x, int y) override;
    void PatternFillRects(const RDP::CRdpRectList& rects, unsigned rop) override;
    void Blt(const RDP::CRdpRect& dst, const RDP::CRdpImage& image) override;
    void CopyArea(const RDP::CRdpRect& dst, const RDP::CRdpRect& src, unsigned rop) override;
    void CopyAreaToImage(const RDP::CRdpRect& rect, RDP::INativeImage* image) override;
    void BitBlt(const RDP::CRdpRect& dst, RDP::INativeObject* src, const RDP::CRdpPoint& srcPoint,
                unsigned rop) override;
    void PatternBlt(const RDP::CRdpRect&, RDP::INativeObject*, const RDP::CRdpRect&, unsigned) override {}
    // Only where the platform surface allows it (m_decodeInPlace).
    bool LockDecodeArea(const RDP::CRdpRect& dst, RdpBuffer& pixels, uint32_t& stride) override;
    void UnlockDecodeArea(const RDP::CRdpRect& dst, bool drawn) override;
    // Forgets the dirty rectangle; a platform surface overrides it to present that rectangle first.
    void Flush() override { m_dirty = RDP::CRdpRect{}; }

    // The words of the current colour table (256 pixels of type P).
    virtual void GetColorTableBytes(RdpReader& bytes) = 0;
    virtual void PatBlt(const RDP::CRdpRect&, unsigned) {}

    // Disposes of the current destination (unless it is `image` itself) and keeps `image`.
    void SetDestinationImage(RDP::INativeImage* image);
    RDP::INativeImage* getDestinationImage() const { return m_destination; }
    // Locks the destination; true only with usable pixels (a lock without them is released at once).
    bool LockDestImage(RdpBuffer& bytes);
    void UnlockDestImage();
    // Clip off, colours back to the reset colour, empty brush, origin (0, 0).
    void Pat_ResetParams();
    // Draws `rop` over rect with the current colours and brush (and the source image when given),
    // after cutting rect to the destination and the source area to the source. On return rect is
    // the area drawn (what the caller adds to its dirty rectangle): (0, 0, 0, 0) when nothing of it
    // was inside or the destination had no usable pixels; an empty rect is left as it was.
    void PerformROP3(RDP::CRdpRect& rect, unsigned rop, RDP::INativeImage* source, int srcX, int srcY);
    // The same for an operation without a source image, on pixels already locked; rect is not empty.
    void DrawWithoutSource(const PixelArea<P>& area, RDP::CRdpRect& rect, unsigned rop, const Rop3Brush<P>& brush);

    const RDP::CRdpRect& getDirtyRect() const { return m_dirty; }
    // Pixels written into the destination since the surface was made (overdraw counts again). Read
    // it on the drawing thread or once that has ended.
    uint64_t getPixelsDrawn() const { return m_pixelsDrawn; }
    bool isClipActive() const { return m_clipActive; }
    Word getFillColor() const { return m_fill; }
    Word getStrokeColor() const { return m_stroke; }
    // The brush as kept: row k for (y - origin y) mod 8, the reverse of the pattern's order.
    const uint8_t* getBrush() const { return m_brush; }

protected:
    // Intersects rect with the pending clip when there is one; the point (sx, sy) moves along.
    void ApplyClip(RDP::CRdpRect& rect, int64_t& sx, int64_t& sy) const;
    // Grows the dirty rectangle by rect (see the rule in the implementation) and counts its pixels.
    void AddDirty(const RDP::CRdpRect& rect);
    // The same for rectangles drawn together whose bounding box is rect: `pixels` were drawn.
    void AddDirty(const RDP::CRdpRect& rect, uint64_t pixels);

    RDP::INativeImage* m_destination = nullptr;  // owned
    // Bitmaps may be decoded straight into the destination, under its lock for the whole decode.
    bool m_decodeInPlace = false;
    bool m_clipActive = false;
    RDP::CRdpRect m_clip;
    RDP::CRdpRect m_dirty;
    uint64_t m_pixelsDrawn = 0;
    Word m_fill = P::kReset;
    Word m_stroke = P::kReset;
    uint8_t m_brush[8] = {};
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    std::unique_ptr<RDP::ICacheManager> m_cacheManager;
    RDP::CRdpPlatformCapabilities m_capabilities;

private:
    // Whether a lock of the destination gave usable pixels; traces a failed lock.
    static bool DestinationUsable(const CImageLock<P>& lock);
    Rop3Brush<P> Brush() const;
    // PerformROP3 over each rectangle (clipped) without a source, then the state reset.
    void RopEachRect(const RDP::CRdpRectList& rects, unsigned rop);
};

extern template class CRawRdpGraphicsBase<RdpColorRGBA>;

}  // namespace RDPHelpers
