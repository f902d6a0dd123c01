#include "Graphics/CGlyphCache.h"

#include "Session/Capabilities/ClientCapabilities.h"

namespace RDP {

namespace {
// Entries and the most mask bytes of one glyph, by cache id: what the capability set announces.
const decltype(ClientCapabilities::glyphCache) kAnnounced{};
const uint16_t (&kEntries)[CGlyphCache::kCaches] = kAnnounced.cacheEntries;
const uint16_t (&kMaxCellSize)[CGlyphCache::kCaches] = kAnnounced.cacheMaximumCellSize;
}  // namespace

CGlyphCache::CGlyphCache() { Clear(); }

void CGlyphCache::Clear() {
    for (unsigned i = 0; i < kCaches; ++i) {
        glyphs_[i].clear();
        glyphs_[i].resize(kEntries[i]);
    }
    for (auto& f : fragments_) f.clear();
}

bool CGlyphCache::Put(unsigned cacheId, unsigned index, int16_t x, int16_t y, uint16_t cx, uint16_t cy,
                      const uint8_t* mask) {
    if (cacheId >= kCaches || index >= kEntries[cacheId]) return false;
    const uint64_t bytes = (static_cast<uint64_t>(cx) + 7) / 8 * cy;
    // Servers size the cell by the padded mask; the rows alone must fit.
    if (bytes > kMaxCellSize[cacheId]) return false;
    CGlyph& g = glyphs_[cacheId][index];
    g.x = x;
    g.y = y;
    g.cx = cx;
    g.cy = cy;
    g.mask.assign(mask, mask + bytes);
    return true;
}

const CGlyph* CGlyphCache::Get(unsigned cacheId, unsigned index) const {
    if (cacheId >= kCaches || index >= kEntries[cacheId]) return nullptr;
    const CGlyph& g = glyphs_[cacheId][index];
    return g.mask.empty() ? nullptr : &g;
}

void CGlyphCache::PutFragment(uint8_t index, const uint8_t* data, uint8_t size) {
    fragments_[index].assign(data, data + size);
}

}  // namespace RDP
