// qelrdp-pattern: the end-to-end tests' desktop, a fixed test pattern the shadow server's display
// shows (colour bars, gradients and small text-like strokes), written as xwd for xwud and as PNG.
//   qelrdp-pattern [--photo | --noise] WIDTH HEIGHT OUT.xwd [OUT.png]
// --photo draws the photograph-like picture and --noise the noise of the instruction count instead
// (tools/common/SyntheticImages.h), so the servers encode that kind of content for recordings.
// The peer scripts put a clock over the bottom-right corner; the comparisons leave that area out.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/ImageFiles.h"
#include "common/SyntheticImages.h"

using namespace QelTools;

namespace {

void Put(RgbaImage& image, uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    if (x >= image.width || y >= image.height) return;
    uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 0xFF;
}

void Draw(RgbaImage& image) {
    const uint32_t w = image.width, h = image.height;
    const uint32_t barsEnd = h / 3, gradientsEnd = 2 * h / 3;
    static const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                       {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    for (uint32_t y = 0; y < barsEnd; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* c = bars[x * 8 / w];
            Put(image, x, y, c[0], c[1], c[2]);
        }
    }
    // Four bands: red, green, blue and grey ramps, every level of 0..255 across the width.
    const uint32_t band = (gradientsEnd - barsEnd) / 4;
    for (uint32_t y = barsEnd; y < gradientsEnd; ++y) {
        const uint32_t which = band ? (y - barsEnd) / band : 0;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t v = static_cast<uint8_t>(x * 256 / w);
            switch (which) {
                case 0: Put(image, x, y, v, 0, 0); break;
                case 1: Put(image, x, y, 0, v, 0); break;
                case 2: Put(image, x, y, 0, 0, v); break;
                default: Put(image, x, y, v, v, v); break;
            }
        }
    }
    // Text-like strokes: rows of 5x7 cells with one-pixel lines, fixed by a small generator so the
    // "glyphs" differ from cell to cell but never from run to run.
    uint32_t seed = 12345;
    for (uint32_t y = gradientsEnd; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) Put(image, x, y, 240, 240, 232);
    }
    for (uint32_t row = gradientsEnd + 4; row + 9 < h; row += 12) {
        for (uint32_t col = 4; col + 6 < w; col += 7) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t bits = seed >> 8;
            for (uint32_t i = 0; i < 7; ++i) {
                if (bits & (1u << i)) Put(image, col + (i % 5), row + i, 16, 16, 64);       // diagonal-ish
                if (bits & (1u << (i + 7))) Put(image, col + 2, row + i, 16, 16, 64);       // stem
                if (bits & (1u << (i % 5 + 14))) Put(image, col + i % 5, row + 3, 16, 16, 64);  // bar
            }
        }
    }
}

// A picture of SyntheticImages.h (B, G, R, A) as the image's R, G, B, A.
void DrawPicture(RgbaImage& image, const std::vector<uint8_t>& bgra) {
    for (size_t i = 0; i + 4 <= bgra.size(); i += 4) {
        image.pixels[i] = bgra[i + 2];
        image.pixels[i + 1] = bgra[i + 1];
        image.pixels[i + 2] = bgra[i];
        image.pixels[i + 3] = 0xFF;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode;
    int first = 1;
    if (argc > 1 && (std::string(argv[1]) == "--photo" || std::string(argv[1]) == "--noise")) mode = argv[first++];
    if (argc - first < 3) {
        std::cerr << "usage: qelrdp-pattern [--photo | --noise] WIDTH HEIGHT OUT.xwd [OUT.png]\n";
        return 2;
    }
    RgbaImage image;
    image.width = static_cast<uint32_t>(std::atoi(argv[first]));
    image.height = static_cast<uint32_t>(std::atoi(argv[first + 1]));
    if (image.width < 64 || image.height < 64 || image.width > 8192 || image.height > 8192) {
        std::cerr << "qelrdp-pattern: size out of range\n";
        return 2;
    }
    image.pixels.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
    PictureRandom random;
    if (mode == "--photo")
        DrawPicture(image, MakePhoto(image.width, image.height, random));
    else if (mode == "--noise")
        DrawPicture(image, MakeNoise(image.width, image.height, random));
    else
        Draw(image);
    const char* xwd = argv[first + 2];
    const char* png = argc - first > 3 ? argv[first + 3] : nullptr;
    std::string error;
    if (!WriteXwd(xwd, image, error) || (png && !WritePng(png, image, error))) {
        std::cerr << "qelrdp-pattern: " << error << "\n";
        return 1;
    }
    return 0;
}
