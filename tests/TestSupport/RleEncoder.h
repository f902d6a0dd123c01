#pragma once
// A test-only interleaved RLE bitmap encoder written from the published format. It uses background
// runs (copies of the scanline below, never on the first scanline and never two in a row), colour
// runs and colour images, with short, extended and 16-bit lengths. Enough for realistic fixtures.
#include <cstdint>
#include <vector>

namespace qeltest {

// `pixels` are wire values (an 8-bit index, a 15/16-bit word or a 24-bit blue-green-red value),
// scanlines in stream order: the first is the image's bottom row.
inline std::vector<uint8_t> EncodeInterleavedRle(const std::vector<uint32_t>& pixels, unsigned width, unsigned height,
                                                 unsigned bytesPerPixel) {
    std::vector<uint8_t> out;
    const size_t total = size_t{width} * height;
    auto color = [&](uint32_t v) {
        for (unsigned k = 0; k < bytesPerPixel; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    // Regular order with a 5-bit length, an extended byte (32 to 287) or a 16-bit mega length.
    auto header = [&](uint8_t regular, uint8_t mega, size_t n) {
        if (n < 32) {
            out.push_back(static_cast<uint8_t>(regular | n));
        } else if (n < 288) {
            out.push_back(regular);
            out.push_back(static_cast<uint8_t>(n - 32));
        } else {
            out.push_back(mega);
            out.push_back(static_cast<uint8_t>(n));
            out.push_back(static_cast<uint8_t>(n >> 8));
        }
    };
    auto sameAsBelow = [&](size_t at) {
        size_t n = 0;
        while (at >= width && at + n < total && n < 0xFFFF && pixels[at + n] == pixels[at + n - width]) ++n;
        return n;
    };
    auto repeats = [&](size_t at) {
        size_t n = 1;
        while (at + n < total && n < 0xFFFF && pixels[at + n] == pixels[at]) ++n;
        return n;
    };
    size_t pos = 0;
    bool lastWasBackground = false;
    while (pos < total) {
        const size_t below = lastWasBackground ? 0 : sameAsBelow(pos);
        if (below >= 4 || (below && pos + below == total)) {
            header(0x00, 0xF0, below);
            pos += below;
            lastWasBackground = true;
            continue;
        }
        lastWasBackground = false;
        const size_t run = repeats(pos);
        if (run >= 3) {
            header(0x60, 0xF3, run);
            color(pixels[pos]);
            pos += run;
            continue;
        }
        size_t n = 1;
        while (pos + n < total && n < 0xFFFF && repeats(pos + n) < 3 && sameAsBelow(pos + n) < 4) ++n;
        header(0x80, 0xF4, n);
        for (size_t i = 0; i < n; ++i) color(pixels[pos + i]);
        pos += n;
    }
    return out;
}

}  // namespace qeltest
