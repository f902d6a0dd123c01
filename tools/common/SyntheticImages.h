#pragma once
// Pictures made from a fixed seed: a photograph-like one (continuous tones with detail at every
// scale and a little sensor grain) and noise. The instruction-count program encodes them itself,
// and the pattern program shows them on the test servers' displays so real encoders get the same
// kind of content. Header only: the instruction-count program is cross-built without the tools.
//
// The photo uses float arithmetic and sin/cos, so another machine's library may round a pixel
// differently; recordings are checked by the hash of what they decode to, never against this.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace QelTools {

// The pictures' generator. One generator made both pictures of the instruction count, photo first.
struct PictureRandom {
    uint32_t seed = 12345;
    uint32_t Next() { return seed = seed * 1664525u + 1013904223u; }
};

// B, G, R, A bytes (A = 255), top row first, rows packed.
inline std::vector<uint8_t> MakePhoto(unsigned width, unsigned height, PictureRandom& random) {
    const unsigned gw = width / 32 + 2, gh = height / 32 + 2;
    std::vector<float> coarse(size_t{gw} * gh * 3);
    for (float& v : coarse) v = float(random.Next() >> 24);
    std::vector<uint8_t> bgra(size_t{width} * height * 4);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const float fx = x / 32.0f, fy = y / 32.0f;
            const unsigned ix = unsigned(fx), iy = unsigned(fy);
            const float tx = fx - ix, ty = fy - iy;
            uint8_t* p = &bgra[(size_t{y} * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                auto g = [&](unsigned a, unsigned b) { return coarse[(size_t{b} * gw + a) * 3 + c]; };
                float v = (g(ix, iy) * (1 - tx) + g(ix + 1, iy) * tx) * (1 - ty) +
                          (g(ix, iy + 1) * (1 - tx) + g(ix + 1, iy + 1) * tx) * ty;
                v += 20 * std::sin(x * 0.05f + c) * std::cos(y * 0.07f) + float(int(random.Next() >> 29) - 4);
                p[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            p[3] = 0xFF;
        }
    return bgra;
}

// B, G, R, A bytes as MakePhoto gives them, every colour byte random.
inline std::vector<uint8_t> MakeNoise(unsigned width, unsigned height, PictureRandom& random) {
    const size_t pixels = size_t{width} * height;
    std::vector<uint8_t> bgra(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t r = random.Next();
        bgra[i * 4] = uint8_t(r >> 8), bgra[i * 4 + 1] = uint8_t(r >> 16), bgra[i * 4 + 2] = uint8_t(r >> 24);
        bgra[i * 4 + 3] = 0xFF;
    }
    return bgra;
}

}  // namespace QelTools
