#pragma once
// A decode a band of rows at a time checked against a decode of the whole bitmap: the same outcome
// and, when it succeeds, the same pixels; every band lies inside the bitmap, finished rows come
// once each and from the bottom up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "Codecs/CRowBands.h"

namespace qelfuzz {

class BandCollector : public RDP::Codecs::IRowBandSink {
public:
    BandCollector(uint32_t width, uint32_t height)
        : m_width(width), m_next(height), m_pixels(size_t{width} * height) {}
    void DrawRows(uint32_t top, uint32_t count, const uint32_t* pixels) override {
        if (count == 0 || top + count != m_next) __builtin_trap();
        m_next = top;
        std::memcpy(&m_pixels[size_t{top} * m_width], pixels, size_t{count} * m_width * 4);
    }
    bool complete() const { return m_next == 0; }
    const std::vector<uint32_t>& pixels() const { return m_pixels; }

private:
    uint32_t m_width;
    uint32_t m_next;  // the top row of the last band: bands come bottom up, each right above the last
    std::vector<uint32_t> m_pixels;
};

// whole: the whole bitmap's packed rows (top row first) when wholeOk. decode: the banded decode.
inline void CheckBands(uint32_t width, uint32_t height, uint32_t bandRows, bool keepRowBelow, bool wholeOk,
                       const uint32_t* whole, const std::function<int(RDP::Codecs::CRowBands&)>& decode) {
    if (!width || !height || !bandRows) return;
    std::vector<uint32_t> buffer(RDP::Codecs::CRowBands::BufferPixels(bandRows, width));
    BandCollector collector(width, height);
    RDP::Codecs::CRowBands bands(buffer.data(), bandRows, width, height, collector, keepRowBelow);
    const bool ok = decode(bands) == 1;
    if (ok != wholeOk) __builtin_trap();
    if (!ok) return;
    if (!collector.complete()) __builtin_trap();
    if (std::memcmp(collector.pixels().data(), whole, size_t{width} * height * 4) != 0) __builtin_trap();
}

}  // namespace qelfuzz
