#pragma once
// A test-only NSCodec encoder written from the published format: RGB to YCoCg with the chroma
// reduced by the colour-loss level, optional 2 x 2 chroma subsampling (luma rows padded to a
// multiple of 8, chroma averaged over 2 x 2 blocks), each plane run-length coded when that is
// shorter (segments, then the plane's last four bytes raw), and a 20-byte header.
#include <cstdint>
#include <vector>

namespace qeltest {

struct NSCodecPlanes {
    unsigned width = 0, height = 0, lumaWidth = 0, chromaWidth = 0, chromaHeight = 0;
    unsigned colorLoss = 1;
    bool subsampled = false;
    std::vector<uint8_t> y, co, cg;  // rows in stream order
};

// Rows of `rgb` (3 bytes a pixel, red first) in stream order.
inline NSCodecPlanes MakeNSCodecPlanes(const std::vector<uint8_t>& rgb, unsigned width, unsigned height,
                                       unsigned colorLoss, bool subsampled) {
    NSCodecPlanes p;
    p.width = width;
    p.height = height;
    p.colorLoss = colorLoss;
    p.subsampled = subsampled;
    p.lumaWidth = subsampled ? (width + 7) / 8 * 8 : width;
    p.chromaWidth = subsampled ? p.lumaWidth / 2 : width;
    p.chromaHeight = subsampled ? (height + 1) / 2 : height;
    auto at = [&](unsigned x, unsigned y, int c) -> int {
        if (x >= width) x = width - 1;  // padding repeats the edge
        if (y >= height) y = height - 1;
        return rgb[(size_t{y} * width + x) * 3 + c];
    };
    p.y.resize(size_t{p.lumaWidth} * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < p.lumaWidth; ++x)
            p.y[size_t{y} * p.lumaWidth + x] = static_cast<uint8_t>((at(x, y, 0) + 2 * at(x, y, 1) + at(x, y, 2)) >> 2);
    p.co.resize(size_t{p.chromaWidth} * p.chromaHeight);
    p.cg.resize(p.co.size());
    const unsigned block = subsampled ? 2 : 1;
    for (unsigned cy = 0; cy < p.chromaHeight; ++cy)
        for (unsigned cx = 0; cx < p.chromaWidth; ++cx) {
            int co = 0, cg = 0;
            for (unsigned dy = 0; dy < block; ++dy)
                for (unsigned dx = 0; dx < block; ++dx) {
                    const unsigned x = cx * block + dx, y = cy * block + dy;
                    co += at(x, y, 0) - at(x, y, 2);
                    cg += 2 * at(x, y, 1) - at(x, y, 0) - at(x, y, 2);
                }
            const int area = static_cast<int>(block * block);
            // Co = (R - B) / 2 and Cg = (2G - R - B) / 4, stored shifted right by colorLoss - 1.
            const int coStored = (co / area) >> colorLoss;
            const int cgStored = (cg / area) >> (colorLoss + 1);
            p.co[size_t{cy} * p.chromaWidth + cx] = static_cast<uint8_t>(coStored);
            p.cg[size_t{cy} * p.chromaWidth + cx] = static_cast<uint8_t>(cgStored);
        }
    return p;
}

inline std::vector<uint8_t> EncodeNSCodecRle(const std::vector<uint8_t>& d) {
    std::vector<uint8_t> out;
    if (d.size() < 4) return out;
    const size_t body = d.size() - 4;
    size_t i = 0;
    while (i < body) {
        size_t r = 1;
        while (i + r < body && d[i + r] == d[i]) ++r;
        if (r < 2) {
            out.push_back(d[i++]);
            continue;
        }
        out.push_back(d[i]);
        out.push_back(d[i]);
        if (r - 2 < 0xFF) {
            out.push_back(static_cast<uint8_t>(r - 2));
        } else {
            out.push_back(0xFF);
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(r >> (8 * k)));
        }
        i += r;
    }
    out.insert(out.end(), d.end() - 4, d.end());
    return out;
}

inline std::vector<uint8_t> EncodeNSCodec(const NSCodecPlanes& p, bool allowRle = true) {
    std::vector<std::vector<uint8_t>> planes;
    for (const auto* plane : {&p.y, &p.co, &p.cg}) {
        std::vector<uint8_t> rle = allowRle ? EncodeNSCodecRle(*plane) : std::vector<uint8_t>();
        planes.push_back(!rle.empty() && rle.size() < plane->size() ? rle : *plane);
    }
    const std::vector<uint8_t> alpha(size_t{p.width} * p.height, 0xFF);
    std::vector<uint8_t> out;
    auto u32 = [&out](size_t v) {
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    for (const auto& plane : planes) u32(plane.size());
    u32(alpha.size());
    out.push_back(static_cast<uint8_t>(p.colorLoss));
    out.push_back(p.subsampled ? 1 : 0);
    out.push_back(0);
    out.push_back(0);
    for (const auto& plane : planes) out.insert(out.end(), plane.begin(), plane.end());
    out.insert(out.end(), alpha.begin(), alpha.end());
    return out;
}

// What a decoder makes of the planes at pixel (x, y) of stream row y: red, green, blue.
inline void NSCodecModelPixel(const NSCodecPlanes& p, unsigned x, unsigned y, uint8_t rgb[3]) {
    const int Y = p.y[size_t{y} * p.lumaWidth + x];
    const size_t c = p.subsampled ? size_t{y / 2} * p.chromaWidth + x / 2 : size_t{y} * p.width + x;
    const int shift = static_cast<int>(p.colorLoss) - 1;
    const int co = shift < 0 ? 0 : static_cast<int8_t>(static_cast<uint8_t>(p.co[c] << shift));
    const int cg = shift < 0 ? 0 : static_cast<int8_t>(static_cast<uint8_t>(p.cg[c] << shift));
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    rgb[0] = clamp(Y + co - cg);
    rgb[1] = clamp(Y + cg);
    rgb[2] = clamp(Y - co - cg);
}

}  // namespace qeltest
