// CUserGraphics: text. Cache Glyph fills the glyph cache; Glyph Index walks its glyph bytes (pen
// deltas, fragments kept and used again), notes the glyphs that show, ORs their masks into one mask
// of their bounding box and fills that mask's runs of set bits in the text colour.
//
// The mask is built a word at a time: each glyph row is read 32 columns at a stroke and shifted into
// the mask's words, so that the work of a glyph follows its rows and the words they touch, as
// charged (see the charges in DrawPlacedGlyphs), on a 32-bit core as on a 64-bit one.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Graphics/CUserGraphics.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"

namespace RDP {

namespace {

const uint8_t kSoVertical = 0x04;
const uint8_t kSoCharIncEqualBmBase = 0x20;
const uint8_t kFragmentAdd = 0xFF;
const uint8_t kFragmentUse = 0xFE;
const uint8_t kDeltaFollows16 = 0x80;  // a pen delta byte that announces a 16-bit delta
// Glyphs noted before they are drawn together: bounds the notes, not the glyphs an order may place.
const size_t kPlacedGlyphs = 1024;
// A mask of at most this many words stays for the next order.
const size_t kKeptMaskWords = 4096;

// Leading zeros of a non-zero word.
unsigned LeadingZeros(uint32_t v) { return static_cast<unsigned>(__builtin_clz(v)); }

// Four mask bytes as one word, the first byte's most significant bit leftmost (compilers make this
// one unaligned load and a byte swap).
inline uint32_t Bits32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The same where fewer than four bytes are left before `end`: those past it read as clear.
uint32_t Bits32Before(const uint8_t* p, const uint8_t* end) {
    const size_t there = static_cast<size_t>(end - p);
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | (i < there ? p[i] : 0u);
    return v;
}

// One glyph's rows ORed into the mask. The glyph's columns [from, to) are read in chunks of 32
// starting at the chunk that holds `from`; chunk k's leftmost bit lands `shift` bits into mask word
// k of the row (word 0 may be the one left of the shown part, and the last chunk reaches into the
// word right of it). Bits outside [from, to) are cleared before they go in, so those neighbouring
// words only ever take zeros: the mask keeps a clear word before its first row and after its last.
class CGlyphRows {
public:
    CGlyphRows(uint32_t from, uint32_t to, uint32_t shift)
        : m_chunks((to - 1) / 32 - from / 32 + 1),
          m_head(0xFFFFFFFFu >> (from % 32)),
          m_tail(0xFFFFFFFFu << (31 - (to - 1) % 32)),
          m_shift(shift),
          m_oneWord(m_chunks == 1 && (to - 1) % 32 + shift <= 31) {
        if (m_chunks == 1) m_head &= m_tail;
    }

    uint32_t chunks() const { return m_chunks; }

    // `rows` rows from `source` (rowBytes apart) into `target` (stride words apart).
    template <class Load>
    void Or(const uint8_t* source, size_t rowBytes, uint32_t* target, size_t stride, int32_t rows, Load load) const {
        if (m_oneWord) {
            for (int32_t r = 0; r < rows; ++r, source += rowBytes, target += stride)
                target[0] |= (load(source) & m_head) >> m_shift;
        } else if (m_chunks == 1) {
            // The shift is not zero here: the chunk spills into the next word.
            for (int32_t r = 0; r < rows; ++r, source += rowBytes, target += stride) {
                const uint32_t bits = load(source) & m_head;
                target[0] |= bits >> m_shift;
                target[1] |= bits << (32 - m_shift);
            }
        } else if (m_shift == 0) {
            const uint32_t last = m_chunks - 1;
            for (int32_t r = 0; r < rows; ++r, source += rowBytes, target += stride) {
                target[0] |= load(source) & m_head;
                for (uint32_t k = 1; k < last; ++k) target[k] |= load(source + 4 * k);
                target[last] |= load(source + 4 * last) & m_tail;
            }
        } else {
            const uint32_t last = m_chunks - 1, back = 32 - m_shift;
            for (int32_t r = 0; r < rows; ++r, source += rowBytes, target += stride) {
                uint32_t bits = load(source) & m_head;
                target[0] |= bits >> m_shift;
                for (uint32_t k = 1; k < last; ++k) {
                    const uint32_t carry = bits << back;
                    bits = load(source + 4 * k);
                    target[k] |= carry | bits >> m_shift;
                }
                const uint32_t carry = bits << back;
                bits = load(source + 4 * last) & m_tail;
                target[last] |= carry | bits >> m_shift;
                target[last + 1] |= bits << back;
            }
        }
    }

private:
    uint32_t m_chunks;
    uint32_t m_head;  // the bits of the first chunk from `from` on (and of the last up to `to`, when one)
    uint32_t m_tail;  // the bits of the last chunk before `to`
    uint32_t m_shift;
    bool m_oneWord;  // one chunk that stays inside its first mask word
};

}  // namespace

struct CUserGraphics::GlyphRun {
    IRdpGraphics& surface;
    const CRdpRect* clip;  // the bounds as the surface's clip, or null
    CRdpRect area;         // where glyph pixels show: clip, work area and desktop
    CRdpColor color;
    uint8_t cacheId;
    uint8_t flAccel;
    uint8_t ulCharInc;
    int32_t x;
    int32_t y;
    CRdpRect placed;     // the bounding box of the noted glyphs, inside area
    PlacedGlyph last;    // the glyph noted last
    bool stopped;
    bool keepOnly = false;  // the walk keeps fragments and places nothing (a held drawing)

