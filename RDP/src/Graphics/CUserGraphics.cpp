/*
 * Turns drawing orders and bitmaps into calls on the connection's drawing surface. An order method
 * pays for the order, fits its rectangles to the work area and passes them to DrawRects or
 * DrawStrips, which charge the drawing budget and cut work too large for one piece into several
 * calls. The surface's clip serves a single drawing call, so each piece repeats its set-up.
 * Bitmaps go through DrawVisibleImage, which decodes straight into the surface where it can and
 * otherwise into a scratch buffer, whole or in bands. The rectangle lists, scratch buffer and
 * palette are members reused from order to order, so calls must not overlap.
 */
#include "Graphics/CUserGraphics.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "Codecs/CRowBands.h"
#include "Codecs/IRdpImageDecompressor.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/ICacheManager.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"

namespace RDP {

namespace {

// Saturates instead of wrapping. Callers add and subtract in 64 bits first, so a coordinate near
// the end of the range stays there and does not change sign.
int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v); }

// Right and bottom are exclusive here, unlike in BoundsRect: left 10 and right 15 give a width of
// 5. The edges are widened before the subtraction, and reversed edges give a negative size.
CRdpRect DeltaRect(const tagTS_RECT& r) {
    return CRdpRect(r.left, r.top, int32_t{r.right} - r.left, int32_t{r.bottom} - r.top);
}

template <class Order>
CRdpRect OrderRect(const Order& o) {
    return CRdpRect(o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
}

// Takes its length from list.count, so Rects() must have set that to the order's number of entries
// first.
void SetDeltaRects(CRdpRectList& list, const tagDELTA_RECT_LIST& deltas) {
    for (unsigned i = 0; i < list.count; ++i) list.rects[i] = DeltaRect(deltas.rects[i]);
}

// A solid brush fills; any other paints the pattern PatBlt_init left on the surface.
void PaintRects(IRdpGraphics& surface, const CRdpRectList& list, const tagTS_BRUSH& brush, unsigned rop) {
    // A cached brush has the 0x80 bit in its style, so it is not 0 and takes the pattern path.
    if (brush.BrushStyle == 0)
        surface.FillRects(list, rop);
    else
        surface.PatternFillRects(list, rop);
}

}  // namespace

// Bounds carry inclusive edges.
CRdpRect CUserGraphics::BoundsRect(const tagTS_BOUNDSRECT& b) {
    // With left 10 and right 19 the width is 19 - 10 + 1 = 10. The sum is done in 64 bits because
    // the extra 1 could overflow at the widest bounds.
    return CRdpRect(b.left, b.top, Clamp32(int64_t{b.right} - b.left + 1), Clamp32(int64_t{b.bottom} - b.top + 1));
}

// A list's count still holds its capacity at this point. It is saved here because Rects() and
// DrawRects later overwrite it with the length of each call.
CUserGraphics::CUserGraphics(CRdpConnecter* connecter, CDrawingBudget* budget)
    : m_connecter(connecter), m_budget(budget), m_rectCapacity(m_rects.count) {
    // A piece holds as many rectangles as a call.
    if (m_pieces.count < m_rectCapacity) m_rectCapacity = m_pieces.count;
    // Until setColorTable has accepted a table, each palette index gives the default colour.
    for (CRdpColor& entry : m_palette) entry = m_defaultColor;
}

// ---- session set-up ----

void CUserGraphics::UpdateSettings(unsigned colorDepth, int paletteMode) {
    // Depth and palette flag share one word; the mask keeps a stray high bit of the depth from
    // being read as the flag.
    m_mode = (colorDepth & kColorDepthMask) | (paletteMode ? kPaletteMode : 0);
}

// At 15 and 16 bits the colour is one packed value with its low byte in red and its high byte in
// green. Each channel's top bits are repeated in its low bits so that full intensity becomes 255:
// at 16 bits, 0xF800 gives red 0xF8 | 7 = 255, green 0 and blue 0.
CRdpColor CUserGraphics::translateColorToARGB(const tagTS_COLOR& color) const {
    const unsigned v = color.red | (color.green << 8);
    switch (getColorDepth()) {
        case 15:
            return CRdpColor{static_cast<uint8_t>(((v >> 7) & 0xF8) | ((v >> 12) & 7)),
                             static_cast<uint8_t>(((v >> 2) & 0xF8) | ((v >> 7) & 7)),
                             static_cast<uint8_t>(((v << 3) & 0xF8) | ((v >> 2) & 7)), 255};
        case 16:
            return CRdpColor{static_cast<uint8_t>(((v >> 8) & 0xF8) | ((v >> 13) & 7)),
                             static_cast<uint8_t>(((v >> 3) & 0xFC) | ((v >> 9) & 3)),
                             static_cast<uint8_t>(((v << 3) & 0xF8) | ((v >> 2) & 7)), 255};
        case 8:
            // In palette mode the red byte is an index, not an intensity. Without palette mode the
            // three bytes are used as they stand, as at the other depths.
            if (isPaletteMode()) return m_palette[color.red];
            break;
        default:
            break;
    }
    return CRdpColor{color.red, color.green, color.blue, 255};
}

void CUserGraphics::setColorTable(RdpReader* data, unsigned count) {
    // All or nothing: a table with another number of entries, or with fewer than three bytes for
    // each, leaves the previous palette in force. The bytes are read in place and the reader is
    // not moved.
    if (count != kPaletteSize || !data || !data->has(kPaletteSize * 3)) return;
    const unsigned char* p = data->p;
    for (unsigned i = 0; i < kPaletteSize; ++i, p += 3) m_palette[i] = CRdpColor{p[0], p[1], p[2], 255};
}

void CUserGraphics::SelectColorTable(INativeObject* table) {
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    // Recorded only when there is a surface to receive it, so the member names a table that was
    // really handed over.
    m_selectedColorTable = table;
    surface->SetColorTable(table);
}

void CUserGraphics::SelectCachedColorTable(uint8_t index) {
    // Needs a surface, which is used here without a check; MemBlt and Mem3Blt have looked for one
    // before they call.
    ICacheManager* caches = Surface()->getCacheManager();
    INativeObject* table = caches ? caches->getColortableCache()->Get(index) : nullptr;
    // An empty slot must not deselect: 8-bit bitmaps would lose their colours.
    if (table) SelectColorTable(table);
}

// ---- helpers ----

IRdpGraphics* CUserGraphics::Surface() const { return m_connecter ? m_connecter->getUserGraphics() : nullptr; }

// False without a connecter. That is what lets the callers of WorkArea use the connecter
// unchecked: they ask this first.
bool CUserGraphics::isAutoFit() const {
    return m_connecter && m_connecter->getRdpSettings().getRdpAdvancedSettings().isAutoFit();
}

