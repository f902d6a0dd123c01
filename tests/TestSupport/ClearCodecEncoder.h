/*
 * Turns an image and a plan into a stream of three layers: residual runs, bands and subcodec
 * rectangles. Encode builds the last two first and marks the pixels they cover, so that the
 * residual can stretch its current run over those pixels. Stream then writes the three sizes and
 * the layers, residual in front. Bar caches, cursors and the sequence number live on between
 * calls, so one encoder's streams must be decoded in the order they were made.
 */
#pragma once
// A test-only ClearCodec encoder written from the published format.
//
// The caller's plan says which rectangles become bands and which subcodec rectangles (raw, NSCodec
// or RLEX); the residual layer carries the rest of the image, every planned pixel continuing the run
// before it, so a band or subcodec that fails to draw shows in the result. The encoder mirrors the
// decoder's two bar caches and cursors: a band column is a bar hit when the same bar was built
// before, a short-bar hit when its part between the background rows was sent before, and a
// short-bar miss otherwise.
#include <cstdint>
#include <map>
#include <vector>

#include "tests/TestSupport/NSCodecEncoder.h"

namespace qeltest {

// An image of 0xRRGGBB pixels, rows packed, top row first.
struct ClearImage {
    unsigned width = 0, height = 0;
    std::vector<uint32_t> rgb;

    ClearImage() = default;
    ClearImage(unsigned w, unsigned h, uint32_t fill = 0) : width(w), height(h), rgb(size_t{w} * h, fill) {}
    uint32_t& at(unsigned x, unsigned y) { return rgb[size_t{y} * width + x]; }
    uint32_t at(unsigned x, unsigned y) const { return rgb[size_t{y} * width + x]; }
};

class ClearCodecEncoder {
public:
    using Bytes = std::vector<uint8_t>;
    enum Subcodec : uint8_t { kRaw = 0, kNSCodec = 1, kRlex = 2 };
    struct BandRect {
        unsigned x0, x1, y0, y1;  // inclusive
        uint32_t background;
    };
    struct SubRect {
        unsigned x, y, width, height;
        Subcodec id;
    };
    struct Plan {
        std::vector<BandRect> bands;
        std::vector<SubRect> subcodecs;
    };
    struct Stats {
        unsigned vbarHits = 0, shortHits = 0, shortMisses = 0, raw = 0, nscodec = 0, rlex = 0, rlexSuites = 0;
    };

    // One stream for `image`; glyphIndex >= 0 stores it under that index. `expected`, when given,
    // receives what a decoder makes of it (the NSCodec rectangles are lossy).
    Bytes Encode(const ClearImage& image, const Plan& plan, int glyphIndex = -1, bool cacheReset = false,
                 ClearImage* expected = nullptr) {
        // Only the cursors go back to zero. The stored bars and their index maps stay, so a bar
        // sent before the reset still counts as a hit until its slot is overwritten.
        if (cacheReset) m_vbarCursor = m_shortCursor = 0;
        ClearImage result = image;
        std::vector<bool> planned(image.rgb.size(), false);
        Bytes bands, subcodecs;
        // Order matters here: every column can change the caches, so an earlier band decides which
        // columns of a later one are hits.
        for (const BandRect& b : plan.bands) {
            AppendBand(bands, image, b);
            for (unsigned y = b.y0; y <= b.y1; ++y)
                for (unsigned x = b.x0; x <= b.x1; ++x) planned[size_t{y} * image.width + x] = true;
        }
        for (const SubRect& r : plan.subcodecs) {
            AppendSubcodec(subcodecs, image, r, result);
            for (unsigned y = r.y; y < r.y + r.height; ++y)
                for (unsigned x = r.x; x < r.x + r.width; ++x) planned[size_t{y} * image.width + x] = true;
        }
        if (expected) *expected = result;
        const uint8_t flags = static_cast<uint8_t>((glyphIndex >= 0 ? 0x01 : 0) | (cacheReset ? 0x04 : 0));
        // The residual has to come last, because planned is complete only after both loops. m_seq
        // is one byte and goes from 255 back to 0.
        return Stream(flags, m_seq++, glyphIndex, Residual(image, planned), bands, subcodecs);
    }

    // Flags 0x03 make Stream stop after the glyph index, so the empty layers add nothing. The call
    // uses up a sequence number but leaves the bar caches alone.
    Bytes GlyphHit(uint16_t index) { return Stream(0x03, m_seq++, index, {}, {}, {}); }

    const Stats& stats() const { return m_stats; }