    bool hasDeltas() const { return ulCharInc == 0 && !(flAccel & kSoCharIncEqualBmBase); }
    void Advance(int32_t by) {
        int32_t& pen = flAccel & kSoVertical ? y : x;
        pen = static_cast<int32_t>(static_cast<uint32_t>(pen) + static_cast<uint32_t>(by));
    }
};

// A pen delta: a signed byte, or kDeltaFollows16 and a signed 16-bit value.
static bool ReadGlyphDelta(RdpReader& in, int32_t& delta) {
    const uint8_t b = in.in_uint8();
    delta = b == kDeltaFollows16 ? in.in_sint16_le() : static_cast<int8_t>(b);
    return in.ok();
}

bool CUserGraphics::DrawGlyphRun(GlyphRun& run, const uint8_t* data, size_t size, bool replay) {
    RdpReader in(data, size);
    while (!in.empty()) {
        const size_t at = static_cast<size_t>(in.p - data);  // where the operation byte is
        const uint8_t b = in.in_uint8();
        int32_t delta = 0;
        if (!replay && b == kFragmentAdd) {
            // The fragment is the cbFragment bytes just before the operation, already drawn.
            const uint8_t index = in.in_uint8();
            const uint8_t cbFragment = in.in_uint8();
            if (!in.ok() || cbFragment > at) return false;
            m_glyphs.PutFragment(index, data + (at - cbFragment), cbFragment);
            continue;
        }
        if (!replay && b == kFragmentUse) {
            const uint8_t index = in.in_uint8();
            if (!in.ok()) return false;
            // A use costs its visit, whatever the fragment holds (nothing, when never added).
            if (!ChargeVisit(run)) return false;
            if (run.hasDeltas()) {
                if (!ReadGlyphDelta(in, delta)) return false;
                run.Advance(delta);
            }
            const std::vector<uint8_t>& fragment = m_glyphs.GetFragment(index);
            if (!DrawGlyphRun(run, fragment.data(), fragment.size(), true)) return false;
            continue;
        }
        if (run.hasDeltas()) {
            if (!ReadGlyphDelta(in, delta)) return false;
            run.Advance(delta);
        }
        // Every glyph entry costs its visit, found or not, drawn or not.
        if (!ChargeVisit(run)) return false;
        if (run.keepOnly) continue;
        const CGlyph* glyph = m_glyphs.Get(run.cacheId, b);
        if (glyph && !PlaceGlyph(run, *glyph, run.x + glyph->x, run.y + glyph->y)) return false;
        if (!(run.flAccel & kSoCharIncEqualBmBase))
            run.Advance(run.ulCharInc);
        else if (glyph)
            run.Advance(glyph->cx);
    }
    return true;
}

bool CUserGraphics::ChargeVisit(GlyphRun& run) {
    const bool charged =
        run.keepOnly ? ChargeCaching(CDrawingBudget::kGlyphCost) : Charge(CDrawingBudget::kGlyphCost);
    if (!charged) run.stopped = true;
    return charged;
}

bool CUserGraphics::PlaceGlyph(GlyphRun& run, const CGlyph& glyph, int32_t left, int32_t top) {
    // A glyph placed again where the last one went sets no bit that is not set already; one outside
    // the area shows nothing. Either costs its visit and nothing more.
    if (run.last.glyph == &glyph && run.last.left == left && run.last.top == top) return true;
    const CRdpRect shown = CRdpRect::Intersect(CRdpRect(left, top, glyph.cx, glyph.cy), run.area);
    if (shown.isEmpty()) return true;
    run.last = PlacedGlyph{&glyph, left, top};
    m_placed.push_back(run.last);
    run.placed = CRdpRect::Union(run.placed, shown);
    return m_placed.size() < kPlacedGlyphs || DrawPlacedGlyphs(run);
}

bool CUserGraphics::DrawPlacedGlyphs(GlyphRun& run) {
    if (m_placed.empty()) return true;
    const CRdpRect box = run.placed;
    const size_t wordsPerRow = (size_t(box.width) + 31) / 32;
    const size_t words = wordsPerRow * size_t(box.height);
    // Clearing the mask and reading it back cost a word each.
    if (!Charge(2 * uint64_t(words))) {
        run.stopped = true;
        return false;
    }
    m_glyphMask.assign(words + 2, 0);
    uint32_t* const mask = m_glyphMask.data() + 1;  // past the clear word before the rows
    for (const PlacedGlyph& p : m_placed) {
        const CGlyph& g = *p.glyph;
        const CRdpRect shown = CRdpRect::Intersect(CRdpRect(p.left, p.top, g.cx, g.cy), box);
        if (shown.isEmpty()) continue;
        // Glyph columns [from, to) land at mask column `column` on; the chunk holding `from` starts
        // `from % 32` columns left of it, in the word before the box's first one at the most.
        const uint32_t from = static_cast<uint32_t>(shown.x - p.left);
        const uint32_t to = from + static_cast<uint32_t>(shown.width);
        const uint32_t column = static_cast<uint32_t>(shown.x - box.x);
        const int32_t start = static_cast<int32_t>(column) - static_cast<int32_t>(from % 32);
        const CGlyphRows rows(from, to, static_cast<uint32_t>(start) % 32);
        // A row costs a unit, and each mask word it touches three: a word read, shifted and ORed in
        // takes about what three pixels of a fill do.
        const uint64_t rowWords = (column + shown.width - 1) / 32 - column / 32 + 1;
        if (!Charge(CDrawingBudget::kGlyphCost + uint64_t(shown.height) * (1 + 3 * rowWords))) {
            run.stopped = true;
            return false;
        }
        const size_t rowBytes = (size_t(g.cx) + 7) / 8;
        const uint8_t* source = g.mask.data() + size_t(shown.y - p.top) * rowBytes + from / 32 * 4;
        uint32_t* target = mask + size_t(shown.y - box.y) * wordsPerRow + (start < 0 ? -1 : start / 32);
        // Rows whose chunks all lie inside the glyph's bytes are read four bytes at a stroke; the
        // last few rows of a narrow glyph may reach past its end.
        const uint8_t* const end = g.mask.data() + g.mask.size();
        const size_t reach = size_t{4} * rows.chunks();
        const size_t left = static_cast<size_t>(end - source);
        int32_t whole = 0;
        if (left >= reach) {
            const size_t fit = (left - reach) / rowBytes + 1;
            whole = fit < size_t(shown.height) ? static_cast<int32_t>(fit) : shown.height;
        }
        rows.Or(source, rowBytes, target, wordsPerRow, whole, [](const uint8_t* p) { return Bits32(p); });
        rows.Or(source + size_t(whole) * rowBytes, rowBytes, target + size_t(whole) * wordsPerRow, wordsPerRow,
                shown.height - whole, [end](const uint8_t* p) { return Bits32Before(p, end); });
    }
    m_placed.clear();
    run.placed = CRdpRect();

    // One rectangle per run of set bits, filled in the text colour in calls as large as the list.
    CRdpRectList& list = m_rects;
    unsigned n = 0;
    uint64_t work = CDrawingBudget::kCallCost;
    const auto fill = [&]() -> bool {
        if (n == 0) return true;
        list.count = n;
        n = 0;
        const uint64_t charged = work;
        work = CDrawingBudget::kCallCost;
        if (!Charge(charged)) return false;
        // A list call leaves the surface's fill colour reset: every call sets it again.
        run.surface.SetFillColor(run.color);
        if (run.clip) run.surface.ClipToRect(*run.clip);
        run.surface.FillRects(list, 0xF0);
        return true;
    };
    const auto emit = [&](int32_t row, int64_t from, int64_t to) -> bool {
        if ((n == m_rectCapacity || work > CDrawingBudget::kPieceWork) && !fill()) return false;
        list.rects[n++] = CRdpRect(static_cast<int32_t>(box.x + from), box.y + row, static_cast<int32_t>(to - from), 1);
        work += CDrawingBudget::kRectCost + uint64_t(to - from);
        return true;
    };
    bool ok = true;
    for (int32_t row = 0; ok && row < box.height; ++row) {
        const uint32_t* line = mask + size_t(row) * wordsPerRow;
        int64_t start = -1;  // the column where the open run began
        for (size_t w = 0; ok && w < wordsPerRow; ++w) {
            const uint32_t v = line[w];
            if (start < 0 ? v == 0 : v == 0xFFFFFFFFu) continue;
            unsigned col = 0;
            while (col < 32) {
                if (start < 0) {
                    const uint32_t rest = v << col;
                    if (!rest) break;
                    col += LeadingZeros(rest);
                    start = int64_t(w) * 32 + col;
                } else {
                    const uint32_t rest = ~v << col;
                    if (!rest) break;
                    col += LeadingZeros(rest);
                    ok = emit(row, start, int64_t(w) * 32 + col);
                    if (!ok) break;
                    start = -1;
                }
            }
        }
        if (ok && start >= 0) ok = emit(row, start, box.width);
    }
    if (ok) ok = fill();
    if (m_glyphMask.capacity() > kKeptMaskWords) std::vector<uint32_t>().swap(m_glyphMask);
    if (!ok) run.stopped = true;
    return ok;
}

void CUserGraphics::GlyphIndex(const tagTS_BOUNDSRECT* bounds, const tagGLYPHINDEX_ORDER_STATE& order) {
    DrawGlyphIndex(bounds, order);
    // A hold, from the order's start or from within its drawing, draws nothing more; the fragments
    // the order adds are kept all the same for the orders after it.
    if (isHeld()) KeepGlyphFragments(order);
}

void CUserGraphics::KeepGlyphFragments(const tagGLYPHINDEX_ORDER_STATE& order) {
    // The walk's own fixed cost, as caching: a held order's drawing charged nothing for it.
    if (!ChargeCaching(CDrawingBudget::kOrderCost)) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    GlyphRun run{*surface, nullptr, CRdpRect(), CRdpColor(), order.cacheId, order.flAccel, order.ulCharInc,
                 order.x,  order.y, CRdpRect(), PlacedGlyph{nullptr, 0, 0}, false, true};
    DrawGlyphRun(run, order.data, order.cbData, false);
}

void CUserGraphics::DrawGlyphIndex(const tagTS_BOUNDSRECT* bounds, const tagGLYPHINDEX_ORDER_STATE& order) {
    if (!ChargeOrder()) return;
    IRdpGraphics* surface = Surface();
    if (!surface) return;
    const CRdpRect clip = bounds ? FitToWorkArea(BoundsRect(*bounds)) : CRdpRect();
    const CRdpRect* clipPtr = bounds ? &clip : nullptr;

    // Right and bottom edges exclusive; a redundant opaque rectangle is the background one.
    const bool redundant = order.fOpRedundant != 0;
    const int32_t opLeft = redundant ? order.BkLeft : order.OpLeft;
    const int32_t opTop = redundant ? order.BkTop : order.OpTop;
    const int32_t opRight = redundant ? order.BkRight : order.OpRight;
    const int32_t opBottom = redundant ? order.BkBottom : order.OpBottom;
    if (opRight > opLeft && opBottom > opTop &&
        !FillSolid(*surface, FitToWorkArea(CRdpRect(opLeft, opTop, opRight - opLeft, opBottom - opTop)), clipPtr,
                   translateColorToARGB(order.ForeColor)))
        return;

    // Glyph pixels show only inside the clip, the work area and the desktop.
    CRdpRect area = FitToWorkArea(Desktop());
    if (clipPtr) area = CRdpRect::Intersect(area, clip);
    GlyphRun run{*surface, clipPtr, area, translateColorToARGB(order.BackColor), order.cacheId, order.flAccel,
                 order.ulCharInc, order.x, order.y, CRdpRect(), PlacedGlyph{nullptr, 0, 0}, false};
    m_placed.clear();
    const bool walked = DrawGlyphRun(run, order.data, order.cbData, false);
    // What was placed before bytes that end inside an entry is drawn all the same.
    if (!run.stopped) DrawPlacedGlyphs(run);
    m_placed.clear();
    if (!walked && !run.stopped) RdpTrace::print(1, "Glyph index: %u data bytes end inside an entry", order.cbData);
}

OrderResult::xcode_enum CUserGraphics::CacheGlyph(const tagCACHE_GLYPH_ORDER& order) {
    for (unsigned i = 0; i < order.cGlyphs; ++i) {
        const tagCACHE_GLYPH_DATA& g = order.glyphData[i];
        if (!m_glyphs.Put(order.cacheId, g.cacheIndex, g.x, g.y, g.cx, g.cy, g.aj.p)) {
            RdpTrace::print(1, "Cache glyph: glyph %u of %ux%u does not fit cache %u index %u", i, g.cx, g.cy,
                            order.cacheId, g.cacheIndex);
            return OrderResult::Failed;
        }
    }
    return OrderResult::Ok;
}

}  // namespace RDP