CRdpRect CUserGraphics::WorkArea() const { return m_connecter->getRdpSettings().getRdpAdvancedSettings().getWorkAreaRect(); }

// Compares areas, not sides, with the desktop's sides rounded up to whole 64-pixel tiles. A 1920 x
// 1080 desktop allows 1920 * 1088 = 2,088,960 pixels, so a 4096 x 500 bitmap (2,048,000) still
// passes although it is wider than the desktop.
bool CUserGraphics::FitsDesktop(uint32_t width, uint32_t height) const {
    if (!m_connecter) return false;
    const CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    const auto tiles = [](uint64_t side) { return (side + 63) / 64 * 64; };
    return uint64_t{width} * height <= tiles(advanced.getDesktopWidth()) * tiles(advanced.getDesktopHeight());
}

CRdpRect CUserGraphics::FitToWorkArea(const CRdpRect& rect) const {
    return isAutoFit() ? CRdpRect::Intersect(rect, WorkArea()) : rect;
}

void CUserGraphics::RefreshDisplayArea(const CRdpRect& area) {
    // A server-chosen source left of or above the work area can leave nothing to ask for.
    if (area.isEmpty()) return;
    m_connecter->RefreshDisplayArea(area);
}

CRdpRectList* CUserGraphics::Rects(unsigned n) {
    // Hands out the one shared list, so the next call overwrites what this one returned. More
    // rectangles than the list can hold give null, and the order methods then draw nothing instead
    // of a part of the order.
    if (n > m_rectCapacity) return nullptr;
    m_rects.count = n;
    return &m_rects;
}

// ---- work ----

CRdpRect CUserGraphics::Desktop() const {
    // With an empty desktop nothing counts as visible, so work is charged at its fixed costs
    // alone.
    if (!m_connecter) return CRdpRect();
    const CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    return CRdpRect(0, 0, advanced.getDesktopWidth(), advanced.getDesktopHeight());
}

// Serves for costing and for choosing the rows of strips. The rectangles passed to the surface
// keep their own columns, and the surface does the cutting there.
CRdpRect CUserGraphics::Visible(const CRdpRect& rect, const CRdpRect* clip) const {
    CRdpRect visible = CRdpRect::Intersect(rect, Desktop());
    if (clip) visible = CRdpRect::Intersect(visible, *clip);
    return visible;
}

uint64_t CUserGraphics::VisiblePixels(const CRdpRect& rect, const CRdpRect* clip) const {
    const CRdpRect visible = Visible(rect, clip);
    return visible.isEmpty() ? 0 : uint64_t(visible.width) * uint64_t(visible.height);
}

uint64_t CUserGraphics::RectWork(const CRdpRect& rect, const CRdpRect* clip, uint32_t pixelCost) const {
    return RectWorkWithin(rect, Visible(Desktop(), clip), CDrawingBudget::kRectCost, pixelCost);
}

// A rectangle outside the bound still costs rectCost, so a long list of invisible ones is not
// free. One showing 100 x 20 pixels at a pixel cost of 1 comes to rectCost + (100 + kRowCost) *
// 20.
uint64_t CUserGraphics::RectWorkWithin(const CRdpRect& rect, const CRdpRect& bound, uint32_t rectCost,
                                       uint32_t pixelCost) {
    const CRdpRect visible = CRdpRect::Intersect(rect, bound);
    if (visible.isEmpty()) return rectCost;
    return rectCost + (uint64_t(visible.width) * pixelCost + CDrawingBudget::kRowCost) * uint64_t(visible.height);
}

uint32_t CUserGraphics::BlitPixelCost(uint8_t rop) {
    // Whether the truth table changes with each input: some pair of its bits that differ only in
    // that input differs.
    const bool source = ((rop >> 2) & 0x33) != (rop & 0x33);
    const bool brush = ((rop >> 4) & 0x0F) != (rop & 0x0F);
    const bool destination = ((rop >> 1) & 0x55) != (rop & 0x55);
    // 0xCC depends on the source alone and costs 1 a pixel; 0xB8 changes with source, brush and
    // destination and takes the three-way cost.
    return source && brush && destination ? CDrawingBudget::kThreeWayPixelCost : 1;
}

// The primary order methods call this before they look at anything else, so an order that ends up
// drawing nothing has still been paid for. Without a budget it always allows the order.
bool CUserGraphics::ChargeOrder() { return !m_budget || m_budget->ChargeExecuted(CDrawingBudget::kOrderCost); }

// Draws a list in as few calls as the piece size allows. Setup runs before each draw, since the
// clip it sets lasts for one drawing call. False means that the budget refused a charge; pieces
// drawn before the refusal stay on the surface.
template <class Setup, class Draw>
bool CUserGraphics::DrawRects(const CRdpRectList& list, const CRdpRect* clip, uint32_t rectCost, Setup&& setup,
                              Draw&& draw) {
    // Where any rectangle of the list can show, found once for the list.
    const CRdpRect bound = Visible(Desktop(), clip);
    uint64_t total = CDrawingBudget::kCallCost;
    for (unsigned i = 0; i < list.count; ++i) total += RectWorkWithin(list.rects[i], bound, rectCost);
    // A list that fits in one piece is charged and drawn whole, so a refusal here leaves nothing
    // of it half drawn.
    if (total <= CDrawingBudget::kPieceWork) {
        if (!Charge(total)) return false;
        setup();
        draw(list);
        return true;
    }
    // Rectangles go together into pieces; one larger than a piece goes by itself, in strips.
    CRdpRectList& piece = m_pieces;
    // Pieces are built in m_pieces because the list being read is usually m_rects itself; filling
    // that would overwrite rectangles not yet drawn.
    unsigned n = 0;
    uint64_t work = CDrawingBudget::kCallCost;
    // Draws what has been gathered and starts a new piece. With nothing gathered it succeeds
    // without a charge, so it can be called before a large rectangle and at the end without a
    // test.
    const auto drawPiece = [&]() -> bool {
        if (n == 0) return true;
        piece.count = n;
        n = 0;
        // Saved before the reset: the charge must be for the piece just gathered, while work
        // already counts the next one from its call cost.
        const uint64_t charged = work;
        work = CDrawingBudget::kCallCost;
        if (!Charge(charged)) return false;
        setup();
        draw(piece);
        return true;
    };
    for (unsigned i = 0; i < list.count; ++i) {
        const CRdpRect& rect = list.rects[i];
        const uint64_t rectWork = RectWorkWithin(rect, bound, rectCost);
        if (rectWork + CDrawingBudget::kCallCost <= CDrawingBudget::kPieceWork) {
            // If a piece held 1,000 units and a call cost 100, rectangles of 400, 400 and 300
            // would go out as 100 + 400 + 400 = 900 and then 100 + 300 = 400. The capacity test
            // also keeps the write below inside the array.
            if (work + rectWork > CDrawingBudget::kPieceWork || n == m_rectCapacity) {
                if (!drawPiece()) return false;
            }
            piece.rects[n++] = rect;
            work += rectWork;
            continue;
        }
        // The gathered rectangles go first. This keeps the list's order, which matters where
        // rectangles overlap, and frees the piece list, whose first entry the strips reuse.
        if (!drawPiece()) return false;
        const bool drawn = DrawStrips(rect, clip, false, [&](const CRdpRect& strip) {
            piece.rects[0] = strip;
            piece.count = 1;
            setup();
            draw(piece);
        });
        if (!drawn) return false;
    }
    // The last piece is usually not full and would otherwise never be drawn.
    return drawPiece();
}

