#pragma once
// CRfxRegionBands: the union of a RemoteFX region's rectangles as disjoint pieces, so that a tile is
// drawn through each of its pixels at most once however often the server repeats or overlaps its
// rectangles. The union is kept as bands (runs of rows whose covered columns are the same, top to
// bottom), each holding its covered spans left to right, neither touching the next. A sweep over the
// rectangles' top and bottom edges, with a tree of cover counts over their left and right edges,
// builds it in O(n log n + spans log n); a tile then finds the bands and spans it meets by binary
// search, so drawing costs what the tile shows, not what the region holds.
//
// Threads: the graphics thread ("gfx_loop") only, like the decoder; no locks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Codecs/RfxMessageReader.h"

namespace RDP {
namespace Codecs {

// A vector whose capacity is above `kept` entries shrinks to what it holds: large tables cost what
// their content needs, ordinary ones keep their room so that a steady stream allocates nothing.
template <class T>
void FitLarge(std::vector<T>& v, size_t kept) {
    if (v.capacity() > kept && v.capacity() != v.size()) std::vector<T>(v.begin(), v.end()).swap(v);
}

class CRfxRegionBands {
public:
    // Spans a region of `rects` rectangles may need before it is refused. Overlaps and crossings can
    // make n rectangles into n^2 / 4 spans; what the encoders send (disjoint dirty rectangles, a few
    // spans each) stays far below, and below ~140 rectangles no region can reach it.
    static size_t MaxSpans(size_t rects) { return 4096 + 4 * rects; }

    // Replaces the bands with the union of `rects` (those without pixels are left out). False, and
    // no bands, when the union would take more than MaxSpans(rects.size()) spans. What the sweep
    // used beyond an ordinary region's needs is given back before it returns, and the bands of a
    // large region are held without slack: 16 bytes a band and 8 a span, so for n rectangles at
    // most 64 n bytes and 32 KiB.
    bool Build(const std::vector<RfxRect>& rects);
    void Clear();
    bool empty() const { return bands_.empty(); }
    size_t bandCount() const { return bands_.size(); }
    size_t spanCount() const { return spans_.size(); }

    // Calls draw(piece) with the disjoint pieces of the union inside `area`, each cut to it; pieces
    // stacked in consecutive bands with the same columns come as one. The area's edges count as
    // inside, so a piece that only touches it gives one empty piece (a tile a rectangle only touches
    // has always been drawn through an empty clip).
    template <class Draw>
    void ForEachPiece(const RfxRect& area, Draw&& draw);

private:
    struct Span {
        int32_t left, right;
    };
    struct Band {
        int32_t top, bottom;
        uint32_t first, count;  // its spans in spans_
    };
    struct Edge {
        int32_t y;
        int32_t delta;  // +1 at a top edge, -1 at a bottom edge
        uint32_t from, to;  // the rectangle's columns as indexes into xs_
    };
    struct Piece {
        int32_t left, right, top, bottom;
    };

    void Cover(uint32_t node, uint32_t lo, uint32_t hi, uint32_t from, uint32_t to, int32_t delta);
    void CollectSpans(uint32_t node, uint32_t lo, uint32_t hi);
    void ReleaseScratch();
    template <class Draw>
    static void Emit(const Piece& p, Draw& draw);

    std::vector<Band> bands_;
    std::vector<Span> spans_;
    // Sweep scratch, kept between regions of ordinary size so that a steady stream allocates nothing.
    std::vector<int32_t> xs_;
    std::vector<Edge> edges_;
    std::vector<int32_t> count_;    // per tree node: rectangles covering all of it
    std::vector<int32_t> covered_;  // per tree node: covered width inside it
    size_t collected_ = 0;          // spans the sweep has produced, stored or not
    size_t limit_ = 0;
    // Pieces of the band above, still open for the next band to extend.
    std::vector<Piece> open_, next_;
};

template <class Draw>
void CRfxRegionBands::Emit(const Piece& p, Draw& draw) {
    RfxRect r;
    r.x = p.left;
    r.y = p.top;
    r.width = p.right - p.left;
    r.height = p.bottom - p.top;
    draw(r);
}

template <class Draw>
void CRfxRegionBands::ForEachPiece(const RfxRect& area, Draw&& draw) {
    if (bands_.empty() || area.width < 0 || area.height < 0) return;
    const int64_t left = area.x, top = area.y;
    const int64_t right = left + area.width, bottom = top + area.height;
    // The first band whose bottom reaches the area (bands are disjoint, so bottoms are sorted too).
    size_t lo = 0, hi = bands_.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (bands_[mid].bottom < top) lo = mid + 1;
        else hi = mid;
    }
    open_.clear();
    int64_t lastBottom = INT64_MIN;
    for (size_t b = lo; b < bands_.size() && bands_[b].top <= bottom; ++b) {
        const Band& band = bands_[b];
        const int32_t y0 = static_cast<int32_t>(band.top > top ? band.top : top);
        const int32_t y1 = static_cast<int32_t>(band.bottom < bottom ? band.bottom : bottom);
        if (band.top != lastBottom) {
            for (const Piece& p : open_) Emit(p, draw);
            open_.clear();
        }
        lastBottom = band.bottom;
        const Span* s = spans_.data() + band.first;
        const Span* end = s + band.count;
        size_t l = 0, h = band.count;
        while (l < h) {
            size_t mid = l + (h - l) / 2;
            if (s[mid].right < left) l = mid + 1;
            else h = mid;
        }
        next_.clear();
        size_t o = 0;
        for (s += l; s < end && s->left <= right; ++s) {
            const int32_t x0 = static_cast<int32_t>(s->left > left ? s->left : left);
            const int32_t x1 = static_cast<int32_t>(s->right < right ? s->right : right);
            // Open pieces left of this span end here; one with the same columns goes on below.
            while (o < open_.size() && open_[o].left < x0) Emit(open_[o++], draw);
            if (o < open_.size() && open_[o].left == x0 && open_[o].right == x1) {
                Piece p = open_[o++];
                p.bottom = y1;
                next_.push_back(p);
            } else {
                next_.push_back(Piece{x0, x1, y0, y1});
            }
        }
        while (o < open_.size()) Emit(open_[o++], draw);
        open_.swap(next_);
    }
    for (const Piece& p : open_) Emit(p, draw);
    open_.clear();
}

}  // namespace Codecs
}  // namespace RDP
