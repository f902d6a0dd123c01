#pragma once
// The parts of a grown work area that the server has not drawn yet: a strip to the right when the
// width grew (over the new height) and a strip below the old area when the height grew, so that a
// work area growing in both directions is covered whole. A shrunk work area needs nothing.
#include "Graphics/CRdpRect.h"

namespace RDP {

// Fills up to two rectangles; returns how many.
unsigned WorkAreaRefreshStrips(const CRdpRect& before, const CRdpRect& after, CRdpRect strips[2]);

}  // namespace RDP