// Cuts one rectangle into horizontal strips, each charged just before it is drawn. Only the
// visible rows are walked, so draw must work out its source position from the strip it receives,
// not from a count of calls. False means that the budget refused a strip, with the earlier ones
// already drawn.
template <class Draw>
bool CUserGraphics::DrawStrips(const CRdpRect& rect, const CRdpRect* clip, bool bottomUp, Draw&& draw,
                               uint32_t pixelCost) {
    const CRdpRect visible = Visible(rect, clip);
    if (visible.isEmpty()) {
        // Nothing of it shows: one call, as it would have been made whole.
        if (!Charge(CDrawingBudget::kCallCost + CDrawingBudget::kRectCost)) return false;
        draw(rect);
        return true;
    }
    const uint32_t fixed = CDrawingBudget::kCallCost + CDrawingBudget::kRectCost;
    // A row costs its pixels and its own set-up.
    const uint64_t perRow = uint64_t(visible.width) * pixelCost + CDrawingBudget::kRowCost;
    // As many rows as fit in a piece once the fixed cost is taken off.
    const int32_t rows = static_cast<int32_t>((CDrawingBudget::kPieceWork - fixed) / perRow);
    // A single row may cost more than a piece. It then goes alone, since a step of 0 would never
    // end the loop.
    const int32_t step = rows > 0 ? rows : 1;
    // Each strip keeps the rectangle's columns: the surface cuts them as it would have cut the whole.
    for (int32_t done = 0; done < visible.height; done += step) {
        const int32_t height = visible.height - done < step ? visible.height - done : step;
        // For 100 visible rows from y = 0 and a step of 40, top-down strips start at 0, 40 and 80
        // and bottom-up ones at 60, 20 and 0. The last strip has 20 rows either way.
        const int32_t top = bottomUp ? visible.y + visible.height - done - height : visible.y + done;
        if (!Charge(fixed + perRow * uint64_t(height))) return false;
        draw(CRdpRect(rect.x, top, rect.width, height));
    }
    return true;
}

// Needs a surface, which the callers have checked. The result is null when there is no cache
// manager, and callers must also expect null from the lookups.
INativeObject* CUserGraphics::CachedImage(uint8_t cacheId, uint16_t cacheIndex) const {
    ICacheManager* caches = Surface()->getCacheManager();
    if (!caches) return nullptr;
    // This index marks a bitmap kept in the waiting list, which is searched by cacheId alone.
    if (cacheIndex == kWaitingListIndex) return caches->getBitmapCacheWaitingList()->Get(cacheId);
    return caches->GetBitmapCacheImage(cacheId, cacheIndex);
}

// ---- clipping ----

void CUserGraphics::ClipToWorkArea(CRdpRect& rect) const {
    if (isAutoFit()) rect = CRdpRect::Intersect(rect, WorkArea());
}

// Works only when auto-fit is on. A part of the source outside the work area has no pixels to
// copy, so the matching part of the destination is requested again through RefreshDisplayArea.
// Both rectangles end with the same size, which the copy relies on.
void CUserGraphics::ClipCopyAreaToWorkArea(CRdpRect& destination, CRdpRect& source) {
    if (!isAutoFit()) return;
    const CRdpRect workArea = WorkArea();
    source = CRdpRect::Intersect(source, workArea);
    const CRdpRect& d = destination;
    // Both requests must be made before the destination is cut, as d refers to it. With an 800 x
    // 600 work area at the origin, a 200 x 100 source at y = 550 keeps 50 rows; for a destination
    // at (0, 0) the rows 50 to 99 are requested.
    if (d.height != source.height && d.width != 0)
        RefreshDisplayArea(CRdpRect(d.x, d.y + source.height, d.width, d.height - source.height));
    if (d.width != source.width && d.height != 0)
        RefreshDisplayArea(CRdpRect(d.x + source.width, d.y, d.width - source.width, d.height));
    destination = CRdpRect::Intersect(destination, workArea);
    // Both are non-negative after the intersections.
    const int32_t width = destination.width < source.width ? destination.width : source.width;
    const int32_t height = destination.height < source.height ? destination.height : source.height;
    destination.width = source.width = width;
    destination.height = source.height = height;
}

// ---- brushes ----

void CUserGraphics::PatBlt_init(IRdpGraphics& surface, const tagTS_BOUNDSRECT* bounds, const CRdpColor& backColor,
                                const CRdpColor& foreColor, const tagTS_BRUSH& brush) {
    // Without bounds no clip is set here, so a caller that needs one sets it afterwards, as
    // MultiPatBlt does.
    if (bounds) surface.ClipToRect(FitToWorkArea(BoundsRect(*bounds)));
    // The foreground goes into the stroke colour for each style. The fill colour is the foreground
    // for a solid brush and the background for hatches and patterns.
    surface.SetStrokeColor(foreColor);
    const uint8_t style = brush.BrushStyle;
    if (style & 0x80) return;  // a cached brush: the surface keeps the pattern it has
    switch (style) {
        case 0:
            surface.SetFillColor(foreColor);
            surface.SetPattern(CRdpPattern::GetSolidFillPattern());
            return;
        // Leaves fill colour and pattern as the surface has them.
        case 1:
            return;
        case 2:
            surface.SetFillColor(backColor);
            switch (brush.BrushHatch) {
                case 0: surface.SetHorizontalPattern(); break;
                case 1: surface.SetVerticalPattern(); break;
                case 2: surface.SetForwardDiagonalPattern(); break;
                case 3: surface.SetBackDiagonalPattern(); break;
                case 4: surface.SetCrossPattern(); break;
                case 5: surface.SetDiagonalCrossPattern(); break;
                // An unknown hatch keeps the surface's current pattern; the origin is set all the
                // same.
                default: break;
            }
            surface.SetPatternOrigin(brush.BrushOrgX, brush.BrushOrgY);
            return;
        case 3: {
            CRdpPattern pattern;
            // The eight rows come from two fields: BrushHatch is row 0, and BrushExtra[0] to
            // BrushExtra[6] are rows 1 to 7.
            pattern.rows[0] = brush.BrushHatch;
            for (unsigned i = 0; i < 7; ++i) pattern.rows[i + 1] = brush.BrushExtra[i];
            surface.SetFillColor(backColor);
            surface.SetPattern(pattern);
            surface.SetPatternOrigin(brush.BrushOrgX, brush.BrushOrgY);
            return;
        }
        default:
            surface.SetFillColor(backColor);
            return;
    }
}

