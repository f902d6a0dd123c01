#pragma once
// CClearCodecDecoder<P>: ClearCodec bitmap streams into 4-byte pixels of type P, alpha 0xFF.
//
// A stream paints up to three layers, in order, over one image store: colour runs (residual), bands
// of vertical bars drawn through two bar caches, and rectangles in a subcodec (raw colours, NSCodec
// through the image decompressor, or RLEX palette runs). A stream with a glyph index keeps its
// image in the glyph cache, where a later stream can name it again; any other stream uses the
// temporary store, which grows to the largest image and keeps what earlier streams left in it.
//
// The stream comes from the server: every coordinate, count, index and length in it is checked
// against the image, the layer or the cache it names, and a stream that fails any of them fails as
// a whole, without a write outside its image or a read outside its data. Bar arrays are kept per
// cache slot and reused while they are large enough, so a steady stream of frames allocates nothing.
//
// Threads: one thread at a time ("gfx_loop").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "Codecs/ClearCodec/ClearCodecFormat.h"
#include "Codecs/IClearCodecDecoder.h"
#include "Codecs/IRdpImageDecompressor.h"
#include "Codecs/RdpImageLimits.h"
#include "Graphics/RdpColor.h"
#include "PAL/RdpTrace.h"
#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Codecs {

template <class P>
class CClearCodecDecoder : public IClearCodecDecoder {
public:
    static_assert(P::kBytes == 4, "ClearCodec decodes to 4-byte pixels");
    using Word = typename P::Word;

    // `decompressor` decodes the NSCodec rectangles; it must outlive the decoder.
    explicit CClearCodecDecoder(IRdpImageDecompressor& decompressor)
        : m_glyphs(), m_vbars(), m_shortVbars(), m_decompressor(decompressor) {}
    ~CClearCodecDecoder() override;
    CClearCodecDecoder(const CClearCodecDecoder&) = delete;
    CClearCodecDecoder& operator=(const CClearCodecDecoder&) = delete;

    bool Decode(RdpReader& source, uint32_t width, uint32_t height, RdpBuffer& out) override;

    // The layers, each over a whole layer's bytes and an image of `width`-pixel rows: `image` is
    // the image's exact range, 4-byte aligned; its height is its length over a row's.
    bool ProcessBands(RdpReader& bands, uint32_t width, RdpBuffer& image);
    bool ProcessSubcodec(RdpReader& subcodecs, uint32_t width, RdpBuffer& image);
    static bool ProcessResidualData(RdpReader& residual, RdpBuffer& image);
    // One RLEX rectangle of width x height pixels; `dest` is its top-left pixel and rows are
    // `stride` pixels apart.
    static bool DecompressRLEXData(RdpReader& data, Word* dest, uint32_t width, uint32_t height, uint32_t stride);

private:
    // Plain entries, zero-filled with the object and freed by the destructor: constructing 50,000
    // owning pointers one by one would cost more than a decode.
    struct GlyphEntry {
        Word* pixels;  // owned; null when empty
        uint32_t width, height;
    };
    struct BarEntry {
        Word* pixels;  // owned; null until the slot is first filled
        uint16_t count;
        uint16_t capacity;
    };
    struct Image {
        Word* pixels;
        uint32_t width, height;
    };

    static bool View(RdpBuffer& image, uint32_t width, Image& view);
    static bool Reserve(BarEntry& bar, unsigned count);
    static void Clear(GlyphEntry& glyph);
    bool DecodeLayers(RdpReader& source, uint32_t width, RdpBuffer& image);
    Word* ImageStore(bool glyph, uint16_t glyphIndex, uint32_t width, uint32_t height);
    // The full bar of one vBar, built into the bar cache unless it was a bar hit; null on failure.
    const BarEntry* ReadVBar(RdpReader& in, Word background, unsigned barHeight);

    GlyphEntry m_glyphs[ClearCodec::kGlyphSlots];
    BarEntry m_vbars[ClearCodec::kVBarSlots];
    BarEntry m_shortVbars[ClearCodec::kShortVBarSlots];
    uint16_t m_shortVbarCursor = 0;  // the slot the next short bar miss fills
    uint16_t m_vbarCursor = 0;       // the slot the next built bar goes to
    std::unique_ptr<Word[]> m_temporary;
    size_t m_temporaryPixels = 0;
    IRdpImageDecompressor& m_decompressor;  // borrowed
};

