#pragma once
// INativeImage: a platform image whose pixels are locked for drawing.
//
// Lock contract, which every drawing operation relies on:
// - LockImageBytes returns true on success and sets the cursor to the pixels: `p` is the first byte
//   of the top row, `end` the byte after the last row; rows follow every `stride` bytes. A success
//   may still give a null `p` (an image without pixels): nothing is drawn, but it is unlocked.
// - Every successful lock is paired with exactly one UnlockImageBytes; a failed one with none.
// - An operation that reads one image and writes another locks the one it writes first.
// - Images from IRdpGraphics::CreateImage have packed rows (stride = width x pixel size).
#include <cstdint>

#include "Graphics/INativeObject.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class INativeImage : public INativeObject {
public:
    virtual bool LockImageBytes(RdpBuffer& bytes) = 0;
    virtual void UnlockImageBytes() = 0;

    uint32_t height = 0;
    uint32_t width = 0;
    uint32_t stride = 0;
};

}  // namespace RDP
