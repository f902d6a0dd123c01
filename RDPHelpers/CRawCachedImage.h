#pragma once
// CRawCachedImage: an RDP::INativeImage over a heap buffer with packed rows, the image a software
// surface makes for its caches and temporary bitmaps. The pixels start zeroed.
// Thread: whoever holds it; locking takes no lock.
#include <cstdint>
#include <memory>

#include "Graphics/INativeImage.h"

namespace RDPHelpers {

class CRawCachedImage : public RDP::INativeImage {
public:
    // width x height pixels of bytesPerPixel bytes, or null when the size is beyond the image cap
    // (computed in 64 bits) or the memory is not there. A zero width or height gives an image
    // without pixels.
    static CRawCachedImage* Create(uint32_t width, uint32_t height, uint32_t bytesPerPixel = 4);

    // Frees the pixels; the holder deletes the object afterwards.
    void Release() override;
    // Always succeeds: the cursor spans the pixels, {null, null} for an image without them.
    bool LockImageBytes(RdpBuffer& bytes) override;
    void UnlockImageBytes() override {}

    unsigned char* Bits() { return m_bits.get(); }
    size_t SizeBytes() const { return m_size; }

private:
    CRawCachedImage() = default;

    std::unique_ptr<unsigned char[]> m_bits;
    size_t m_size = 0;
};

}  // namespace RDPHelpers