template <class P>
CClearCodecDecoder<P>::~CClearCodecDecoder() {
    for (GlyphEntry& glyph : m_glyphs) delete[] glyph.pixels;
    for (BarEntry& bar : m_vbars) delete[] bar.pixels;
    for (BarEntry& bar : m_shortVbars) delete[] bar.pixels;
}

template <class P>
void CClearCodecDecoder<P>::Clear(GlyphEntry& glyph) {
    delete[] glyph.pixels;
    glyph = GlyphEntry{};
}

template <class P>
bool CClearCodecDecoder<P>::Decode(RdpReader& source, uint32_t width, uint32_t height, RdpBuffer& out) {
    using namespace ClearCodec;
    out = RdpBuffer();
    if (!source.has(2)) return false;
    const uint8_t flags = source.in_uint8();
    source.in_uint8();  // seqNumber: ordering is the transport's business
    if (flags & kFlagCacheReset) m_shortVbarCursor = m_vbarCursor = 0;
    const bool glyph = flags & kFlagGlyphIndex;
    if ((flags & kFlagGlyphHit) && !glyph) {
        RdpTrace::print(1, "ClearCodec: glyph hit without a glyph index");
        return false;
    }
    uint16_t glyphIndex = 0;
    if (glyph) {
        if (!source.has(2)) return false;
        glyphIndex = source.in_uint16_le();
        if (glyphIndex >= kGlyphSlots) {
            RdpTrace::print(1, "CClearCodec: Invalid glyphIndex = %d", glyphIndex);
            return false;
        }
    }
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        !ImageFits(width, height, 4, kMaxImageBytes)) {
        RdpTrace::print(1, "ClearCodec: image of %u x %u refused", width, height);
        return false;
    }
    const size_t pixels = size_t{width} * height;
    if (flags & kFlagGlyphHit) {
        // A glyph is a run of pixels; it may be drawn in any shape of the same area.
        const GlyphEntry& entry = m_glyphs[glyphIndex];
        if (!entry.pixels || size_t{entry.width} * entry.height != pixels) {
            RdpTrace::print(1, "ClearCodec: glyph %u is empty or not %u x %u", glyphIndex, width, height);
            return false;
        }
        out = RdpBuffer(reinterpret_cast<unsigned char*>(entry.pixels), pixels * 4);
        return true;
    }
    if (glyph && pixels > kMaxGlyphPixels) {
        RdpTrace::print(1, "ClearCodec: glyph of %u x %u is too large", width, height);
        return false;
    }
    Word* store = ImageStore(glyph, glyphIndex, width, height);
    if (!store) {
        RdpTrace::print(1, "Failed to allocate data for ClearCodec image storage");
        return false;
    }
    RdpBuffer image(reinterpret_cast<unsigned char*>(store), pixels * 4);
    if (!DecodeLayers(source, width, image)) {
        // A glyph that failed half-way is not kept for later hits.
        if (glyph) Clear(m_glyphs[glyphIndex]);
        return false;
    }
    out = RdpBuffer(reinterpret_cast<unsigned char*>(store), pixels * 4);
    return true;
}

template <class P>
typename CClearCodecDecoder<P>::Word* CClearCodecDecoder<P>::ImageStore(bool glyph, uint16_t glyphIndex, uint32_t width,
                                                                        uint32_t height) {
    const size_t pixels = size_t{width} * height;
    if (glyph) {
        // A glyph store holds exactly its image, and starts zeroed like any new store.
        GlyphEntry& entry = m_glyphs[glyphIndex];
        if (entry.pixels && size_t{entry.width} * entry.height == pixels) {
            std::memset(entry.pixels, 0, pixels * 4);
        } else {
            Clear(entry);
            entry.pixels = new (std::nothrow) Word[pixels]();
            if (!entry.pixels) return nullptr;
        }
        entry.width = width;
        entry.height = height;
        return entry.pixels;
    }
    if (m_temporaryPixels < pixels) {
        m_temporary.reset();
        m_temporaryPixels = 0;
        m_temporary.reset(new (std::nothrow) Word[pixels]());
        if (!m_temporary) return nullptr;
        m_temporaryPixels = pixels;
    }
    return m_temporary.get();
}