// ---- primary orders ----

void CUserGraphics::DstBlt(const tagTS_BOUNDSRECT* bounds, const tagDSTBLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    CRdpRectList* list = Rects(1);
    if (!surface || !list) return;
    // The work area cuts the rectangle itself and the bounds stay a separate clip, so what shows
    // lies inside both.
    list->rects[0] = FitToWorkArea(OrderRect(order));
    const CRdpRect clip = bounds ? BoundsRect(*bounds) : CRdpRect();
    DrawRects(
        *list, bounds ? &clip : nullptr, CDrawingBudget::kRopRectCost,
        [&] {
            if (bounds) surface->ClipToRect(clip);
            surface->SetStrokeColor(m_defaultColor);
        },
        [&](const CRdpRectList& rects) { surface->StrokeRects(rects, order.bRop); });
}

void CUserGraphics::MultiDstBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_DSTBLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    CRdpRectList* list = Rects(order.nDeltaEntries);
    if (!surface || !list) return;
    SetDeltaRects(*list, order);
    // Without bounds the order's own rectangle limits the entries. A clip is thus always set,
    // unlike in the single-rectangle orders.
    const CRdpRect clip = FitToWorkArea(bounds ? BoundsRect(*bounds) : OrderRect(order));
    DrawRects(
        *list, &clip, CDrawingBudget::kRopRectCost,
        [&] {
            surface->ClipToRect(clip);
            surface->SetStrokeColor(m_defaultColor);
        },
        [&](const CRdpRectList& rects) { surface->StrokeRects(rects, order.bRop); });
}

void CUserGraphics::OpaqueRect(const tagTS_BOUNDSRECT* bounds, const tagOPAQUERECT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    const CRdpRect clip = bounds ? BoundsRect(*bounds) : CRdpRect();
    FillSolid(*surface, FitToWorkArea(OrderRect(order)), bounds ? &clip : nullptr, translateColorToARGB(order.color));
}

// False only when the budget refused. 0xF0 is the raster operation that takes the brush alone, so
// what was on the surface does not matter.
bool CUserGraphics::FillSolid(IRdpGraphics& surface, const CRdpRect& rect, const CRdpRect* clip,
                              const CRdpColor& color) {
    CRdpRectList* list = Rects(1);
    if (!list) return true;
    list->rects[0] = rect;
    return DrawRects(
        *list, clip, CDrawingBudget::kRectCost,
        [&] {
            if (clip) surface.ClipToRect(*clip);
            surface.SetFillColor(color);
        },
        [&](const CRdpRectList& rects) { surface.FillRects(rects, 0xF0); });
}

void CUserGraphics::MultiOpaqueRect(const tagTS_BOUNDSRECT* bounds, const tagMULTI_OPAQUERECT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    CRdpRectList* list = Rects(order.nDeltaEntries);
    if (!surface || !list) return;
    SetDeltaRects(*list, order);
    const CRdpRect clip = FitToWorkArea(bounds ? BoundsRect(*bounds) : OrderRect(order));
    const CRdpColor color = translateColorToARGB(order.color);
    DrawRects(
        *list, &clip, CDrawingBudget::kRectCost,
        [&] {
            surface->ClipToRect(clip);
            surface->SetFillColor(color);
        },
        [&](const CRdpRectList& rects) { surface->FillRects(rects, 0xF0); });
}

void CUserGraphics::PatBlt(const tagTS_BOUNDSRECT* bounds, const tagPATBLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    CRdpRectList* list = Rects(1);
    if (!surface || !list) return;
    const CRdpColor back = translateColorToARGB(order.BackColor);
    const CRdpColor fore = translateColorToARGB(order.ForeColor);
    list->rects[0] = OrderRect(order);
    // Only one of the two is cut to the work area: the rectangle when there are no bounds, the
    // clip when there are.
    if (!bounds) ClipToWorkArea(list->rects[0]);
    // Must stay equal to the clip PatBlt_init sets, since the charge is worked out from this one.
    const CRdpRect clip = bounds ? FitToWorkArea(BoundsRect(*bounds)) : CRdpRect();
    DrawRects(
        *list, bounds ? &clip : nullptr, CDrawingBudget::kRopRectCost,
        [&] { PatBlt_init(*surface, bounds, back, fore, order.brush); },
        [&](const CRdpRectList& rects) { PaintRects(*surface, rects, order.brush, order.bRop); });
}

void CUserGraphics::MultiPatBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_PATBLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    CRdpRectList* list = Rects(order.nDeltaEntries);
    if (!surface || !list) return;
    const CRdpColor back = translateColorToARGB(order.BackColor);
    const CRdpColor fore = translateColorToARGB(order.ForeColor);
    SetDeltaRects(*list, order);
    const CRdpRect clip = FitToWorkArea(bounds ? BoundsRect(*bounds) : OrderRect(order));
    DrawRects(
        *list, &clip, CDrawingBudget::kRopRectCost,
        [&] {
            PatBlt_init(*surface, bounds, back, fore, order.brush);
            // Has to follow PatBlt_init, which sets no clip when there are no bounds. With bounds
            // the clip it set is this same rectangle.
            if (!bounds) surface->ClipToRect(clip);
        },
        [&](const CRdpRectList& rects) { PaintRects(*surface, rects, order.brush, order.bRop); });
}

