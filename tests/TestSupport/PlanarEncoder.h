#pragma once
// A test-only planar (RDP 6.0) bitmap encoder written from the published format: a format byte,
// then the alpha (optional), red, green and blue planes, raw (plus a pad byte) or run-length coded
// scanline by scanline (bottom row first; later scanlines as deltas against the one before).
#include <cstdint>
#include <vector>

namespace qeltest {

struct PlanarImage {
    unsigned width = 0, height = 0;
    // Channel values, rows top first (as decoded images are laid out).
    std::vector<uint8_t> a, r, g, b;
};

// The segments of one scanline of values (first scanline) or deltas (later ones). A run repeats
// the last raw value of the scanline (0 before any); run lengths 1 and 2 do not exist on their own
// (those control nibbles mean long runs), so short repeats go out as raw bytes.
inline void EncodeScanline(const std::vector<uint8_t>& q, bool deltas, std::vector<uint8_t>& out) {
    auto code = [deltas](uint8_t v) -> uint8_t {
        if (!deltas) return v;
        const int s = static_cast<int8_t>(v);
        return static_cast<uint8_t>(s >= 0 ? 2 * s : 2 * -s - 1);
    };
    const size_t w = q.size();
    size_t i = 0;
    uint8_t last = 0;
    auto runFrom = [&](size_t at) {
        size_t n = 0;
        while (at + n < w && q[at + n] == last) ++n;
        return n;
    };
    while (i < w) {
        size_t r = runFrom(i);
        if (r >= 3) {
            while (r >= 3) {
                if (r >= 16) {
                    const size_t n = r < 47 ? r : 47;
                    const unsigned low = n >= 32 ? 2 : 1;
                    out.push_back(static_cast<uint8_t>(((n - 16 * low) << 4) | low));
                    r -= n;
                    i += n;
                } else {
                    out.push_back(static_cast<uint8_t>(r));
                    i += r;
                    r = 0;
                }
            }
            continue;
        }
        std::vector<uint8_t> raw;
        while (i < w && raw.size() < 15) {
            last = q[i++];
            raw.push_back(code(last));
            if (runFrom(i) >= 3) break;
        }
        const size_t following = runFrom(i);
        const size_t run = following >= 3 ? (following < 15 ? following : 15) : 0;
        out.push_back(static_cast<uint8_t>((raw.size() << 4) | run));
        out.insert(out.end(), raw.begin(), raw.end());
        i += run;
    }
}

inline void EncodePlane(const std::vector<uint8_t>& plane, unsigned width, unsigned height, std::vector<uint8_t>& out) {
    std::vector<uint8_t> prev, cur(width);
    for (unsigned k = 0; k < height; ++k) {
        const uint8_t* row = plane.data() + static_cast<size_t>(height - 1 - k) * width;  // bottom row first
        std::vector<uint8_t> q(width);
        for (unsigned x = 0; x < width; ++x) q[x] = k ? static_cast<uint8_t>(row[x] - prev[x]) : row[x];
        EncodeScanline(q, k != 0, out);
        prev.assign(row, row + width);
    }
}

inline std::vector<uint8_t> EncodePlanar(const PlanarImage& img, bool rle, bool withAlpha) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>((rle ? 0x10 : 0) | (withAlpha ? 0 : 0x20)));
    std::vector<const std::vector<uint8_t>*> planes;
    if (withAlpha) planes.push_back(&img.a);
    planes.push_back(&img.r);
    planes.push_back(&img.g);
    planes.push_back(&img.b);
    for (const auto* plane : planes) {
        if (rle) {
            EncodePlane(*plane, img.width, img.height, out);
        } else {
            for (unsigned k = 0; k < img.height; ++k) {
                const uint8_t* row = plane->data() + static_cast<size_t>(img.height - 1 - k) * img.width;
                out.insert(out.end(), row, row + img.width);
            }
        }
    }
    if (!rle) out.push_back(0);  // pad
    return out;
}

}  // namespace qeltest