template <class P>
bool CClearCodecDecoder<P>::DecodeLayers(RdpReader& source, uint32_t width, RdpBuffer& image) {
    if (!source.has(12)) {
        RdpTrace::print(1, "ClearCodec: composite payload header cut off");
        return false;
    }
    const uint32_t residualBytes = source.in_uint32_le();
    const uint32_t bandsBytes = source.in_uint32_le();
    const uint32_t subcodecBytes = source.in_uint32_le();
    RdpReader residual, bands, subcodecs;
    // A layer longer than what is left means a cut-off stream; the layers after it would be read
    // from the wrong place.
    if ((residualBytes && !source.in_sub(residual, residualBytes)) ||
        (bandsBytes && !source.in_sub(bands, bandsBytes)) ||
        (subcodecBytes && !source.in_sub(subcodecs, subcodecBytes))) {
        RdpTrace::print(1, "ClearCodec: layer sizes %u, %u, %u exceed the stream", residualBytes, bandsBytes,
                        subcodecBytes);
        return false;
    }
    if (residualBytes && !ProcessResidualData(residual, image)) return false;
    if (bandsBytes && !ProcessBands(bands, width, image)) return false;
    if (subcodecBytes && !ProcessSubcodec(subcodecs, width, image)) return false;
    return true;
}

template <class P>
bool CClearCodecDecoder<P>::View(RdpBuffer& image, uint32_t width, Image& view) {
    if (width == 0 || (reinterpret_cast<uintptr_t>(image.p) & 3)) return false;
    const size_t rows = image.remaining() / 4 / width;
    if (rows > ClearCodec::kMaxSide) return false;
    view = Image{reinterpret_cast<Word*>(image.out_ptr()), width, static_cast<uint32_t>(rows)};
    return true;
}

template <class P>
bool CClearCodecDecoder<P>::ProcessResidualData(RdpReader& residual, RdpBuffer& image) {
    if (reinterpret_cast<uintptr_t>(image.p) & 3) return false;
    Word* const pixels = reinterpret_cast<Word*>(image.out_ptr());
    const size_t total = image.remaining() / 4;
    size_t at = 0;
    while (!residual.empty()) {
        if (!residual.has(4)) {
            RdpTrace::print(1, "ClearCodec: residual run cut off");
            return false;
        }
        const uint8_t blue = residual.in_uint8(), green = residual.in_uint8(), red = residual.in_uint8();
        uint32_t run = 0;
        if (!ClearCodec::ReadRunLength(residual, run)) {
            RdpTrace::print(1, "ClearCodec: residual run length cut off");
            return false;
        }
        // A run past the end of the image is dropped; the next one starts at the same place.
        if (run > total - at) continue;
        std::fill_n(pixels + at, run, P::Make(red, green, blue));
        at += run;
    }
    return true;
}

template <class P>
bool CClearCodecDecoder<P>::Reserve(BarEntry& bar, unsigned count) {
    if (bar.pixels && bar.capacity >= count) return true;
    // Rounded up so that a slot shared by bars of slightly different heights settles quickly.
    const unsigned capacity = std::max(8u, (count + 7) & ~7u);
    Word* pixels = new (std::nothrow) Word[capacity];
    if (!pixels) return false;
    delete[] bar.pixels;  // the replaced array
    bar.pixels = pixels;
    bar.capacity = static_cast<uint16_t>(capacity);
    return true;
}