void CUserGraphics::ScrBlt(const tagTS_BOUNDSRECT* bounds, const tagSCRBLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    CRdpRect destination = OrderRect(order);
    CRdpRect source(order.nXSrc, order.nYSrc, order.nWidth, order.nHeight);
    ClipCopyAreaToWorkArea(destination, source);
    // An empty source, left by the work area or by the order itself, has nothing to copy; the area
    // it cannot supply has been requested already.
    if (source.isEmpty()) return;
    const CRdpRect clip = bounds ? BoundsRect(*bounds) : CRdpRect();
    const CRdpRect* clipPtr = bounds ? &clip : nullptr;
    // Copies one strip, or the whole. The source moves down with the strip: for a destination at y
    // = 100 and a source at y = 80, the strip at y = 140 reads from 80 + 140 - 100 = 120. Columns
    // need no such step because strips keep the full width.
    const auto copy = [&](const CRdpRect& part) {
        if (bounds) surface->ClipToRect(clip);
        surface->CopyArea(part, CRdpRect(source.x, Clamp32(int64_t{source.y} + part.y - destination.y), part.width,
                                         part.height),
                          order.bRop);
    };
    const uint64_t work = CDrawingBudget::kCallCost + RectWork(destination, clipPtr);
    if (work <= CDrawingBudget::kPieceWork) {
        if (Charge(work)) copy(destination);
        return;
    }
    // Rows move in the order that never overwrites one still to be read.
    DrawStrips(destination, clipPtr, source.y < destination.y, copy);
}

void CUserGraphics::MultiScrBlt(const tagTS_BOUNDSRECT* bounds, const tagMULTI_SCRBLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    const CRdpRect clip = FitToWorkArea(bounds ? BoundsRect(*bounds) : OrderRect(order));
    for (unsigned i = 0; i < order.nDeltaEntries; ++i) {
        CRdpRect destination = DeltaRect(order.rects[i]);
        // The order gives one source point for its whole rectangle, so each entry is shifted by
        // its distance from that rectangle's corner: nXSrc 50, nLeftRect 10 and an entry at x = 30
        // read from 50 + 30 - 10 = 70.
        CRdpRect source(Clamp32(int64_t{order.nXSrc} + destination.x - order.nLeftRect),
                        Clamp32(int64_t{order.nYSrc} + destination.y - order.nTopRect), destination.width,
                        destination.height);
        ClipCopyAreaToWorkArea(destination, source);
        // Only this entry has nothing to copy; the ones after it may still have.
        if (source.isEmpty()) continue;
        // The clip is one-shot: each copy needs it again.
        const auto copy = [&](const CRdpRect& part) {
            surface->ClipToRect(clip);
            surface->CopyArea(part,
                              CRdpRect(source.x, Clamp32(int64_t{source.y} + part.y - destination.y), part.width,
                                       part.height),
                              order.bRop);
        };
        const uint64_t work = CDrawingBudget::kCallCost + RectWork(destination, &clip);
        if (work <= CDrawingBudget::kPieceWork) {
            // A refused charge ends the order, while the entries already copied stay.
            if (!Charge(work)) return;
            copy(destination);
        } else if (!DrawStrips(destination, &clip, source.y < destination.y, copy)) {
            return;
        }
    }
}

void CUserGraphics::MemBlt(const tagTS_BOUNDSRECT* bounds, const tagMEMBLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    INativeObject* image = CachedImage(order.cacheId, order.cacheIndex);
    // Without an image nothing is drawn, and a clip set now would outlive this order.
    if (!image) return;
    const CRdpRect clip = bounds ? BoundsRect(*bounds) : CRdpRect();
    const CRdpRect* clipPtr = bounds ? &clip : nullptr;
    // Only the size is cut here. The source point stays the order's own, and the strips measure
    // their rows from this rectangle's top.
    const CRdpRect destination = FitToWorkArea(OrderRect(order));
    // Passed both to the estimate and to DrawStrips, so that deciding to split and charging the
    // strips use the same price.
    const uint32_t pixelCost = BlitPixelCost(order.bRop);
    const uint64_t work = CDrawingBudget::kCallCost + RectWork(destination, clipPtr, pixelCost);
    const bool whole = work <= CDrawingBudget::kPieceWork;
    // Charged before the clip and the colour table are touched, so that a refused blit leaves the
    // surface's state alone.
    if (whole && !Charge(work)) return;
    const auto blit = [&](const CRdpRect& part) {
        if (bounds) surface->ClipToRect(clip);
        surface->BitBlt(part, image, CRdpPoint{order.nXSrc, Clamp32(int64_t{order.nYSrc} + part.y - destination.y)},
                        order.bRop);
    };
    if (whole) {
        if (bounds) surface->ClipToRect(clip);
        SelectCachedColorTable(order.colorIndex);
        surface->BitBlt(destination, image, CRdpPoint{order.nXSrc, order.nYSrc}, order.bRop);
        return;
    }
    // A split blit pays strip by strip. This test comes first so that the colour table is not
    // changed when drawing is already held.
    if (!canDraw()) return;
    // Selected once for the whole bitmap; unlike the clip, it is not set again for each strip.
    SelectCachedColorTable(order.colorIndex);
    DrawStrips(destination, clipPtr, false, blit, pixelCost);
}

void CUserGraphics::Mem3Blt(const tagTS_BOUNDSRECT* bounds, const tagMEM3BLT_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    INativeObject* image = CachedImage(order.cacheId, order.cacheIndex);
    if (!image) return;
    const CRdpColor back = translateColorToARGB(order.BackColor);
    const CRdpColor fore = translateColorToARGB(order.ForeColor);
    // As in PatBlt, the rectangle is cut to the work area without bounds, and the clip is cut with
    // them.
    CRdpRect destination = OrderRect(order);
    if (!bounds) ClipToWorkArea(destination);
    const CRdpRect clip = bounds ? FitToWorkArea(BoundsRect(*bounds)) : CRdpRect();
    const CRdpRect* clipPtr = bounds ? &clip : nullptr;
    const uint32_t pixelCost = BlitPixelCost(order.bRop);
    const uint64_t work = CDrawingBudget::kCallCost + RectWork(destination, clipPtr, pixelCost);
    const bool whole = work <= CDrawingBudget::kPieceWork;
    if (whole && !Charge(work)) return;
    if (!whole && !canDraw()) return;
    // Brush, colours and first clip are set only after the budget has agreed, or after canDraw()
    // has for a split blit. A clip set for a drawing that never came would cut the next one.
    PatBlt_init(*surface, bounds, back, fore, order.brush);
    SelectCachedColorTable(order.colorIndex);
    bool first = true;
    const auto blit = [&](const CRdpRect& part) {
        // The first piece has its set-up already; the blits leave colours and brush as they are.
        if (!first && bounds) surface->ClipToRect(clip);
        first = false;
        const int32_t srcY = Clamp32(int64_t{order.nYSrc} + part.y - destination.y);
        // PatternBlt takes a source rectangle: the order's width and the strip's height. A solid
        // brush needs only the source point.
        if (order.brush.BrushStyle != 0)
            surface->PatternBlt(part, image, CRdpRect(order.nXSrc, srcY, order.nWidth, part.height), order.bRop);
        else
            surface->BitBlt(part, image, CRdpPoint{order.nXSrc, srcY}, order.bRop);
    };
    if (whole) {
        blit(destination);
        return;
    }
    DrawStrips(destination, clipPtr, false, blit, pixelCost);
}

