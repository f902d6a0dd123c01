#pragma once
// CGlyphCache: the text glyphs and glyph-index fragments the server caches with Cache Glyph and
// Glyph Index orders. Ten glyph caches of the sizes this client announces in its Glyph Cache
// capability set, each glyph a 1-bit mask copied out of the order; 256 fragments of at most 255 bytes.
//
// Threads: the graphics thread only.
#include <cstdint>
#include <vector>

namespace RDP {

struct CGlyph {
    int16_t x = 0;  // the mask's origin relative to the glyph's position
    int16_t y = 0;
    uint16_t cx = 0;
    uint16_t cy = 0;
    std::vector<uint8_t> mask;  // cy rows of (cx + 7) / 8 bytes, the most significant bit leftmost

    bool isSet(unsigned col, unsigned row) const {
        return (mask[row * ((cx + 7u) / 8) + col / 8] & (0x80u >> (col % 8))) != 0;
    }
};

class CGlyphCache {
public:
    static const unsigned kCaches = 10;
    static const unsigned kFragments = 256;

    CGlyphCache();

    // False when the id or index lies beyond the caches or the mask is larger than the cache's cell
    // (nothing is stored). mask holds at least cy rows of (cx + 7) / 8 bytes.
    bool Put(unsigned cacheId, unsigned index, int16_t x, int16_t y, uint16_t cx, uint16_t cy, const uint8_t* mask);
    // Null for an id or index beyond the caches or an empty entry.
    const CGlyph* Get(unsigned cacheId, unsigned index) const;

    void PutFragment(uint8_t index, const uint8_t* data, uint8_t size);
    // The fragment's bytes (an empty one when never stored).
    const std::vector<uint8_t>& GetFragment(uint8_t index) const { return fragments_[index]; }

    void Clear();

private:
    std::vector<CGlyph> glyphs_[kCaches];
    std::vector<uint8_t> fragments_[kFragments];
};

}  // namespace RDP