template <class P>
const typename CClearCodecDecoder<P>::BarEntry* CClearCodecDecoder<P>::ReadVBar(RdpReader& in, Word background,
                                                                                unsigned barHeight) {
    using namespace ClearCodec;
    if (!in.has(2)) return nullptr;
    const uint16_t header = in.in_uint16_le();
    if (header & kVBarHit) {
        const BarEntry& bar = m_vbars[header & 0x7FFF];
        if (!bar.pixels || bar.count < barHeight) {
            RdpTrace::print(1, "ClearCodec: bar %u is empty or shorter than %u", header & 0x7FFF, barHeight);
            return nullptr;
        }
        return &bar;
    }
    const BarEntry* shortBar = nullptr;
    unsigned yOn = 0, yOff = 0;
    if (header & kShortVBarHit) {
        if (!in.has(1)) return nullptr;
        yOn = in.in_uint8();
        shortBar = &m_shortVbars[header & 0x3FFF];
        if (!shortBar->pixels) {
            RdpTrace::print(1, "ClearCodec: short bar %u is empty", header & 0x3FFF);
            return nullptr;
        }
        yOff = yOn + shortBar->count;
        if (yOff > barHeight) return nullptr;
    } else {
        yOn = header & 0xFF;
        yOff = (header >> 8) & 0x3F;
        if (yOff < yOn || yOff > barHeight) {
            RdpTrace::print(1, "ClearCodec: short bar rows %u to %u outside a bar of %u", yOn, yOff, barHeight);
            return nullptr;
        }
        const unsigned count = yOff - yOn;
        if (!in.has(size_t{count} * 3)) {
            RdpTrace::print(1, "ClearCodec: short bar pixels cut off");
            return nullptr;
        }
        BarEntry& bar = m_shortVbars[m_shortVbarCursor];
        if (!Reserve(bar, count)) return nullptr;
        const unsigned char* p = in.p;
        for (unsigned i = 0; i < count; ++i, p += 3) bar.pixels[i] = P::Make(p[2], p[1], p[0]);
        in.p += size_t{count} * 3;
        bar.count = static_cast<uint16_t>(count);
        m_shortVbarCursor = static_cast<uint16_t>((m_shortVbarCursor + 1) % kShortVBarSlots);
        shortBar = &bar;
    }
    BarEntry& bar = m_vbars[m_vbarCursor];
    if (!Reserve(bar, barHeight)) return nullptr;
    Word* const out = bar.pixels;
    std::fill(out, out + yOn, background);
    std::copy(shortBar->pixels, shortBar->pixels + (yOff - yOn), out + yOn);
    std::fill(out + yOff, out + barHeight, background);
    bar.count = static_cast<uint16_t>(barHeight);
    m_vbarCursor = static_cast<uint16_t>((m_vbarCursor + 1) % kVBarSlots);
    return &bar;
}

template <class P>
bool CClearCodecDecoder<P>::ProcessBands(RdpReader& bands, uint32_t width, RdpBuffer& image) {
    using namespace ClearCodec;
    Image view;
    if (!View(image, width, view)) return false;
    while (!bands.empty()) {
        if (!bands.has(kBandHeaderBytes)) {
            RdpTrace::print(1, "ClearCodec: band header cut off");
            return false;
        }
        const uint16_t xStart = bands.in_uint16_le(), xEnd = bands.in_uint16_le();
        const uint16_t yStart = bands.in_uint16_le(), yEnd = bands.in_uint16_le();
        const uint8_t blue = bands.in_uint8(), green = bands.in_uint8(), red = bands.in_uint8();
        if (xEnd < xStart) continue;  // a band without bars
        if (yEnd < yStart || yEnd - yStart + 1u > kMaxBandHeight || xEnd >= view.width || yEnd >= view.height) {
            RdpTrace::print(1, "ClearCodec: band %u-%u x %u-%u outside a %u x %u image", xStart, xEnd, yStart, yEnd,
                            view.width, view.height);
            return false;
        }
        const unsigned barHeight = yEnd - yStart + 1u;
        const Word background = P::Make(red, green, blue);
        Word* column = view.pixels + size_t{yStart} * view.width + xStart;
        for (unsigned x = xStart; x <= xEnd; ++x, ++column) {
            const BarEntry* bar = ReadVBar(bands, background, barHeight);
            if (!bar) return false;
            const Word* src = bar->pixels;
            Word* dst = column;
            for (unsigned y = 0; y < barHeight; ++y, dst += view.width) *dst = src[y];
        }
    }
    return true;
}