void CUserGraphics::LineTo(const tagTS_BOUNDSRECT* bounds, const tagLINETO_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    // The pen's pixels along the longer axis, as wide as the pen, never more than the desktop holds.
    const auto span = [](int64_t from, int64_t to) { return uint64_t(to > from ? to - from : from - to); };
    const uint64_t dx = span(order.nXStart, order.nXEnd), dy = span(order.nYStart, order.nYEnd);
    const uint64_t pixels = ((dx > dy ? dx : dy) + 1) * (order.PenWidth ? order.PenWidth : 1u);
    const uint64_t most = VisiblePixels(Desktop(), nullptr);
    // The estimate is capped at the desktop's pixels, so far-off end points cannot make a line
    // dearer than that. The charge comes before the clip, which a refused line would leave behind.
    if (!Charge(CDrawingBudget::kCallCost + (pixels < most ? pixels : most))) return;
    if (bounds) surface->ClipToRect(BoundsRect(*bounds));
    surface->SetStrokeWidth(order.PenWidth);
    RdpStrokeStyle style;
    style.value = order.PenStyle;
    surface->SetStrokeStyle(style);
    // The pen colour goes as it stands, whatever the session's depth.
    surface->SetStrokeColor(CRdpColor{order.PenColor.red, order.PenColor.green, order.PenColor.blue, 255});
    surface->StrokeLine(order.nXStart, order.nYStart, order.nXEnd, order.nYEnd, order.bRop2);
}

// These draw nothing here but cost their order; their bounds are not set as a clip, which no drawing
// call would consume.
void CUserGraphics::SaveBitmap(const tagTS_BOUNDSRECT*, const tagSAVEBITMAP_ORDER_STATE&) { ChargeOrder(); }
void CUserGraphics::FastIndex(const tagTS_BOUNDSRECT*, const tagFASTINDEX_ORDER_STATE&) { ChargeOrder(); }
void CUserGraphics::NineGrid(const tagTS_BOUNDSRECT*, const tagDRAWNINEGRID_ORDER_STATE&) { ChargeOrder(); }
void CUserGraphics::MultiNineGrid(const tagTS_BOUNDSRECT*, const tagMULTI_DRAWNINEGRID_ORDER_STATE&) {
    ChargeOrder();
}

void CUserGraphics::FrameMarker(uint32_t action) {
    // Action 0 opens a frame and any other value closes it, whether or not one was open.
    if (action == 0) {
        m_inFrame = 1;
        return;
    }
    EndFrame();
}

// ---- bitmaps ----

int CUserGraphics::DecodeInto(const CRdpImage& image, IRdpImageDecompressor& decompressor, unsigned char* pixels,
                              size_t bytes, uint32_t stride) {
    // Returns 1 when decoded, 0 when the decode failed and -1 when this codec cannot write with
    // this stride, which tells DrawInPlace's caller to decode another way. A stride of 0 means
    // closely packed rows. The source is built from the announced length, so the caller must have
    // checked that those bytes are there.
    const RdpReader source(image.data.p, image.dataLength);
    switch (image.codecId) {
        case CRdpImage::kCodecClassic: {
            const int compressed = image.flags & CRdpImage::kCompressed;
            if (!stride)
                return decompressor.DecompressRLEBitmapStream(pixels, bytes, image.width, image.height, source.p,
                                                              image.dataLength, image.bpp, compressed)
                           ? 1
                           : 0;
            // The strided decoder has three answers: negative is passed on as -1, so that the
            // bitmap can still be decoded without a stride.
            const int result = decompressor.DecompressRLEBitmapStreamStrided(
                pixels, bytes, stride, image.width, image.height, source.p, image.dataLength, image.bpp, compressed);
            return result < 0 ? -1 : result ? 1 : 0;
        }
        case CRdpImage::kCodecUncompressed:
            // Raw pixels have no strided form here, so they go through the scratch buffer or the
            // bands.
            if (stride) return -1;
            return decompressor.DecompressNullCodec(pixels, bytes, image.width, image.height, source.p,
                                                    image.dataLength, true)
                       ? 1
                       : 0;
        case CRdpImage::kCodecNSCodec: {
            // The stream's first row is the bitmap's bottom one.
            if (stride > 0x7FFFFFFFu) return -1;
            // The negative step makes the decoder write the rows in the opposite order. The limit
            // above keeps the stride within int32_t, so that it can be negated.
            const int32_t step = stride ? -static_cast<int32_t>(stride) : 0;
            return decompressor.DecompressNScodec(source, image.width, image.height,
                                                  reinterpret_cast<uint32_t*>(pixels), bytes, step)
                       ? 1
                       : 0;
        }
        case CRdpImage::kCodecRemoteFX:
            RdpTrace::print(1, "RemoteFX Codec decompression is not supported when caching or drawing temporary "
                               "images. Aborting.");
            return 0;
        default:
            RdpTrace::print(1, "Unknown codec ID 0x%02X", image.codecId);
            return 0;
    }
}

