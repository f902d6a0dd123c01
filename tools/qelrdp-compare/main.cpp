// qelrdp-compare: compares the driver's PNG with the server's framebuffer (xwd or PNG).
//   qelrdp-compare ACTUAL EXPECTED [--bits N] [--ignore x,y,w,h]... [--min-psnr DB]
//   qelrdp-compare --to-png IN OUT.png   (an xwd dump as PNG, for looking at)
// --bits keeps the top N bits of each channel (5 for 15/16 bpp sessions); --ignore leaves out a
// changing area such as a clock. Prints one JSON line; exit 0 when the images match exactly or,
// with --min-psnr, when the PSNR reaches it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/ImageFiles.h"

using namespace QelTools;

namespace {

struct Area {
    long x, y, w, h;
    bool contains(long px, long py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

int Usage() {
    std::cerr << "usage: qelrdp-compare ACTUAL EXPECTED [--bits N] [--ignore x,y,w,h]... [--min-psnr DB]\n"
                 "       qelrdp-compare --to-png IN OUT.png\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--to-png") {
        RgbaImage image;
        std::string error;
        if (ReadImage(argv[2], image, error) && WritePng(argv[3], image, error)) return 0;
        std::cerr << "qelrdp-compare: " << error << "\n";
        return 2;
    }
    if (argc < 3) return Usage();
    const std::string actualPath = argv[1], expectedPath = argv[2];
    int bits = 8;
    double minPsnr = -1;
    std::vector<Area> ignored;
    for (int i = 3; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (name == "--bits") {
            bits = std::atoi(value);
            if (bits < 1 || bits > 8) return Usage();
        } else if (name == "--min-psnr") {
            minPsnr = std::atof(value);
        } else if (name == "--ignore") {
            Area a{};
            if (std::sscanf(value, "%ld,%ld,%ld,%ld", &a.x, &a.y, &a.w, &a.h) != 4) return Usage();
            ignored.push_back(a);
        } else {
            return Usage();
        }
    }
    RgbaImage actual, expected;
    std::string error;
    if (!ReadImage(actualPath, actual, error) || !ReadImage(expectedPath, expected, error)) {
        std::cerr << "qelrdp-compare: " << error << "\n";
        return 2;
    }
    if (actual.width != expected.width || actual.height != expected.height) {
        std::cout << "{\"match\":false,\"reason\":\"size\",\"actual\":\"" << actual.width << "x" << actual.height
                  << "\",\"expected\":\"" << expected.width << "x" << expected.height << "\"}" << std::endl;
        return 1;
    }
    const unsigned mask = (0xFFu << (8 - bits)) & 0xFFu;
    double squares = 0;
    uint64_t samples = 0, differing = 0;
    for (uint32_t y = 0; y < actual.height; ++y) {
        for (uint32_t x = 0; x < actual.width; ++x) {
            bool skip = false;
            for (const Area& a : ignored) skip = skip || a.contains(x, y);
            if (skip) continue;
            const size_t at = (static_cast<size_t>(y) * actual.width + x) * 4;
            bool same = true;
            for (int c = 0; c < 3; ++c) {
                const int d = static_cast<int>(actual.pixels[at + c] & mask) - static_cast<int>(expected.pixels[at + c] & mask);
                squares += static_cast<double>(d) * d;
                same = same && d == 0;
            }
            samples += 3;
            if (!same) ++differing;
        }
    }
    const double mse = samples ? squares / static_cast<double>(samples) : 0;
    const bool exact = differing == 0;
    const double psnr = exact ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    std::printf("{\"match\":%s,\"exact\":%s,\"size\":\"%ux%u\",\"differing_pixels\":%llu,\"psnr_db\":%.2f}\n",
                (exact || (minPsnr >= 0 && psnr >= minPsnr)) ? "true" : "false", exact ? "true" : "false",
                actual.width, actual.height, static_cast<unsigned long long>(differing), psnr);
    return (exact || (minPsnr >= 0 && psnr >= minPsnr)) ? 0 : 1;
}