template <class P>
bool CClearCodecDecoder<P>::ProcessSubcodec(RdpReader& subcodecs, uint32_t width, RdpBuffer& image) {
    using namespace ClearCodec;
    Image view;
    if (!View(image, width, view)) return false;
    while (!subcodecs.empty()) {
        if (!subcodecs.has(kSubcodecHeaderBytes)) {
            RdpTrace::print(1, "ClearCodec: subcodec header cut off");
            return false;
        }
        const uint16_t xStart = subcodecs.in_uint16_le(), yStart = subcodecs.in_uint16_le();
        const uint16_t w = subcodecs.in_uint16_le(), h = subcodecs.in_uint16_le();
        const uint32_t byteCount = subcodecs.in_uint32_le();
        const uint8_t id = subcodecs.in_uint8();
        RdpReader data;
        if (!subcodecs.in_sub(data, byteCount)) {
            RdpTrace::print(1, "ClearCodec: Not enough bytes within the subcodec data (needed %d but have only %d)",
                            static_cast<int>(byteCount), static_cast<int>(subcodecs.remaining()));
            return false;
        }
        if (uint32_t{xStart} + w > view.width || uint32_t{yStart} + h > view.height) {
            RdpTrace::print(1, "ClearCodec: subcodec rectangle %u,%u %u x %u outside a %u x %u image", xStart, yStart,
                            w, h, view.width, view.height);
            return false;
        }
        Word* const topLeft = view.pixels + size_t{yStart} * view.width + xStart;
        switch (id) {
            case kSubcodecRaw: {
                // Whole pixels only: a remainder of one or two bytes is ignored.
                const size_t count = data.remaining() / 3;
                if (w == 0 || count > size_t{w} * h) {
                    RdpTrace::print(1, "ClearCodec: raw subcodec of %u pixels for %u x %u", unsigned(count), w, h);
                    return false;
                }
                const unsigned char* p = data.p;
                for (size_t done = 0, row = 0; done < count; ++row) {
                    const size_t n = std::min<size_t>(w, count - done);
                    Word* dst = topLeft + row * view.width;
                    for (size_t i = 0; i < n; ++i, p += 3) dst[i] = P::Make(p[2], p[1], p[0]);
                    done += n;
                }
                break;
            }
            case kSubcodecNSCodec: {
                const size_t capacity = (size_t{view.width} * view.height - (topLeft - view.pixels)) * 4;
                if (!m_decompressor.DecompressNScodec(data, w, h, reinterpret_cast<uint32_t*>(topLeft), capacity,
                                                      static_cast<int32_t>(view.width)))
                    return false;
                break;
            }
            case kSubcodecRlex:
                if (!DecompressRLEXData(data, topLeft, w, h, view.width)) return false;
                break;
            default:
                RdpTrace::print(1, "Unknown subcodec ID %d", id);
                return false;
        }
    }
    return true;
}

template <class P>
bool CClearCodecDecoder<P>::DecompressRLEXData(RdpReader& data, Word* dest, uint32_t width, uint32_t height,
                                               uint32_t stride) {
    if (!data.has(1)) return false;
    const unsigned paletteCount = data.in_uint8();
    if (paletteCount == 0 || !data.has(size_t{paletteCount} * 3)) {
        RdpTrace::print(1, "ClearCodec: RLEX palette of %u entries refused", paletteCount);
        return false;
    }
    Word palette[256];
    for (unsigned i = 0; i < paletteCount; ++i) {
        const uint8_t blue = data.in_uint8(), green = data.in_uint8(), red = data.in_uint8();
        palette[i] = P::Make(red, green, blue);
    }
    // stopIndex takes as many low bits as the largest index needs (at least one), suiteDepth the rest.
    unsigned indexBits = 1;
    while ((paletteCount - 1) >> indexBits) ++indexBits;
    const unsigned stopMask = (1u << indexBits) - 1;

    uint64_t left = uint64_t{width} * height;
    uint32_t x = 0;
    size_t rowStart = 0;
    auto put = [&](Word colour, uint32_t n) {
        while (n) {
            const uint32_t k = std::min(n, width - x);
            std::fill_n(dest + rowStart + x, k, colour);
            x += k;
            n -= k;
            if (x == width) {
                x = 0;
                rowStart += stride;
            }
        }
    };
    while (!data.empty()) {
        const uint8_t segment = data.in_uint8();
        uint32_t run = 0;
        if (!ClearCodec::ReadRunLength(data, run)) {
            RdpTrace::print(1, "ClearCodec: RLEX run length cut off");
            return false;
        }
        const unsigned stopIndex = segment & stopMask;
        const unsigned suiteDepth = segment >> indexBits;
        const uint64_t count = uint64_t{run} + suiteDepth + 1;
        if (stopIndex >= paletteCount || suiteDepth > stopIndex || count > left) {
            RdpTrace::print(1, "ClearCodec: RLEX segment %u-%u x %u outside its palette or rectangle",
                            stopIndex - suiteDepth, stopIndex, run);
            return false;
        }
        left -= count;
        const unsigned startIndex = stopIndex - suiteDepth;
        put(palette[startIndex], run);
        for (unsigned i = startIndex; i <= stopIndex; ++i) put(palette[i], 1);
    }
    return true;
}

extern template class CClearCodecDecoder<RdpColorRGBA>;

}  // namespace Codecs
}  // namespace RDP