uint64_t CUserGraphics::DecodeWork(const CRdpImage& image) {
    // A pixel's decode at the fewest bytes it can come in (runs of one colour), against a pixel of a
    // fill on the target, plus what each byte of the data costs where the codec's work follows its
    // bytes (see CDrawingBudget's decode costs). A row costs its set-up on top (a two-pixel row of
    // interleaved RLE up to about 95 instructions, raw 60 through a surface command, planar 400 and
    // NSCodec 310: every plane's row is decoded on its own), and raw pixels and NSCodec's planes a
    // set-up of their own.
    const uint64_t kRawSetUp = 64, kNSCodecSetUp = 160;
    // Widened before the multiplication, so that the product cannot wrap.
    const uint64_t pixels = uint64_t{image.width} * image.height, rows = image.height;
    // The bytes that are there: a larger claim fails its decode, not the budget.
    const uint64_t bytes = std::min<uint64_t>(image.dataLength, image.data.remaining());
    const bool raw = image.codecId == CRdpImage::kCodecUncompressed ||
                     (image.codecId == CRdpImage::kCodecClassic && !(image.flags & CRdpImage::kCompressed));
    // Four and a half units a pixel, multiplied before the division to keep the half. A raw 100 x
    // 50 bitmap costs 5,000 * 9 / 2 + 50 * 8 + 64 = 22,964.
    if (raw) return pixels * 9 / 2 + rows * 8 + kRawSetUp;
    if (image.codecId == CRdpImage::kCodecNSCodec) {
        // The header's ColorLossLevel and ChromaSubsamplingLevel: full-resolution chroma that must be
        // scaled costs more than either other form (a malformed header fails before any pixel).
        RdpReader header = image.data;
        // The header is read through a copy, so image.data still starts at the first byte for the
        // decoder. Fewer than 18 bytes leave the bitmap at the lower price.
        bool scaled = false;
        if (header.has(18)) {
            header.in_skip(16);
            const unsigned colorLoss = header.in_uint8();
            // The second byte is read only when the first is above 1: a loss level of 3 with
            // subsampling 0 is scaled, a loss level of 1 never is.
            scaled = colorLoss > 1 && header.in_uint8() == 0;
        }
        const uint64_t perPixel = scaled ? CDrawingBudget::kNSCodecScaledPixelCost : CDrawingBudget::kNSCodecPixelCost;
        return pixels * perPixel + rows * 64 + bytes * CDrawingBudget::kNSCodecByteCost + kNSCodecSetUp;
    }
    // Classic data that is compressed at 32 bits a pixel is planar and not interleaved RLE, hence
    // its own costs.
    if (image.codecId == CRdpImage::kCodecClassic && image.bpp == 32)
        return pixels * CDrawingBudget::kPlanarPixelCost + rows * 96 + bytes * CDrawingBudget::kPlanarByteCost;
    const uint64_t perPixel = image.bpp == 8 ? CDrawingBudget::kPalettePixelCost : 1;
    return pixels * perPixel + rows * CDrawingBudget::kRleRowCost + bytes * CDrawingBudget::kRleByteCost;
}

int CUserGraphics::DecompressImage(const CRdpImage& image, IRdpImageDecompressor& decompressor, INativeImage* target) {
    if (!target) return 0;
    // The length is the sender's claim; the bytes must be there before any decoder sees them.
    if (!image.data.has(image.dataLength)) {
        RdpTrace::print(1, "Image data: %u bytes announced, %zu there", image.dataLength, image.data.remaining());
        return 0;
    }
    RdpBuffer pixels;
    // From here to the unlock there is no early return, so a lock that succeeded is released even
    // when the decode fails.
    if (!target->LockImageBytes(pixels)) return 0;
    int result = 0;
    if (pixels.p) result = DecodeInto(image, decompressor, pixels.out_ptr(), pixels.remaining(), 0);
    target->UnlockImageBytes();
    return result == 1 ? 1 : 0;
}

// Decodes directly into the surface's own pixels, with no copy. The result is DecodeInto's; -1
// also covers a size mismatch and a surface that gives no access, and then the caller can still
// use the scratch buffer.
int CUserGraphics::DrawInPlace(IRdpGraphics& surface, IRdpImageDecompressor& decompressor,
                               const CRdpRect& destination, const CRdpImage& image) {
    // Only a bitmap that covers its destination exactly: anything cut off goes through Blt's clip.
    if (destination.width != image.width || destination.height != image.height) return -1;
    RdpBuffer pixels;
    uint32_t stride = 0;
    if (!surface.LockDecodeArea(destination, pixels, stride)) return -1;
    const int result = DecodeInto(image, decompressor, pixels.out_ptr(), pixels.remaining(), stride);
    // A failed decode may have written part of the bitmap; that part is shown with the rest.
    surface.UnlockDecodeArea(destination, result != -1);
    return result;
}

// Cuts the caller's destination to the work area in place, so the caller sees the reduced
// rectangle afterwards. Returns 1 only when the bitmap was drawn; an empty destination and a
// refused charge give 0 without counting as a failed update.
int CUserGraphics::DrawImage(CRdpRect& destination, const CRdpImage& image) {
    IRdpGraphics* surface = Surface();
    if (!surface) return 0;
    ClipToWorkArea(destination);
    if (destination.isEmpty()) return 0;
    const int drawn = DrawVisibleImage(*surface, destination, image);
    // Refused by the drawing budget: the update stops, nothing was lost to a bad bitmap.
    if (drawn < 0) return 0;
    // The session goes on without this picture; the display statistics say it was lost.
    if (!drawn && m_connecter) m_connecter->noteFailedUpdate();
    return drawn;
}

// Tries three ways in turn: in place, through the scratch buffer with one Blt, or in bands when
// the bitmap is larger than the scratch may be. Returns 1 when drawn, 0 when the bitmap failed and
// -1 when the budget refused.
int CUserGraphics::DrawVisibleImage(IRdpGraphics& surface, CRdpRect& destination, const CRdpImage& image) {
    // Tested before the charge, so an impossible size costs the budget nothing and is reported as
    // a failure, not as a refusal.
    if (!ImageFits(image.width, image.height, 4, kMaxImageBytes) || !FitsDesktop(image.width, image.height)) {
        RdpTrace::print(1, "Image of %ux%u refused: too large", image.width, image.height);
        return 0;
    }
    // The whole bitmap is decoded, whatever part of it shows.
    if (!Charge(CDrawingBudget::kCallCost + CDrawingBudget::kRectCost + DecodeWork(image))) return -1;
    // Must come before any decoder: DecodeInto and DrawInBands pass on the bare pointer with the
    // announced length.
    if (!image.data.has(image.dataLength)) {
        RdpTrace::print(1, "Image data: %u bytes announced, %zu there", image.dataLength, image.data.remaining());
        return 0;
    }
    IRdpImageDecompressor* decompressor = surface.GetImageDecompressor();
    if (!decompressor) return 0;
    const int inPlace = DrawInPlace(surface, *decompressor, destination, image);
    // A decode that failed in place is final, since the same data would fail again. Only -1 goes
    // on to the other ways.
    if (inPlace >= 0) return inPlace;

    const size_t count = size_t{image.width} * image.height;
    // Also keeps a zero width away from the division in DrawInBands.
    if (!count) return 0;
    // A bitmap as large as the desktop would keep the desktop's worth of scratch for the session.
    if (count * 4 > kScratchBytes) return DrawInBands(surface, *decompressor, destination, image);
    if (!ReserveScratch(count)) return 0;
    unsigned char* pixels = reinterpret_cast<unsigned char*>(m_scratch.get());
    // What a failed decode left in the scratch buffer is never drawn.
    if (DecodeInto(image, *decompressor, pixels, count * 4, 0) != 1) return 0;
    // Wraps the decoded pixels as an uncompressed 32-bit bitmap. It only points into the scratch
    // buffer, so the buffer must not be reserved again before Blt is done.
    CRdpImage decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    decoded.bpp = 32;
    decoded.codecId = CRdpImage::kCodecUncompressed;
    decoded.dataLength = static_cast<uint32_t>(count * 4);
    decoded.data = RdpReader(pixels, count * 4);
    // The bitmap's top-left pixel lands on destination's; the clip keeps what was cut off out.
    surface.ClipToRect(destination);
    surface.Blt(CRdpRect(destination.x, destination.y, image.width, image.height), decoded);
    return 1;
}

