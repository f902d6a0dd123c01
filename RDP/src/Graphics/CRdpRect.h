#pragma once
// CRdpRect: a rectangle {x, y, width, height} of 32-bit integers whose right and bottom edges are
// exclusive. A width or height of zero or less is empty. Edge sums are taken in 64 bits so that no
// server-chosen coordinate can wrap.
#include <cstdint>

namespace RDP {

struct CRdpRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;

    CRdpRect() = default;
    CRdpRect(int32_t left, int32_t top, int32_t w, int32_t h) : x(left), y(top), width(w), height(h) {}
    int64_t right() const { return int64_t{x} + width; }
    int64_t bottom() const { return int64_t{y} + height; }
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const CRdpRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
    bool operator!=(const CRdpRect& o) const { return !(*this == o); }

    // The common part of two rectangles. Disjoint ones give (0, 0, 0, 0); rectangles that only touch
    // keep a zero width or height at the shared edge.
    static CRdpRect Intersect(const CRdpRect& a, const CRdpRect& b) {
        const int64_t left = a.x > b.x ? a.x : b.x;
        const int64_t top = a.y > b.y ? a.y : b.y;
        const int64_t r = a.right() < b.right() ? a.right() : b.right();
        const int64_t btm = a.bottom() < b.bottom() ? a.bottom() : b.bottom();
        if (r < left || btm < top) return CRdpRect{};
        return CRdpRect{static_cast<int32_t>(left), static_cast<int32_t>(top), Clamp32(r - left), Clamp32(btm - top)};
    }

    // The smallest rectangle holding both; an empty operand adds nothing.
    static CRdpRect Union(const CRdpRect& a, const CRdpRect& b) {
        if (b.isEmpty()) return a;
        if (a.isEmpty()) return b;
        const int64_t left = a.x < b.x ? a.x : b.x;
        const int64_t top = a.y < b.y ? a.y : b.y;
        const int64_t r = a.right() > b.right() ? a.right() : b.right();
        const int64_t btm = a.bottom() > b.bottom() ? a.bottom() : b.bottom();
        return CRdpRect{static_cast<int32_t>(left), static_cast<int32_t>(top), Clamp32(r - left), Clamp32(btm - top)};
    }

private:
    static int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }
};

}  // namespace RDP
