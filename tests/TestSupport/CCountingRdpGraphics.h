#pragma once
// CCountingRdpGraphics: the memory surface, counting on its own the work the engine makes it do, to
// hold against the engine's drawing budget. Every drawing call counts one, plus one per rectangle,
// plus the pixels of its area inside the pending clip and the desktop: list calls per rectangle,
// blits and copies their destination, a decode in place its area, a line the pixels along its longer
// axis. The count follows the calls as the surface receives them, so an engine path that draws
// without charging its budget shows up as a count above the budget's limit.
//
// Thread: the drawing thread, like any surface; the counters are read once the drawing has stopped.
#include <cstdint>
#include <functional>

#include "Graphics/CDrawingBudget.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"

namespace RDPTest {

class CCountingRdpGraphics : public RDPHelpers::CMemoryRdpGraphics {
public:
    using CMemoryRdpGraphics::CMemoryRdpGraphics;

    // What one update of `bytes` may cost on this desktop, by the budget's own figures.
    uint64_t LimitFor(size_t bytes) const {
        return RDP::CDrawingBudget::kDesktopMultiple * uint64_t(Width()) * Height() +
               RDP::CDrawingBudget::kPerByte * uint64_t(bytes);
    }

    uint64_t work = 0;   // since the last reset by the test
    uint64_t calls = 0;  // drawing calls since then
    // After every counted call, on the drawing thread (a test may act there as another thread would).
    std::function<void()> onCount;

    void ClipToRect(const RDP::CRdpRect& rect) override {
        m_pending = rect;
        m_hasPending = true;
        CMemoryRdpGraphics::ClipToRect(rect);
    }
    void FillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        Outer outer(*this);
        if (outer.first) CountList(rects);
        CMemoryRdpGraphics::FillRects(rects, rop);
    }
    void PatternFillRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        Outer outer(*this);
        if (outer.first) CountList(rects);
        CMemoryRdpGraphics::PatternFillRects(rects, rop);
    }
    void StrokeRects(const RDP::CRdpRectList& rects, unsigned rop) override {
        Outer outer(*this);
        if (outer.first) CountList(rects);
        CMemoryRdpGraphics::StrokeRects(rects, rop);
    }
    void Blt(const RDP::CRdpRect& dst, const RDP::CRdpImage& image) override {
        CountOne(dst);
        CMemoryRdpGraphics::Blt(dst, image);
    }
    void CopyArea(const RDP::CRdpRect& dst, const RDP::CRdpRect& src, unsigned rop) override {
        CountOne(dst);
        CMemoryRdpGraphics::CopyArea(dst, src, rop);
    }
    void BitBlt(const RDP::CRdpRect& dst, RDP::INativeObject* src, const RDP::CRdpPoint& point, unsigned rop) override {
        CountOne(dst);
        CMemoryRdpGraphics::BitBlt(dst, src, point, rop);
    }
    void PatternBlt(const RDP::CRdpRect& dst, RDP::INativeObject* src, const RDP::CRdpRect& srcRect,
                    unsigned rop) override {
        CountOne(dst);
        CMemoryRdpGraphics::PatternBlt(dst, src, srcRect, rop);
    }
    bool LockDecodeArea(const RDP::CRdpRect& dst, RdpBuffer& pixels, uint32_t& stride) override {
        const bool locked = CMemoryRdpGraphics::LockDecodeArea(dst, pixels, stride);
        // A refused lock leaves the clip pending for the Blt that follows.
        if (locked) CountOne(dst);
        return locked;
    }
    void StrokeLine(int x1, int y1, int x2, int y2, unsigned rop2) override {
        const auto span = [](int64_t a, int64_t b) { return uint64_t(a > b ? a - b : b - a); };
        const uint64_t along = (span(x1, x2) > span(y1, y2) ? span(x1, x2) : span(y1, y2)) + 1;
        const uint64_t most = uint64_t(Width()) * Height();
        ++calls;
        work += 1 + (along < most ? along : most);
        m_hasPending = false;
        if (onCount) onCount();
        CMemoryRdpGraphics::StrokeLine(x1, y1, x2, y2, rop2);
    }

private:
    // A list call the surface makes from inside another (FillRects to PatternFillRects) is the same.
    struct Outer {
        explicit Outer(CCountingRdpGraphics& s) : surface(s), first(s.m_depth++ == 0) {}
        ~Outer() { --surface.m_depth; }
        CCountingRdpGraphics& surface;
        bool first;
    };

    uint32_t Width() const {
        RDP::INativeImage* image = getDestinationImage();
        return image ? image->width : 0;
    }
    uint32_t Height() const {
        RDP::INativeImage* image = getDestinationImage();
        return image ? image->height : 0;
    }
    uint64_t Shown(const RDP::CRdpRect& rect) const {
        RDP::CRdpRect r = RDP::CRdpRect::Intersect(
            rect, RDP::CRdpRect(0, 0, static_cast<int32_t>(Width()), static_cast<int32_t>(Height())));
        if (m_hasPending) r = RDP::CRdpRect::Intersect(r, m_pending);
        return r.isEmpty() ? 0 : uint64_t(r.width) * uint64_t(r.height);
    }
    void CountList(const RDP::CRdpRectList& rects) {
        ++calls;
        work += 1;
        for (unsigned i = 0; i < rects.count; ++i) work += 1 + Shown(rects.rects[i]);
        m_hasPending = false;
        if (onCount) onCount();
    }
    void CountOne(const RDP::CRdpRect& dst) {
        ++calls;
        work += 2 + Shown(dst);
        m_hasPending = false;
        if (onCount) onCount();
    }

    RDP::CRdpRect m_pending;
    bool m_hasPending = false;
    int m_depth = 0;
};

}  // namespace RDPTest
