#include "Codecs/CRfxRegionBands.h"

#include <algorithm>

namespace RDP {
namespace Codecs {

namespace {

// Scratch beyond this many edges is given back after the sweep: only a region far larger than a
// desktop's dirty rectangles needs it, and it should not stay resident for the session.
const size_t kKeptEdges = 4096;
// Bands and spans beyond this many entries are held at the size of the region they describe: a large
// region keeps what its tiles are drawn through and no growth slack, and gives that back once a
// region of ordinary size replaces it.
const size_t kKeptEntries = 4096;

// Edges of the region's rectangles (16-bit fields, or a channel's size) are far inside this; the
// bound keeps every sum of two of them inside 32 bits.
const int32_t kMaxCoordinate = 1 << 29;

bool HasPixels(const RfxRect& r) {
    return r.width > 0 && r.height > 0 && r.x > -kMaxCoordinate && r.y > -kMaxCoordinate && r.x < kMaxCoordinate &&
           r.y < kMaxCoordinate && r.width < kMaxCoordinate && r.height < kMaxCoordinate;
}

}  // namespace

void CRfxRegionBands::Clear() {
    bands_.clear();
    spans_.clear();
}

void CRfxRegionBands::ReleaseScratch() {
    FitLarge(bands_, kKeptEntries);
    FitLarge(spans_, kKeptEntries);
    if (edges_.capacity() <= kKeptEdges) return;
    std::vector<int32_t>().swap(xs_);
    std::vector<Edge>().swap(edges_);
    std::vector<int32_t>().swap(count_);
    std::vector<int32_t>().swap(covered_);
}

bool CRfxRegionBands::Build(const std::vector<RfxRect>& rects) {
    Clear();
    xs_.clear();
    edges_.clear();
    xs_.reserve(2 * rects.size());
    edges_.reserve(2 * rects.size());
    for (const RfxRect& r : rects) {
        if (!HasPixels(r)) continue;
        xs_.push_back(r.x);
        xs_.push_back(r.x + r.width);
    }
    if (xs_.empty()) {
        ReleaseScratch();
        return true;
    }
    std::sort(xs_.begin(), xs_.end());
    xs_.erase(std::unique(xs_.begin(), xs_.end()), xs_.end());
    for (const RfxRect& r : rects) {
        if (!HasPixels(r)) continue;
        const uint32_t from = static_cast<uint32_t>(std::lower_bound(xs_.begin(), xs_.end(), r.x) - xs_.begin());
        const uint32_t to = static_cast<uint32_t>(std::lower_bound(xs_.begin(), xs_.end(), r.x + r.width) - xs_.begin());
        edges_.push_back(Edge{r.y, 1, from, to});
        edges_.push_back(Edge{r.y + r.height, -1, from, to});
    }
    std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) { return a.y < b.y; });

    // The tree's leaves are the gaps between consecutive column edges.
    const uint32_t leaves = static_cast<uint32_t>(xs_.size() - 1);
    count_.assign(4 * static_cast<size_t>(leaves), 0);
    covered_.assign(4 * static_cast<size_t>(leaves), 0);
    collected_ = 0;
    limit_ = MaxSpans(rects.size());
    bool fits = true;
    for (size_t e = 0; e < edges_.size();) {
        const int32_t y = edges_[e].y;
        for (; e < edges_.size() && edges_[e].y == y; ++e) Cover(1, 0, leaves, edges_[e].from, edges_[e].to, edges_[e].delta);
        if (e == edges_.size()) break;  // the last bottom edge: nothing is covered below it
        const uint32_t first = static_cast<uint32_t>(spans_.size());
        CollectSpans(1, 0, leaves);
        if (collected_ > limit_) {
            fits = false;
            break;
        }
        const uint32_t count = static_cast<uint32_t>(spans_.size()) - first;
        const int32_t bottom = edges_[e].y;
        if (count == 0) continue;
        if (!bands_.empty()) {
            Band& above = bands_.back();
            if (above.bottom == y && above.count == count &&
                std::equal(spans_.begin() + above.first, spans_.begin() + above.first + count, spans_.begin() + first,
                           [](const Span& a, const Span& b) { return a.left == b.left && a.right == b.right; })) {
                above.bottom = bottom;  // the same columns go on: one band
                spans_.resize(first);
                continue;
            }
        }
        bands_.push_back(Band{y, bottom, first, count});
    }
    if (!fits) Clear();
    ReleaseScratch();
    return fits;
}

void CRfxRegionBands::Cover(uint32_t node, uint32_t lo, uint32_t hi, uint32_t from, uint32_t to, int32_t delta) {
    if (to <= lo || hi <= from) return;
    if (from <= lo && hi <= to) {
        count_[node] += delta;
    } else {
        const uint32_t mid = lo + (hi - lo) / 2;
        Cover(2 * node, lo, mid, from, to, delta);
        Cover(2 * node + 1, mid, hi, from, to, delta);
    }
    if (count_[node] > 0) covered_[node] = xs_[hi] - xs_[lo];
    else if (hi - lo == 1) covered_[node] = 0;
    else covered_[node] = covered_[2 * node] + covered_[2 * node + 1];
}

void CRfxRegionBands::CollectSpans(uint32_t node, uint32_t lo, uint32_t hi) {
    if (covered_[node] == 0 || collected_ > limit_) return;
    const int32_t left = xs_[lo], right = xs_[hi];
    if (covered_[node] == right - left) {
        const uint32_t first = bands_.empty() ? 0 : bands_.back().first + bands_.back().count;
        if (spans_.size() > first && spans_.back().right == left) {
            spans_.back().right = right;  // joins the span on its left
        } else {
            spans_.push_back(Span{left, right});
            ++collected_;
        }
        return;
    }
    const uint32_t mid = lo + (hi - lo) / 2;
    CollectSpans(2 * node, lo, mid);
    CollectSpans(2 * node + 1, mid, hi);
}

}  // namespace Codecs
}  // namespace RDP
