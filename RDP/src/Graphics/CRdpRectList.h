#pragma once
// CRdpRectList: the rectangles of one list drawing operation (the delta rectangles of a multi-order,
// or one rectangle). Thread: whoever builds it.
#include <memory>

#include "Graphics/CRdpRect.h"

namespace RDP {

class CRdpRectList {
public:
    // More than this is refused: no drawing order carries nearly as many.
    static constexpr unsigned kMaxRects = 0x10000;

    // n rectangles, all (0, 0, 0, 0); count 0 when n is too large or the memory is not there.
    explicit CRdpRectList(unsigned n);
    CRdpRectList(const CRdpRectList&) = delete;
    CRdpRectList& operator=(const CRdpRectList&) = delete;
    CRdpRectList(CRdpRectList&&) = default;
    CRdpRectList& operator=(CRdpRectList&&) = default;

    std::unique_ptr<CRdpRect[]> rects;
    unsigned count = 0;
};

}  // namespace RDP
