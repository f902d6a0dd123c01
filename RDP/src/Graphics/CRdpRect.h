#pragma once
// CRdpRect: a rectangle of 32-bit integers whose right and bottom edges are exclusive.
#include <cstdint>

namespace RDP {

struct CRdpRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    CRdpRect() = default;
    CRdpRect(int32_t left, int32_t top, int32_t w, int32_t h) : x(left), y(top), width(w), height(h) {}
    int32_t right() const { return x + width; }
    int32_t bottom() const { return y + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const CRdpRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const CRdpRect& o) const { return !(*this == o); }
};

}  // namespace RDP