    // ---- pieces, for hand-built streams ----
    static void U16(Bytes& out, unsigned v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void U32(Bytes& out, uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    static void Bgr(Bytes& out, uint32_t rgb) {
        out.push_back(static_cast<uint8_t>(rgb));
        out.push_back(static_cast<uint8_t>(rgb >> 8));
        out.push_back(static_cast<uint8_t>(rgb >> 16));
    }
    // An all-ones value announces a wider field, which holds the whole run and not the remainder:
    // 254 gives FE, 255 gives FF FF 00, and 65535 gives FF FF FF FF FF 00 00.
    static void RunLength(Bytes& out, uint32_t run) {
        if (run < 0xFF) {
            out.push_back(static_cast<uint8_t>(run));
            return;
        }
        out.push_back(0xFF);
        if (run < 0xFFFF) {
            U16(out, run);
            return;
        }
        U16(out, 0xFFFF);
        U32(out, run);
    }
    // Flags, sequence number, glyph index when flag 0x01 is set, then the composite payload unless
    // the stream is a glyph hit.
    static Bytes Stream(uint8_t flags, uint8_t seq, int glyphIndex, const Bytes& residual, const Bytes& bands,
                        const Bytes& subcodecs) {
        Bytes s{flags, seq};
        if (flags & 0x01) U16(s, static_cast<unsigned>(glyphIndex));
        if ((flags & 0x03) == 0x03) return s;
        U32(s, static_cast<uint32_t>(residual.size()));
        U32(s, static_cast<uint32_t>(bands.size()));
        U32(s, static_cast<uint32_t>(subcodecs.size()));
        for (const Bytes* layer : {&residual, &bands, &subcodecs}) s.insert(s.end(), layer->begin(), layer->end());
        return s;
    }
    static void BandHeader(Bytes& out, unsigned x0, unsigned x1, unsigned y0, unsigned y1, uint32_t background) {
        for (unsigned v : {x0, x1, y0, y1}) U16(out, v);
        Bgr(out, background);
    }
    static void SubcodecHeader(Bytes& out, unsigned x, unsigned y, unsigned w, unsigned h, size_t bytes, uint8_t id) {
        for (unsigned v : {x, y, w, h}) U16(out, v);
        U32(out, static_cast<uint32_t>(bytes));
        out.push_back(id);
    }
    // The palette and segments of one RLEX rectangle of `pixels` (0xRRGGBB, row after row).
    static Bytes Rlex(const std::vector<uint32_t>& pixels, Stats* stats = nullptr) {
        std::vector<uint32_t> palette;
        std::map<uint32_t, unsigned> index;
        std::vector<unsigned> indices;
        for (uint32_t p : pixels) {
            auto it = index.find(p);
            if (it == index.end()) {
                it = index.emplace(p, static_cast<unsigned>(palette.size())).first;
                palette.push_back(p);
            }
            indices.push_back(it->second);
        }
        Bytes out{static_cast<uint8_t>(palette.size())};
        for (uint32_t p : palette) Bgr(out, p);
        // Finds the fewest bits, at least one, that hold the highest index: 5 colours need 3 bits,
        // since 4 >> 3 is zero. The other 5 bits of the byte then carry a suite depth of up to 31.
        unsigned bits = 1;
        while ((palette.size() - 1) >> bits) ++bits;
        const unsigned maxDepth = (1u << (8 - bits)) - 1;
        for (size_t i = 0; i < indices.size();) {
            // A run of the start index, then a suite rising by one from it.
            size_t k = 1;
            while (i + k < indices.size() && indices[i + k] == indices[i]) ++k;
            // With three colours and the indexes 0 0 0 1 2, k is 3, stop and depth both reach 2,
            // and the byte becomes 2 | (2 << 2) = 10.
            unsigned stop = indices[i], depth = 0;
            size_t j = i + k;
            while (j < indices.size() && depth < maxDepth && indices[j] == stop + 1) ++stop, ++depth, ++j;
            if (depth && stats) ++stats->rlexSuites;
            out.push_back(static_cast<uint8_t>(stop | (depth << bits)));
            // One less than k, because the suite draws the start index itself: in the example 2
            // run pixels and 3 suite pixels make up the 5.
            RunLength(out, static_cast<uint32_t>(k - 1));
            i = j;
        }
        return out;
    }

private:
    // A planned pixel takes the current colour and so lengthens the run: A, planned, A, B becomes
    // three of A and one of B. A planned first pixel keeps its own colour, as no run comes before
    // it.
    static Bytes Residual(const ClearImage& image, const std::vector<bool>& planned) {
        Bytes out;
        uint32_t colour = image.rgb.empty() ? 0 : image.rgb[0];
        uint32_t run = 0;
        for (size_t i = 0; i < image.rgb.size(); ++i) {
            const uint32_t p = planned[i] ? colour : image.rgb[i];
            if (run && p == colour) {
                ++run;
                continue;
            }
            if (run) {
                Bgr(out, colour);
                RunLength(out, run);
            }
            colour = p;
            run = 1;
        }
        if (run) {
            Bgr(out, colour);
            RunLength(out, run);
        }
        return out;
    }

    // Each column takes the first form that fits: two bytes for a known bar, three for a known
    // middle, otherwise two bytes plus three per pixel. In the last form yOff shares its word with
    // the two marker bits and must stay below 64, so a band should have at most 63 rows.
    void AppendBand(Bytes& out, const ClearImage& image, const BandRect& b) {
        BandHeader(out, b.x0, b.x1, b.y0, b.y1, b.background);
        const unsigned height = b.y1 - b.y0 + 1;
        for (unsigned x = b.x0; x <= b.x1; ++x) {
            std::vector<uint32_t> bar(height);
            for (unsigned y = 0; y < height; ++y) bar[y] = image.at(x, b.y0 + y);
            auto hit = m_vbarIndex.find(bar);
            // Entries are not removed from the index map, so once the cursor has wrapped, one may
            // name a slot that now holds another bar. Comparing the slot's content turns such an
            // entry into a miss.
            if (hit != m_vbarIndex.end() && m_vbars[hit->second] == bar) {
                U16(out, 0x8000 | hit->second);
                ++m_stats.vbarHits;
                continue;
            }
            unsigned yOn = 0, yOff = height;
            while (yOn < height && bar[yOn] == b.background) ++yOn;
            while (yOff > yOn && bar[yOff - 1] == b.background) --yOff;
            // A column of pure background leaves both at height. Setting them to zero sends it as
            // an empty middle, which is cached like any other short bar.
            if (yOn == yOff) yOn = yOff = 0;
            const std::vector<uint32_t> middle(bar.begin() + yOn, bar.begin() + yOff);
            auto shortHit = m_shortIndex.find(middle);
            if (shortHit != m_shortIndex.end() && m_shorts[shortHit->second] == middle) {
                U16(out, 0x4000 | shortHit->second);
                out.push_back(static_cast<uint8_t>(yOn));
                ++m_stats.shortHits;
            } else {
                // For the column B B R G B on background B, yOn is 2 and yOff is 4, so the word is
                // 0x0402 and two pixels follow.
                U16(out, yOn | (yOff << 8));
                for (uint32_t p : middle) Bgr(out, p);
                m_shorts[m_shortCursor] = middle;
                m_shortIndex[middle] = m_shortCursor;
                m_shortCursor = (m_shortCursor + 1) % 16384;
                ++m_stats.shortMisses;
            }
            // Short hits and short misses both produce a new full bar and take a slot; a full-bar
            // hit has already continued and moves no cursor. A decoder that advanced differently
            // would resolve later indexes to other bars.
            m_vbars[m_vbarCursor] = bar;
            m_vbarIndex[bar] = m_vbarCursor;
            m_vbarCursor = (m_vbarCursor + 1) % 32768;
        }
    }

    void AppendSubcodec(Bytes& out, const ClearImage& image, const SubRect& r, ClearImage& result) {
        std::vector<uint32_t> pixels;
        for (unsigned y = r.y; y < r.y + r.height; ++y)
            for (unsigned x = r.x; x < r.x + r.width; ++x) pixels.push_back(image.at(x, y));
        Bytes data;
        if (r.id == kRaw) {
            for (uint32_t p : pixels) Bgr(data, p);
            ++m_stats.raw;
        } else if (r.id == kRlex) {
            data = Rlex(pixels, &m_stats);
            ++m_stats.rlex;
        } else {
            std::vector<uint8_t> rgb;
            for (uint32_t p : pixels)
                for (int shift : {16, 8, 0}) rgb.push_back(static_cast<uint8_t>(p >> shift));
            // Colour-loss level 1 still drops low chroma bits even without subsampling: pure red
            // FF0000 comes back as FE0000. That is why result takes the model's pixels here and
            // not the image's.
            const NSCodecPlanes planes = MakeNSCodecPlanes(rgb, r.width, r.height, 1, false);
            data = EncodeNSCodec(planes);
            for (unsigned y = 0; y < r.height; ++y)
                for (unsigned x = 0; x < r.width; ++x) {
                    uint8_t c[3];
                    NSCodecModelPixel(planes, x, y, c);
                    result.at(r.x + x, r.y + y) = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
                }
            ++m_stats.nscodec;
        }
        SubcodecHeader(out, r.x, r.y, r.width, r.height, data.size(), r.id);
        out.insert(out.end(), data.begin(), data.end());
    }

    // The slot counts match the bits left beside the markers: 15 under 0x8000 and 14 under 0x4000.
    // An unwritten slot cannot be hit, since a hit also needs an entry in the index map.
    std::vector<std::vector<uint32_t>> m_vbars = std::vector<std::vector<uint32_t>>(32768);
    std::vector<std::vector<uint32_t>> m_shorts = std::vector<std::vector<uint32_t>>(16384);
    std::map<std::vector<uint32_t>, unsigned> m_vbarIndex, m_shortIndex;
    unsigned m_vbarCursor = 0, m_shortCursor = 0;
    uint8_t m_seq = 0;
    Stats m_stats;
};

}  // namespace qeltest