// Only ever grows the buffer, and does not keep its contents when it does. Pointers into the old
// buffer are invalid afterwards.
bool CUserGraphics::ReserveScratch(size_t pixels) {
    if (pixels <= m_scratchPixels) return true;
    m_scratch.reset();  // the old buffer goes before the larger one is taken
    // Zeroed with the reset and set again only after the allocation succeeded. Otherwise a later,
    // smaller request would be told that a buffer is there when it is null.
    m_scratchPixels = 0;
    m_scratch.reset(new (std::nothrow) uint32_t[pixels]);
    if (!m_scratch) return false;
    m_scratchPixels = pixels;
    return true;
}

namespace {

// Draws each finished band of a bitmap whose top-left pixel lands on the destination's, cut to it.
class CBandBlt : public Codecs::IRowBandSink {
public:
    // Keeps a reference to the surface, so it must not outlive the drawing; DrawInBands makes one
    // on its stack for each bitmap.
    CBandBlt(IRdpGraphics& surface, const CRdpRect& destination, uint32_t width)
        : m_surface(surface), m_destination(destination), m_width(width) {}
    // Places a band by its own top row and not by counting calls. The pixels are only borrowed for
    // the length of the call.
    void DrawRows(uint32_t top, uint32_t count, const uint32_t* pixels) override {
        if (int64_t{top} >= m_destination.height) return;  // below what is shown: nothing to cut
        CRdpImage band;
        band.width = static_cast<uint16_t>(m_width);
        band.height = static_cast<uint16_t>(count);
        band.bpp = 32;
        band.codecId = CRdpImage::kCodecUncompressed;
        band.dataLength = static_cast<uint32_t>(size_t{count} * m_width * 4);
        band.data = RdpReader(reinterpret_cast<const unsigned char*>(pixels), band.dataLength);
        // Repeated for each band, because the clip is used up by the Blt that follows.
        m_surface.ClipToRect(m_destination);
        // For a destination at y = 100, the band that begins at row 64 is drawn at y = 164.
        m_surface.Blt(CRdpRect(m_destination.x, static_cast<int32_t>(m_destination.y + int64_t{top}),
                               static_cast<int32_t>(m_width), static_cast<int32_t>(count)),
                      band);
    }

private:
    IRdpGraphics& m_surface;
    const CRdpRect m_destination;
    const uint32_t m_width;
};

}  // namespace

int CUserGraphics::DrawInBands(IRdpGraphics& surface, IRdpImageDecompressor& decompressor,
                               const CRdpRect& destination, const CRdpImage& image) {
    // Neither side may be 0, which the caller has made sure of: the width is a divisor below.
    const uint32_t width = image.width, height = image.height;
    // As many rows as the scratch holds beside the kept row below them, at least two.
    const size_t fit = kScratchBytes / 4 / width;
    // If the scratch held 300 rows of this width, a band would have 299 and the last would be the
    // kept one. Very wide bitmaps get two rows even where that takes more than kScratchBytes, and
    // no band is taller than the bitmap.
    const uint32_t bandRows = static_cast<uint32_t>(std::min<size_t>(height, fit > 3 ? fit - 1 : 2));
    // Each band is a drawing call of its own; the pixels were charged with the bitmap.
    const uint64_t bandCount = (uint64_t{height} + bandRows - 1) / bandRows;
    // Rounded up, so 1,000 rows in bands of 299 count as (1,000 + 298) / 299 = 4 calls. Charged
    // before memory is taken or a row decoded, so a refusal draws nothing.
    if (!Charge(bandCount * (CDrawingBudget::kCallCost + CDrawingBudget::kRectCost))) return -1;
    if (!ReserveScratch(Codecs::CRowBands::BufferPixels(bandRows, width))) return 0;
    CBandBlt blt(surface, destination, width);
    // Interleaved RLE reads the row below the one it writes.
    const bool rle = image.codecId == CRdpImage::kCodecClassic && (image.flags & CRdpImage::kCompressed) &&
                     image.bpp < 32;
    // Finished rows go from here to blt while the decoder is still running. Bands already drawn
    // therefore stay on the surface if the data turns out bad later on, unlike in the single-Blt
    // path.
    Codecs::CRowBands bands(m_scratch.get(), bandRows, width, height, blt, rle);
    int result = 0;
    switch (image.codecId) {
        case CRdpImage::kCodecClassic:
            result = decompressor.DecompressRLEBitmapStreamInBands(bands, image.data.p, image.dataLength, image.bpp,
                                                                   image.flags & CRdpImage::kCompressed);
            break;
        case CRdpImage::kCodecUncompressed:
            result = decompressor.DecompressNullCodecInBands(bands, image.data.p, image.dataLength);
            break;
        case CRdpImage::kCodecNSCodec:
            result = decompressor.DecompressNScodecInBands(bands, RdpReader(image.data.p, image.dataLength));
            break;
        case CRdpImage::kCodecRemoteFX:
            RdpTrace::print(1, "RemoteFX Codec decompression is not supported when caching or drawing temporary "
                               "images. Aborting.");
            break;
        default:
            RdpTrace::print(1, "Unknown codec ID 0x%02X", image.codecId);
            break;
    }
    return result == 1 ? 1 : 0;
}

// Decodes a bitmap into an image of its own and returns null if that fails. Unlike
// DrawVisibleImage it does not hold the size to the desktop, only to kMaxImageBytes, and it
// charges nothing to the budget itself.
NativeObjectPtr<INativeImage> CUserGraphics::DecodeImage(IRdpGraphics& surface, const CRdpImage& image) {
    if (!ImageFits(image.width, image.height, 4, kMaxImageBytes)) {
        RdpTrace::print(1, "Image of %ux%u refused: too large", image.width, image.height);
        return nullptr;
    }
    IRdpImageDecompressor* decompressor = surface.GetImageDecompressor();
    if (!decompressor) return nullptr;
    // The smart pointer owns the new image from the start, so a failed decode gives it up on
    // return and a partly decoded image never reaches the caller.
    NativeObjectPtr<INativeImage> target(surface.CreateImage(image.width, image.height));
    if (!target || !DecompressImage(image, *decompressor, target.get())) return nullptr;
    return target;
}

}  // namespace RDP
